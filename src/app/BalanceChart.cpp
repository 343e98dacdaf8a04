/*
 * Draws a LevelReport as one PNG page through cairo functions reached by a CairoLibrary: an age
 * chart, a strip of sideways positions under it on the same distance scale, a map from above at
 * the right, and a legend. draw() can work only once open() has made cairo available. It chooses
 * the data ranges, wraps two of the plots in a Frame that turns data into pixels, and hands one
 * Painter to the drawing functions in turn. They share a single cairo context, so colour, font,
 * line width and dash carry over from call to call, and what is painted later covers what came
 * before. The finished bytes are collected in the caller's string.
 */
#include "app/BalanceChart.hpp"

#include "app/CairoLibrary.hpp"

#include "game/GameController.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

namespace hr {

namespace {

using Kind = LevelReport::Kind;
using Form = GameController::Form;

// Channels run from 0 to 1, the range cairo takes for a source colour.
struct Colour {
    double r, g, b;
};

// The plots and the legend take their colours from these same constants, so changing one here
// keeps the key in step with what it explains.
constexpr Colour kInk{0.15, 0.15, 0.18};
constexpr Colour kGrid{0.8, 0.8, 0.82};
constexpr Colour kAutopilot{0.10, 0.35, 0.85};
constexpr Colour kNoInput{0.90, 0.40, 0.00};
constexpr Colour kObstacle{0.78, 0.10, 0.12};
constexpr Colour kWall{0.30, 0.30, 0.36};
constexpr Colour kHourglass{0.00, 0.62, 0.52};
constexpr Colour kCoin{0.88, 0.70, 0.05};
constexpr Colour kFinish{0.05, 0.05, 0.05};
constexpr Colour kChest{0.55, 0.32, 0.08};
constexpr Colour kRoad{0.86, 0.86, 0.86};

// The seven forms, youngest first, each band a tint of its own.
constexpr std::array<Colour, 7> kBandTints{{{0.93, 0.95, 1.00},
                                            {0.88, 0.92, 0.99},
                                            {0.90, 0.97, 0.92},
                                            {0.85, 0.94, 0.87},
                                            {0.99, 0.96, 0.88},
                                            {0.99, 0.92, 0.84},
                                            {0.98, 0.88, 0.88}}};

// The deleter carries the library because the destroy function is reached through it. The
// CairoLibrary must therefore outlive every pointer that uses this deleter; the same holds for
// ContextFree.
struct SurfaceFree {
    const CairoLibrary* cairo;
    void operator()(cairo_surface_t* s) const { cairo->surface_destroy(s); }
};
struct ContextFree {
    const CairoLibrary* cairo;
    void operator()(cairo_t* c) const { cairo->destroy(c); }
};

// A plot area: data ranges mapped to pixels (y grows upwards in data).
struct Frame {
    // Pixel edges. Cairo's y grows downwards, so top is the smaller number.
    double left, top, right, bottom;
    // The data values at the left, right, bottom and top edges, in that order. Each pair must
    // differ, since the mapping divides by the difference. y0 may be the larger one, which turns
    // the axis over; the lane strip uses that.
    double x0, x1, y0, y1;
    // With left 80, right 680 and data from 0 to 300, the value 150 lies halfway and gives 80 +
    // 0.5 * 600 = 380.
    double x(double v) const { return left + (v - x0) / (x1 - x0) * (right - left); }
    // With top 86, bottom 440 and data from 0 to 180, the value 90 gives 440 - 0.5 * 354 = 263.
    // Values outside the range land outside the frame; nothing here clamps them.
    double y(double v) const { return bottom - (v - y0) / (y1 - y0) * (bottom - top); }
};

// A thin layer over one cairo context. It owns neither the library nor the context, so both must
// outlive it. The two members are public because the drawing functions build longer paths with
// cairo directly.
class Painter {
public:
    Painter(const CairoLibrary& library, cairo_t* context) : cairo(library), cr(context) {}

    void colour(const Colour& c, double alpha = 1.0) { cairo.set_source_rgba(cr, c.r, c.g, c.b, alpha); }
    void font(double size, bool bold = false) {
        cairo.select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                               bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
        cairo.set_font_size(cr, size);
    }
    // Measures in the font set last, so font() has to come before this and before any text that is
    // not left-aligned. The advance is used, not the inked width, so spaces at the ends count too.
    double textWidth(const std::string& text) {
        cairo_text_extents_t e;
        cairo.text_extents(cr, text.c_str(), &e);
        return e.x_advance;
    }
    // Text with its left end (align 0), middle (0.5) or right end (1) at x, baseline at y.
    void text(const std::string& text, double x, double y, double align = 0.0) {
        // A text 40 pixels wide with align 0.5 at x = 100 starts at 80; with align 1 it starts at
        // 60.
        cairo.move_to(cr, x - align * textWidth(text), y);
        cairo.show_text(cr, text.c_str());
    }
    // Writes text that reads from bottom to top, centred on y. Moving the origin to the point
    // before turning makes that point the pivot, and save and restore keep the turn from reaching
    // later drawing.
    void textUp(const std::string& text, double x, double y) {
        cairo.save(cr);
        cairo.translate(cr, x, y);
        cairo.rotate(cr, -M_PI / 2.0);
        this->text(text, 0.0, 0.0, 0.5);
        cairo.restore(cr);
    }
    void line(double x0, double y0, double x1, double y1, double width) {
        cairo.set_line_width(cr, width);
        cairo.move_to(cr, x0, y0);
        cairo.line_to(cr, x1, y1);
        cairo.stroke(cr);
    }
    void rect(double x, double y, double w, double h) {
        cairo.rectangle(cr, x, y, w, h);
        cairo.fill(cr);
    }
    // A pattern of one length is used for dashes and gaps alike, and 0 brings back solid lines.
    // The pattern stays in the context, so whoever sets it has to clear it or the next strokes are
    // dashed as well.
    void dash(double on) {
        if (on > 0.0)
            cairo.set_dash(cr, &on, 1, 0.0);
        else
            cairo.set_dash(cr, nullptr, 0, 0.0);
    }
    // Saves the context before narrowing it, because a cairo clip can only shrink until a restore.
    // Each clip() needs its unclip(), which also brings back the colour, font, line width and dash
    // from before the clip; callers set these again afterwards.
    void clip(const Frame& f) {
        cairo.save(cr);
        cairo.rectangle(cr, f.left, f.top, f.right - f.left, f.bottom - f.top);
        cairo.clip(cr);
    }
    void unclip() { cairo.restore(cr); }

    // The mark of a kind of thing, centred at x, y, about `size` pixels across.
    void mark(Kind kind, double x, double y, double size) {
        // Each mark sets its own colour and leaves it in the context, so a caller that writes a
        // label next must choose the label's colour again.
        const double h = size / 2.0;
        switch (kind) {
        case Kind::Obstacle:
            colour(kObstacle);
            rect(x - h, y - h, size, size);
            break;
        case Kind::Wall:
            colour(kWall);
            // For size 10 this is a column 4.5 wide and 12 high, still centred: it starts 2.25 to
            // the left and 6 above.
            rect(x - h * 0.45, y - h * 1.2, size * 0.45, size * 1.2);
            break;
        case Kind::Hourglass:
            colour(kHourglass);
            // The corners go top left, top right, bottom left, bottom right. The path crosses
            // itself in the middle, and the fill gives two triangles meeting at their tips.
            cairo.move_to(cr, x - h, y - h);
            cairo.line_to(cr, x + h, y - h);
            cairo.line_to(cr, x - h, y + h);
            cairo.line_to(cr, x + h, y + h);
            cairo.close_path(cr);
            cairo.fill(cr);
            break;
        case Kind::Coin:
            colour(kCoin);
            cairo.arc(cr, x, y, h * 0.7, 0.0, 2.0 * M_PI);
            cairo.fill(cr);
            break;
        case Kind::Finish:
            for (int i = 0; i < 4; ++i) {
                colour((i % 2) ? Colour{1, 1, 1} : kFinish);
                rect(x - h + (i % 2) * h, y - h + (i / 2) * h, h, h);
            }
            // The outline keeps the white parts visible on a white page.
            colour(kFinish);
            cairo.set_line_width(cr, 1.0);
            cairo.rectangle(cr, x - h, y - h, size, size);
            cairo.stroke(cr);
            break;
        case Kind::Chest:
            colour(kChest);
            rect(x - h * 1.2, y - h * 0.8, size * 1.2, size * 0.8);
            colour({0.95, 0.8, 0.2});
            rect(x - h * 0.2, y - h * 0.3, h * 0.4, h * 0.4);
            break;
        }
    }

    // Where a run ended: a cross for a lost run, a dot otherwise.
    void endMark(bool lost, double x, double y) {
        // Unlike mark(), this takes whatever colour is current, so that the same shapes can stand
        // for either run.
        if (lost) {
            line(x - 6, y - 6, x + 6, y + 6, 3.0);
            line(x - 6, y + 6, x + 6, y - 6, 3.0);
        } else {
            cairo.arc(cr, x, y, 5.0, 0.0, 2.0 * M_PI);
            cairo.fill(cr);
        }
    }

    const CairoLibrary& cairo;
    cairo_t* cr;
};

// Rounds to a whole number, halves away from zero: 2.5 becomes "3".
std::string number(double v) {
    return std::to_string(static_cast<long>(std::lround(v)));
}

// A tick spacing of 1, 2 or 5 times a power of ten that puts about `count` ticks over `span`.
double tickStep(double span, double count) {
    // The lower limit keeps the logarithm finite for an empty span and the step above zero,
    // without which a loop adding the step would not end.
    const double raw = std::max(span / count, 1e-9);
    // A span of 300 with count 12 gives raw 25 and power 10; 10 and 20 are too small, so the step
    // is 50. Rounding up means the span is cut into at most `count` steps.
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0})
        if (raw <= m * power) return m * power;
    // Reached when raw lies above 5 times the power: 8 has power 1 and gives 10.
    return 10.0 * power;
}

std::string title(const LevelReport& r) {
    return "Level " + std::to_string(r.level) + "  \xE2\x80\x94  scene " + r.scene + ", path " +
           number(r.length) + " m";
}

// Puts a run's result in one line, with the totals placed in the level beside what the run got.
// The margin is optional and reads "none" when the run has none; lane changes are mentioned only
// if there were some.
std::string runLine(const char* who, const LevelReport::Run& run, const LevelReport& r) {
    std::string line =
        std::string(who) + ": " + run.ending + " after " + number(run.seconds) + " s;  coins " +
        std::to_string(run.coins) + " of " + std::to_string(r.placed(Kind::Coin)) + ";  obstacles broken " +
        std::to_string(run.obstaclesBroken) + " of " + std::to_string(r.placed(Kind::Obstacle)) +
        ";  smallest margin " + (run.smallestMargin ? std::to_string(*run.smallestMargin) : "none");
    if (run.laneChanges > 0) line += ";  lane changes " + std::to_string(run.laneChanges);
    return line;
}

void drawBands(Painter& p, const Frame& f) {
    for (int i = 0; i < 7; ++i) {
        // The index serves as both the form and its tint, so the values of Form must run from 0 to
        // 6 in the order of kBandTints.
        const Form form = static_cast<Form>(i);
        const double from = GameController::bandStart(form);
        // Cuts a band off at the top of the chart, so that one reaching past y1 does not spill
        // into the heading.
        const double to = std::min<double>(from + GameController::bandWidth(form), f.y1);
        p.colour(kBandTints[static_cast<std::size_t>(i)]);
        // The band's upper age has the smaller pixel y, so f.y(to) is the rectangle's top and the
        // height comes out positive.
        p.rect(f.left, f.y(to), f.right - f.left, f.y(from) - f.y(to));
        p.colour(kInk, 0.55);
        p.font(11.0);
        p.text(formName(form), f.left + 6.0, f.y(to) + 13.0);
    }
}

// Paints from back to front: bands, grid, walls and finish, the run lines, then obstacles and
// hourglasses. These data marks are clipped to the frame; the border, the rings and the end marks
// follow outside the clip.
void drawAgeChart(Painter& p, const LevelReport& r, const Frame& f) {
    drawBands(p, f);
    p.font(11.0);
    // Grid and axes.
    const double xStep = tickStep(f.x1 - f.x0, 12.0);
    // The small allowance keeps the last tick when repeated adding has carried v a hair past the
    // end.
    for (double v = 0.0; v <= f.x1 + 1e-6; v += xStep) {
        p.colour(kGrid);
        p.line(f.x(v), f.top, f.x(v), f.bottom, 0.6);
    }
    for (double v = 0.0; v <= f.y1 + 1e-6; v += 20.0) {
        p.colour(kGrid);
        p.line(f.left, f.y(v), f.right, f.y(v), 0.6);
        p.colour(kInk);
        // Right-aligned, so that numbers of different lengths end at the same distance from the
        // axis; the 4 pixels lower the baseline to centre the digits on their grid line.
        p.text(number(v), f.left - 6.0, f.y(v) + 4.0, 1.0);
    }
    p.colour(kInk);
    p.font(12.0);
    p.textUp("age (years)", f.left - 40.0, (f.top + f.bottom) / 2.0);

    p.clip(f);
    // Walls as thin columns; the finish and the chest as lines across.
    for (const LevelReport::Thing& t : r.things) {
        if (t.kind == Kind::Wall) {
            p.colour(kWall, 0.35);
            p.line(f.x(t.distance), f.top, f.x(t.distance), f.bottom, 2.0);
        } else if (t.kind == Kind::Finish || t.kind == Kind::Chest) {
            p.colour(t.kind == Kind::Finish ? kFinish : kChest, 0.8);
            p.dash(5.0);
            p.line(f.x(t.distance), f.top, f.x(t.distance), f.bottom, 1.5);
            p.dash(0.0);
        }
    }
    // Both runs: the age after every frame.
    auto ageLine = [&](const LevelReport::Run& run, const Colour& c, double dash) {
        // front() needs at least one sample, so a run without samples draws nothing.
        if (run.samples.empty()) return;
        p.colour(c);
        p.dash(dash);
        p.cairo.set_line_width(p.cr, 2.2);
        p.cairo.set_line_join(p.cr, CAIRO_LINE_JOIN_ROUND);
        // Ages below 0 are drawn on the bottom edge, here and in the loop, so the line stays in
        // the chart.
        p.cairo.move_to(p.cr, f.x(run.samples.front().distance), f.y(std::max(run.samples.front().age, 0)));
        for (const LevelReport::Sample& s : run.samples)
            p.cairo.line_to(p.cr, f.x(s.distance), f.y(std::max(s.age, 0)));
        p.cairo.stroke(p.cr);
        p.dash(0.0);
    };
    // The dashed line goes first, so where the runs coincide the solid autopilot line lies on top.
    ageLine(r.noInput, kNoInput, 7.0);
    ageLine(r.autopilot, kAutopilot, 0.0);
    // Obstacles at the height of their count: a run must pass above it to break it.
    p.font(10.0, true);
    for (const LevelReport::Thing& t : r.things) {
        if (t.kind != Kind::Obstacle) continue;
        // A count beyond the chart's range puts the mark on the edge, while the label still gives
        // the true number.
        const double x = f.x(t.distance), y = f.y(std::clamp<double>(t.count, f.y0, f.y1));
        p.mark(Kind::Obstacle, x, y, 9.0);
        p.colour(kObstacle);
        p.text(std::to_string(t.count), x, y - 8.0, 0.5);
    }
    // Hourglasses along the bottom edge.
    for (const LevelReport::Thing& t : r.things)
        if (t.kind == Kind::Hourglass) p.mark(Kind::Hourglass, f.x(t.distance), f.bottom - 7.0, 9.0);
    p.unclip();
    p.colour(kInk);
    p.cairo.set_line_width(p.cr, 1.0);
    p.cairo.rectangle(p.cr, f.left, f.top, f.right - f.left, f.bottom - f.top);
    p.cairo.stroke(p.cr);
    // Where each run came closest to losing: a ring around the age it had left at that obstacle.
    for (const auto& [run, c] : {std::pair{&r.noInput, kNoInput}, std::pair{&r.autopilot, kAutopilot}}) {
        // The margin is optional: a run without one gets neither ring nor label.
        if (!run->smallestMargin) continue;
        const double x = f.x(run->smallestMarginAt),
                     y = f.y(std::clamp<double>(*run->smallestMargin, f.y0, f.y1));
        p.colour(c);
        p.cairo.set_line_width(p.cr, 2.0);
        // The label written in the pass before leaves a current point behind, and arc() would join
        // it to the ring with a visible line. A new sub-path starts without one.
        p.cairo.new_sub_path(p.cr);
        p.cairo.arc(p.cr, x, y, 8.0, 0.0, 2.0 * M_PI);
        p.cairo.stroke(p.cr);
        p.font(10.0, true);
        const std::string label = "margin " + std::to_string(*run->smallestMargin);
        // On a pale box: the label often sits on the hourglass row or a run's line.
        p.colour({1, 1, 1}, 0.8);
        p.rect(x + 10.0, y - 6.0, p.textWidth(label) + 4.0, 13.0);
        p.colour(c);
        p.text(label, x + 12.0, y + 4.0);
    }
    // Where each run ended, drawn over the frame so that a mark at age 0 shows whole.
    for (const auto& [run, c] : {std::pair{&r.noInput, kNoInput}, std::pair{&r.autopilot, kAutopilot}}) {
        if (run->samples.empty()) continue;
        const LevelReport::Sample& end = run->samples.back();
        p.colour(c);
        // Only the outcome "game_over" gets the cross; any other outcome gets the dot, as the
        // legend says.
        p.endMark(run->outcome == "game_over", f.x(end.distance), f.y(std::max(end.age, 0)));
    }
}

// Expects a Frame whose y0 is the right side and y1 the left, so that negative offsets come out at
// the top, where "left" is written.
void drawLaneStrip(Painter& p, const LevelReport& r, const Frame& f) {
    const double half = GameController::roadWidth / 2.0;
    p.colour(kRoad);
    // min and abs give a proper rectangle whichever way the axis runs.
    p.rect(f.left, std::min(f.y(half), f.y(-half)), f.right - f.left, std::abs(f.y(-half) - f.y(half)));
    p.font(11.0);
    for (double v : {-5.0, 0.0, 5.0}) {
        p.colour(kGrid);
        p.line(f.left, f.y(v), f.right, f.y(v), 0.6);
        p.colour(kInk);
        p.text(number(v), f.left - 6.0, f.y(v) + 4.0, 1.0);
    }
    p.font(12.0);
    p.textUp("across (m)", f.left - 40.0, (f.top + f.bottom) / 2.0);
    p.font(10.0);
    p.colour(kInk, 0.6);
    p.text("left", f.left + 4.0, f.top + 12.0);
    p.text("right", f.left + 4.0, f.bottom - 4.0);

    p.clip(f);
    // Walls and obstacles as wide as they stand; pickups as marks.
    for (const LevelReport::Thing& t : r.things) {
        const double x = f.x(t.distance);
        if (t.kind == Kind::Wall || t.kind == Kind::Obstacle) {
            // Shows the thing's real width across the road, but at least 3 pixels so that a narrow
            // one can still be seen.
            const double w =
                std::max(std::abs(f.y(t.lateral - t.halfWidth) - f.y(t.lateral + t.halfWidth)), 3.0);
            p.colour(t.kind == Kind::Wall ? kWall : kObstacle, 0.85);
            p.rect(x - 2.5, f.y(t.lateral) - w / 2.0, 5.0, w);
        } else if (t.kind == Kind::Finish || t.kind == Kind::Chest) {
            p.colour(t.kind == Kind::Finish ? kFinish : kChest, 0.8);
            p.dash(5.0);
            p.line(x, f.top, x, f.bottom, 1.5);
            p.dash(0.0);
            // Held within the road's edges, so the mark shows even when the thing itself stands
            // beside the road.
            p.mark(t.kind, x, f.y(std::clamp(t.lateral, -half, half)), 11.0);
        } else {
            p.mark(t.kind, x, f.y(t.lateral), t.kind == Kind::Coin ? 6.0 : 9.0);
        }
    }
    auto track = [&](const LevelReport::Run& run, const Colour& c, double dash) {
        if (run.samples.empty()) return;
        p.colour(c);
        p.dash(dash);
        p.cairo.set_line_width(p.cr, 2.0);
        p.cairo.move_to(p.cr, f.x(run.samples.front().distance), f.y(run.samples.front().lateral));
        for (const LevelReport::Sample& s : run.samples)
            p.cairo.line_to(p.cr, f.x(s.distance), f.y(s.lateral));
        p.cairo.stroke(p.cr);
        p.dash(0.0);
    };
    track(r.noInput, kNoInput, 7.0);
    track(r.autopilot, kAutopilot, 0.0);
    p.unclip();
    p.colour(kInk);
    p.cairo.set_line_width(p.cr, 1.0);
    p.cairo.rectangle(p.cr, f.left, f.top, f.right - f.left, f.bottom - f.top);
    p.cairo.stroke(p.cr);
    // The distance axis, shared with the age chart above.
    p.font(11.0);
    // The same span and count as in the age chart, so these ticks stand exactly under its grid
    // lines. They lie below the frame and must be drawn after unclip().
    const double xStep = tickStep(f.x1 - f.x0, 12.0);
    for (double v = 0.0; v <= f.x1 + 1e-6; v += xStep) {
        p.line(f.x(v), f.bottom, f.x(v), f.bottom + 4.0, 1.0);
        p.text(number(v), f.x(v), f.bottom + 16.0, 0.5);
    }
    p.font(12.0);
    p.text("distance along the path (m)", (f.left + f.right) / 2.0, f.bottom + 34.0, 0.5);
}

// The path's extent seen from above, a road's width around it.
struct Extent {
    // The defaults stand for a report without a path: a size of 1 by 1 lets draw() divide by the
    // height.
    double minX = 0.0, maxX = 1.0, minZ = 0.0, maxZ = 1.0;
};

Extent extentOf(const LevelReport& r) {
    Extent e;
    if (r.path.empty()) return e;
    // Starting from the first point keeps the defaults from stretching the extent towards 0 and 1.
    e.minX = e.maxX = r.path.front().first;
    e.minZ = e.maxZ = r.path.front().second;
    for (const auto& [x, z] : r.path) {
        e.minX = std::min(e.minX, x);
        e.maxX = std::max(e.maxX, x);
        e.minZ = std::min(e.minZ, z);
        e.maxZ = std::max(e.maxZ, z);
    }
    // Besides leaving room for the road's thickness, this gives a perfectly straight path a width:
    // 0 becomes two road widths, so the map's scale has no zero to divide by.
    const double margin = GameController::roadWidth;
    e.minX -= margin;
    e.maxX += margin;
    e.minZ -= margin;
    e.maxZ += margin;
    return e;
}

void drawMap(Painter& p, const LevelReport& r, double left, double top, double right, double bottom) {
    p.colour(kInk);
    p.font(13.0, true);
    p.text("Seen from above", (left + right) / 2.0, top - 8.0, 0.5);
    if (r.path.empty()) return;
    const auto [minX, maxX, minZ, maxZ] = extentOf(r);
    // One scale both ways, so the bends look as they are; +Z (the way the run sets off) points up.
    const double scale = std::min((right - left) / (maxX - minX), (bottom - top) / (maxZ - minZ));
    // ox and oz put the middle of the extent on the middle of the box. oz adds where ox subtracts
    // because pz() counts downwards from it.
    const double ox = (left + right) / 2.0 - (minX + maxX) / 2.0 * scale;
    const double oz = (top + bottom) / 2.0 + (minZ + maxZ) / 2.0 * scale;
    auto px = [&](double x) { return ox + x * scale; };
    auto pz = [&](double z) { return oz - z * scale; };

    p.cairo.set_line_cap(p.cr, CAIRO_LINE_CAP_ROUND);
    p.cairo.set_line_join(p.cr, CAIRO_LINE_JOIN_ROUND);
    p.colour(kRoad);
    // The road is the path itself stroked as wide as the road is at this scale, never thinner than
    // 4 pixels.
    p.cairo.set_line_width(p.cr, std::max(GameController::roadWidth * scale, 4.0));
    p.cairo.move_to(p.cr, px(r.path.front().first), pz(r.path.front().second));
    for (const auto& [x, z] : r.path)
        p.cairo.line_to(p.cr, px(x), pz(z));
    p.cairo.stroke(p.cr);
    p.colour(kInk, 0.5);
    p.cairo.set_line_width(p.cr, 1.0);
    p.cairo.move_to(p.cr, px(r.path.front().first), pz(r.path.front().second));
    for (const auto& [x, z] : r.path)
        p.cairo.line_to(p.cr, px(x), pz(z));
    p.cairo.stroke(p.cr);
    // Back to cairo's default cap, so that lines drawn after the map do not get round ends.
    p.cairo.set_line_cap(p.cr, CAIRO_LINE_CAP_BUTT);

    // Distance marks along the path, the same as the chart's axis.
    p.font(10.0);
    const double step = tickStep(r.length, 8.0);
    // The test on the length comes before the division by it in the body; a path of length 0 gets
    // no marks.
    for (double d = 0.0; r.length > 0.0 && d <= r.length + 1e-6; d += step) {
        // Finds the point by its share of the list, which takes the points to be evenly spaced
        // along the path. With length 300 and 601 points, d = 50 gives index 100. min() holds the
        // index to the last point when d runs slightly past the end.
        const std::size_t i = std::min(
            r.path.size() - 1,
            static_cast<std::size_t>(std::lround(d / r.length * static_cast<double>(r.path.size() - 1))));
        const double x = px(r.path[i].first), y = pz(r.path[i].second);
        p.colour(kInk);
        // A label from the pass before may leave a current point, and arc() then adds a line from
        // it. In a fill that line encloses no area and does not show; a stroke would need
        // new_sub_path first.
        p.cairo.arc(p.cr, x, y, 2.0, 0.0, 2.0 * M_PI);
        p.cairo.fill(p.cr);
        // Ends 5 pixels to the left of the road's drawn edge, using the same minimum width as the
        // road's stroke.
        p.text(number(d), x - std::max(GameController::roadWidth * scale, 4.0) / 2.0 - 5.0, y + 3.0, 1.0);
    }
    // Coins first, so the rarer things stay visible on top.
    for (Kind kind : {Kind::Coin, Kind::Hourglass, Kind::Wall, Kind::Obstacle, Kind::Finish, Kind::Chest})
        for (const LevelReport::Thing& t : r.things)
            if (t.kind == kind)
                p.mark(kind, px(t.x), pz(t.z), kind == Kind::Coin ? 5.0 : kind == Kind::Finish ? 10.0 : 7.0);
    p.colour(kInk);
    p.font(10.0);
    p.text("start", px(r.path.front().first) + 8.0, pz(r.path.front().second) + 4.0);
}

// x is a copy used as a cursor: every entry is drawn at it and then moves it on by the mark, the
// measured label and a gap. The font must be set before the first entry, as the widths depend on
// it.
void drawLegend(Painter& p, const LevelReport& r, double x, double y) {
    p.font(12.0);
    auto runKey = [&](const char* label, const Colour& c, double dash) {
        p.colour(c);
        p.dash(dash);
        p.line(x, y - 4.0, x + 30.0, y - 4.0, 2.4);
        p.dash(0.0);
        p.colour(kInk);
        p.text(label, x + 36.0, y);
        x += 36.0 + p.textWidth(label) + 22.0;
    };
    runKey("autopilot", kAutopilot, 0.0);
    runKey("no input", kNoInput, 7.0);
    for (Kind kind : {Kind::Obstacle, Kind::Wall, Kind::Hourglass, Kind::Coin, Kind::Finish, Kind::Chest}) {
        p.mark(kind, x + 6.0, y - 4.0, 10.0);
        std::string label = kind == Kind::Hourglass ? "hourglasses" : std::string(kindName(kind)) + "s";
        // A level is described as having one finish and one chest, so these drop the plural and
        // the number.
        if (kind == Kind::Finish || kind == Kind::Chest)
            label = kindName(kind);
        else
            label += " " + std::to_string(r.placed(kind));
        if (kind == Kind::Obstacle) label += " (at the height of their count)";
        p.colour(kInk);
        p.text(label, x + 16.0, y);
        x += 16.0 + p.textWidth(label) + 22.0;
    }
    for (const bool lost : {true, false}) {
        const std::string label = lost ? "run lost" : "run ended (completed or out of time)";
        // In plain ink, since the shape tells how a run ended and the colour elsewhere tells which
        // run it was.
        p.colour(kInk);
        p.endMark(lost, x + 6.0, y - 4.0);
        p.text(label, x + 16.0, y);
        x += 16.0 + p.textWidth(label) + 22.0;
    }
}

// Cairo calls this with one piece of the PNG after another, and closure is the string being
// filled. The length is passed on because the data holds zero bytes.
cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// Cairo's font cache and fontconfig's configuration live for the whole process once text is drawn. They go
// when the picture is done (nothing of cairo is alive then), so that a leak checker sees only leaks of ours.
class FontCaches {
public:
    explicit FontCaches(const CairoLibrary& library) : cairo(library) {}
    ~FontCaches() { cairo.releaseCaches(); }
    // A copy would release the caches a second time, and perhaps while the picture is still being
    // drawn.
    FontCaches(const FontCaches&) = delete;
    FontCaches& operator=(const FontCaches&) = delete;

private:
    const CairoLibrary& cairo;
};

} // namespace

bool BalanceChart::open(std::string& error) {
    return cairo.open(error);
}

bool BalanceChart::draw(const LevelReport& report, std::string& png, std::string& error) const {
    // The function pointer doubles as the sign that cairo was loaded; without this check the calls
    // below would go through null.
    if (!cairo.create) {
        error = "cannot draw: cairo is not loaded";
        return false;
    }
    // Declared first, so that it goes after the surface and the context.
    const FontCaches caches(cairo);
    std::unique_ptr<cairo_surface_t, SurfaceFree> surface(
        cairo.image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight), SurfaceFree{&cairo});
    // Cairo returns a context in an error state, not null, when the surface could not be made, so
    // the one status check below covers both. Declared after the surface, the context is destroyed
    // before it.
    std::unique_ptr<cairo_t, ContextFree> context(cairo.create(surface.get()), ContextFree{&cairo});
    if (cairo.status(context.get()) != CAIRO_STATUS_SUCCESS) {
        error = std::string("cannot draw: ") + cairo.status_to_string(cairo.status(context.get()));
        return false;
    }
    Painter p(cairo, context.get());
    // A new RGB24 surface starts out black, so the page is painted white first.
    p.colour({1, 1, 1});
    cairo.paint(p.cr);

    p.colour(kInk);
    p.font(19.0, true);
    p.text(title(report), 70.0, 30.0);
    p.font(13.0);
    p.colour(kAutopilot);
    p.text(runLine("autopilot", report.autopilot, report), 70.0, 52.0);
    p.colour(kNoInput);
    p.text(runLine("no input", report.noInput, report), 70.0, 71.0);

    // At least 1, because the frames divide by it.
    const double length = std::max(report.length, 1.0);
    // The highest age or obstacle count sets the chart's top, with 10 added and rounded up to a
    // multiple of 20: 171 gives 200. A highest value of 140 gives 160, which is raised to 180. The
    // upper limit is maxAge, or 180 if that is larger.
    double top = 0.0;
    for (const LevelReport::Run* run : {&report.autopilot, &report.noInput})
        for (const LevelReport::Sample& s : run->samples)
            top = std::max<double>(top, s.age);
    for (const LevelReport::Thing& t : report.things)
        if (t.kind == Kind::Obstacle) top = std::max<double>(top, t.count);
    // Every band up to the best adult's shows, and the best adult's band as far as the runs went.
    top = std::min(std::max(std::ceil((top + 10.0) / 20.0) * 20.0, 180.0),
                   std::max(180.0, static_cast<double>(GameController::maxAge)));
    // The map takes the width its shape needs at the full height (a long straight level is a narrow strip),
    // and the charts the rest.
    constexpr double kMapTop = 100.0, kMapBottom = 650.0;
    const Extent extent = extentOf(report);
    // An extent of 40 by 220 asks for 40 / 220 * 550 + 60 = 160 pixels and gets the minimum of
    // 200. The upper limit of 560 keeps a wide level from squeezing the charts.
    const double mapWidth =
        std::clamp((extent.maxX - extent.minX) / (extent.maxZ - extent.minZ) * (kMapBottom - kMapTop) + 60.0,
                   200.0, 560.0);
    const double chartRight = kWidth - mapWidth - 50.0;
    const Frame age{80.0, 86.0, chartRight, 440.0, 0.0, length, 0.0, top};
    drawAgeChart(p, report, age);
    // Half a unit beyond each edge of the road, so its borders show inside the strip.
    const double half = GameController::roadWidth / 2.0 + 0.5;
    // Seen as the run goes, left to right across the page: its left side is up.
    const Frame lanes{80.0, 458.0, chartRight, 598.0, 0.0, length, half, -half};
    drawLaneStrip(p, report, lanes);
    // These edges leave exactly mapWidth between them: the 50 taken off for chartRight is the 35
    // before the map and the 15 after it.
    drawMap(p, report, chartRight + 35.0, kMapTop, kWidth - 15.0, kMapBottom);
    drawLegend(p, report, 80.0, 682.0);

    cairo.surface_flush(surface.get());
    // appendBytes only adds, so whatever the caller's string held has to go first. If encoding
    // fails, it may be left with part of a picture.
    png.clear();
    const cairo_status_t status = cairo.surface_write_to_png_stream(surface.get(), appendBytes, &png);
    if (status != CAIRO_STATUS_SUCCESS) {
        error = std::string("cannot encode the picture: ") + cairo.status_to_string(status);
        return false;
    }
    return true;
}

} // namespace hr

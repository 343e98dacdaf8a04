/*
 * Turns per-frame timings into a small table and lays it over a frame's UI. Samples go into a
 * ring, each stamped with a clock that is the running sum of frame times; walking back from the
 * newest until a second is covered gives averages, worst values and the frame rate. addFrame
 * rewrites the text cells at intervals and draw only reads them, so the box is placed anew at each
 * draw while its figures hold still between refreshes. over does the same on a copy and leaves the
 * given frame untouched.
 */
#include "platform/render/StatsOverlay.hpp"

#include "platform/core/Profiler.hpp"
#include "platform/render/Font.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

namespace hr {

namespace {

constexpr double kWindowSeconds = 1.0;
constexpr double kRefreshSeconds = 0.25; // figures that change every frame cannot be read
// Column widths in em: the labels, then three figures.
constexpr float kLabelEm = 5.2f;
constexpr float kFigureEm = 3.6f;
constexpr float kLineEm = 1.3f;
constexpr float kPadEm = 0.5f;

float overlap(float a0, float a1, float b0, float b1) {
    return std::max(0.0f, std::min(a1, b1) - std::max(a0, b0));
}

} // namespace

// Setting the state it already has changes nothing, so the history survives. After a change the
// negative refreshedAt makes the next addFrame write the text at once; the clock runs on, since
// the window and the refresh use only differences of it.
void StatsOverlay::setShown(bool value) {
    if (value == visible) return;
    visible = value;
    // A readout shown again starts from its own frames, not from a second long gone.
    count = 0;
    refreshedAt = -1.0;
}

StatsOverlay::Sample StatsOverlay::sampleFrom(const Profiler& profiler, double frameSeconds,
                                              const RenderStats& counts, std::size_t liveNodes) {
    Sample s;
    s.frame = frameSeconds * 1000.0;
    // The physics slice is taken out of the engine's: 5000 and 1200 microseconds give 3.8 ms of
    // logic. The floor at zero covers a physics figure larger than the engine's.
    const double engine = profiler.lastFrameTotal(kEngineSlice).micros / 1000.0;
    s.physics = profiler.lastFrameTotal(kPhysicsSlice).micros / 1000.0;
    s.logic = std::max(0.0, engine - s.physics);
    s.render = profiler.lastFrameTotal(kRenderSlice).micros / 1000.0;
    s.gpu = profiler.lastFrameTotal(kGpuSlice).micros / 1000.0;
    s.counts = counts;
    s.liveNodes = liveNodes;
    s.allocations = profiler.lastFrameAllocations();
    return s;
}

void StatsOverlay::addFrame(const Sample& sample) {
    // A negative frame time counts as zero, so the clock never runs back and the stamps stay in
    // order, which the backward walks rely on to stop at the first frame that is too old.
    clock += std::max(sample.frame, 0.0) / 1000.0;
    newest = (newest + 1) % kHistory;
    samples[newest] = sample;
    ends[newest] = clock;
    count = std::min(count + 1, kHistory);
    if (refreshedAt < 0.0 || clock - refreshedAt >= kRefreshSeconds) {
        refreshedAt = clock;
        refreshText();
    }
}

// With no samples the answer is 0; otherwise the loop takes at least the newest, so n is never 0
// in the division.
double StatsOverlay::figure(double Sample::*field, Column column) const {
    if (count == 0) return 0.0;
    if (column == Column::Last) return samples[newest].*field;
    double sum = 0.0;
    double worst = 0.0;
    int n = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Adding kHistory first keeps the unsigned index from wrapping: with newest 2 and i 5,
        // 1026 - 5 = 1021, the slot written five frames earlier.
        const std::size_t at = (newest + kHistory - i) % kHistory;
        // The newest frame always counts, however long it took.
        if (i > 0 && clock - ends[at] >= kWindowSeconds) break;
        const double v = samples[at].*field;
        sum += v;
        worst = std::max(worst, v);
        ++n;
    }
    return column == Column::Average ? sum / n : worst;
}

// Counts the frames that ended less than a second ago instead of inverting an average: steady 250
// ms frames have ages 0, 0.25, 0.5 and 0.75, which gives 4. One aged exactly a second is left out.
int StatsOverlay::framesPerSecond() const {
    int n = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = (newest + kHistory - i) % kHistory;
        if (clock - ends[at] >= kWindowSeconds) break;
        ++n;
    }
    return n;
}

// Called from addFrame, so there is a newest sample to read. The cells are emptied first because
// draw skips empty ones, and rows 6 and 7 fill only their first column. snprintf cuts a text too
// long for its cell and still terminates it.
void StatsOverlay::refreshText() {
    for (auto& c : cells)
        c[0] = '\0';
    const auto put = [this](int row, int column, const char* text) {
        std::snprintf(cell(row, column), kCellChars, "%s", text);
    };
    const auto ms = [this](int row, int column, double value) {
        std::snprintf(cell(row, column), kCellChars, value < 10.0 ? "%.2f" : "%.1f", value);
    };
    std::snprintf(cell(0, 0), kCellChars, "%d fps", framesPerSecond());
    put(0, 1, "last");
    put(0, 2, "avg");
    put(0, 3, "worst");
    const struct {
        const char* label;
        double Sample::*field;
    } rows[] = {{"frame ms", &Sample::frame},
                {"logic", &Sample::logic},
                {"physics", &Sample::physics},
                {"render", &Sample::render},
                {"gpu wait", &Sample::gpu}};
    int row = 1;
    for (const auto& r : rows) {
        put(row, 0, r.label);
        ms(row, 1, figure(r.field, Column::Last));
        ms(row, 2, figure(r.field, Column::Average));
        ms(row, 3, figure(r.field, Column::Worst));
        ++row;
    }
    const Sample& last = samples[newest];
    std::uint64_t worstAllocations = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = (newest + kHistory - i) % kHistory;
        if (i > 0 && clock - ends[at] >= kWindowSeconds) break;
        worstAllocations = std::max(worstAllocations, samples[at].allocations);
    }
    // The counts span the figure columns, left-aligned after their label.
    std::snprintf(cell(6, 0), kCellChars, "draws %d  tris %d", last.counts.drawCalls, last.counts.triangles);
    std::snprintf(cell(7, 0), kCellChars, "nodes %zu  allocs %llu (worst %llu)", last.liveNodes,
                  static_cast<unsigned long long>(last.allocations),
                  static_cast<unsigned long long>(worstAllocations));
}

UiRectItem StatsOverlay::placed(int where, float w, float h, float width, float height,
                                const UiScreenRect& safe) {
    const float margin = std::max(6.0f, std::min(width, height) * 0.012f);
    const float left = std::max(safe.x, 0.0f) + margin;
    const float top = std::max(safe.y, 0.0f) + margin;
    const float right = std::min(safe.x + safe.width, width) - margin;
    const float bottom = std::min(safe.y + safe.height, height) - margin;
    UiRectItem r;
    r.w = w;
    r.h = h;
    if (where < 4) {
        r.x = where < 2 ? left : right - w;
        r.y = where == 1 || where == 3 ? top : bottom - h;
        return r;
    }
    // Along an edge, from the bottom up.
    const int step = (where - 4) % kEdgeSteps;
    r.x = where - 4 < kEdgeSteps ? left : right - w;
    // Dividing by kEdgeSteps + 1 puts the heights between the two corners, which are places of
    // their own: step 0 is 1/13 of the way up, step 11 is 12/13.
    r.y = bottom - h - (bottom - top - h) * static_cast<float>(step + 1) / static_cast<float>(kEdgeSteps + 1);
    return r;
}

// Pixels of `where` under the frame's UI (its first `uiItems` items: the game's, not the readout's). Panels
// as big as half the screen are backdrops, not things to keep clear of.
float StatsOverlay::covered(const UiRectItem& where, const FrameData& frame, std::size_t uiItems, float width,
                            float height) const {
    float area = 0.0f;
    const float big = 0.5f * width * height;
    for (std::size_t i = 0; i < uiItems; ++i) {
        float x = 0.0f, y = 0.0f, w = 0.0f, h = 0.0f;
        if (const auto* rect = std::get_if<UiRectItem>(&frame.ui[i])) {
            if (rect->color.w <= 0.01f) continue;
            x = rect->x, y = rect->y, w = rect->w, h = rect->h;
        } else if (const auto* text = std::get_if<UiTextItem>(&frame.ui[i])) {
            if (text->text.empty()) continue;
            x = text->x, y = text->y, w = text->w, h = text->h;
            // A line of text fills little of its rectangle (a title's spans the screen).
            if (const Font* font = fonts[text->bold ? 1 : 0]) {
                const float lines =
                    1.0f + static_cast<float>(std::count(text->text.begin(), text->text.end(), '\n'));
                const float tw = font->measure(text->text, text->pixelSize);
                const float th = lines * font->lineHeight() * text->pixelSize;
                x = text->align < 0 ? x : text->align > 0 ? x + w - tw : x + (w - tw) / 2.0f;
                y += (h - th) / 2.0f;
                w = tw;
                h = th;
            }
        }
        // Tested after a text has shrunk to its lines, so a title whose rectangle fills the screen
        // still counts by its letters. Items that overlap each other are added separately, so the
        // sum is a score for comparing places more than an exact area.
        if (w * h >= big) continue;
        area += overlap(where.x, where.x + where.w, x, x + w) * overlap(where.y, where.y + where.h, y, y + h);
    }
    return area;
}

namespace {

// Room for `size` elements, grown by doubling: a vector's copy assignment reallocates to the exact size
// whenever the source outgrows it, which a scene's lists (particles above all) do a little most frames.
template <class T> void keepRoom(std::vector<T>& list, std::size_t size) {
    if (list.capacity() < size) list.reserve(std::max(size, 2 * list.capacity()));
}

} // namespace

const FrameData& StatsOverlay::over(const FrameData& built, float width, float height,
                                    const UiScreenRect& safe, const Font* regular, const Font* bold) {
    // Room is made before the assignment, which then reuses the storage. The UI list also gets
    // room for the readout's own items, so the appends in draw do not reallocate it.
    keepRoom(copy.items, built.items.size());
    keepRoom(copy.shadows, built.shadows.size());
    keepRoom(copy.particles, built.particles.size());
    keepRoom(copy.labels, built.labels.size());
    keepRoom(copy.ui, built.ui.size() + 1 + kRows * kColumns); // the box and its cells
    copy = built;
    draw(copy, width, height, safe, regular, bold);
    return copy;
}

void StatsOverlay::draw(FrameData& frame, float width, float height, const UiScreenRect& safe,
                        const Font* regular, const Font* bold) {
    if (width <= 0.0f || height <= 0.0f) return;
    // covered reads these, so they are set before the first place is scored. Without a bold font
    // the regular one measures bold text too.
    fonts[0] = regular;
    fonts[1] = bold ? bold : regular;
    // The whole table scales with em, held between 11 and 18 pixels: a 1280 x 720 screen gives 720
    // / 45 = 16, so the box is 17 em = 272 wide and 11.4 em = 182.4 high.
    const float em = std::clamp(std::round(std::min(width, height) / 45.0f), 11.0f, 18.0f);
    const float w = (kLabelEm + 3.0f * kFigureEm + 2.0f * kPadEm) * em;
    const float h = (kRows * kLineEm + 2.0f * kPadEm) * em;
    const std::size_t gameItems = frame.ui.size();
    // Stays where it is while that place is clear; else the first clear one, or the clearest.
    if (covered(placed(place, w, h, width, height, safe), frame, gameItems, width, height) > 0.0f) {
        int best = place;
        // Here -1 means nothing has been scored yet. The search ends at the first place scoring 0,
        // and an equal score does not replace an earlier one, so ties go to the lower number.
        float least = -1.0f;
        for (int p = 0; p < kPlaces && least != 0.0f; ++p) {
            const float area = covered(placed(p, w, h, width, height, safe), frame, gameItems, width, height);
            if (least < 0.0f || area < least) {
                least = area;
                best = p;
            }
        }
        place = best;
    }
    box = placed(place, w, h, width, height, safe);
    box.color = {0.05f, 0.06f, 0.10f, 0.72f};
    box.cornerRadius = 0.4f * em;
    frame.ui.emplace_back(box);

    const float x0 = box.x + kPadEm * em;
    const float y0 = box.y + kPadEm * em;
    for (int row = 0; row < kRows; ++row) {
        for (int column = 0; column < kColumns; ++column) {
            const char* text = cell(row, column);
            if (!*text) continue;
            UiTextItem item;
            item.text = std::string_view(text);
            item.pixelSize = em;
            item.y = y0 + static_cast<float>(row) * kLineEm * em;
            item.h = kLineEm * em;
            const bool spans = row >= 6; // the counts run across the figure columns
            if (column == 0) {
                item.x = x0;
                item.w = spans ? w - 2.0f * kPadEm * em : kLabelEm * em;
                item.align = -1;
            } else {
                // The last figure column starts at 5.2 + 2 * 3.6 = 12.4 em and ends at 16 em, the
                // inner edge of the padding, where right alignment lines up the digits.
                item.x = x0 + (kLabelEm + static_cast<float>(column - 1) * kFigureEm) * em;
                item.w = kFigureEm * em;
                item.align = 1;
            }
            item.color = row == 0 ? glm::vec4{0.75f, 0.85f, 1.0f, 1.0f} : glm::vec4{1.0f};
            frame.ui.emplace_back(item);
        }
    }
}

} // namespace hr

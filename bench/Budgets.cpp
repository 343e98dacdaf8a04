// The game's performance budgets, each measured on live runs of the shipped levels (or on whole
// hourglass-road processes) and held to its target in the budget table.

#include "bench/Budgets.hpp"

#include "bench/AllocationCounter.hpp"
#include "bench/BudgetTable.hpp"
#include "bench/ChildProcess.hpp"
#include "bench/LiveRun.hpp"
#include "bench/SceneChanges.hpp"

#include "app/Game.hpp"

#include "platform/core/Engine.hpp"
#include "platform/core/Log.hpp"
#include "platform/core/Scene.hpp"
#include "platform/render/GlContext.hpp"
#include "platform/render/Renderer.hpp"
#include "platform/render/SceneRenderer.hpp"

#include <GLES3/gl3.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace hr {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The targets.
constexpr double kSimSpeed = 5000.0; // game seconds per wall second
// A cost growing in step with the object count would come out near 10x, so this limit holds only
// while most of a frame's time does not depend on that count.
constexpr double kScaling = 1.5;     // frame cost with ten times the objects over the cost with them once
constexpr int kScaleCopies = 10;
constexpr double kTriangles = 150000.0; // per frame
constexpr double kDrawCalls = 60.0;     // per frame
constexpr double kBuildMicros = 50.0;   // SceneRenderer's CPU side of a frame
constexpr double kRenderedMs = 40.0;    // a 540x960 frame on one core
constexpr double kFirstFrameMs = 150.0; // process start to the first picture
constexpr double kShotRssMb = 150.0;    // shot at 1080x1920
constexpr double kSimHeapMb = 32.0;     // the game's own peak heap in a sim run
constexpr double kAllocsPerCopy = 30.0; // in a frame that spawns, per template copy
constexpr double kStepP99Ms = 0.2;      // logic and physics with drawing on

// Game time played before a stretch is timed: past the start panel, the character running.
constexpr double kWarmSeconds = 8.0;
// Frames timed per scaling sample.
constexpr int kScaleFrames = 1200;
// Gameplay frames after the character starts moving that warm caches before allocations are held to 0.
constexpr int kAllocationWarmFrames = 60;
// measureFirstFrame doubles both, so its shot is 180x320.
constexpr int kSmallWidth = 90, kSmallHeight = 160;
// The phone's size, at which triangles are counted: round meshes take their detail from their size on screen.
constexpr int kPhoneWidth = 1080, kPhoneHeight = 1920;
// Half the phone's size each way, so a quarter of its pixels.
constexpr int kFrameWidth = 540, kFrameHeight = 960;

// Clock is steady_clock, so a change of the system time cannot stretch a measurement or turn it
// negative.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Works on a copy because sorting reorders it, and measureFrameTime hands the same vector to
// percentile and then to this. An even count averages the two middle values: {1, 2, 4, 9} gives 3.
// An empty list gives 0, which also keeps `mid - 1` from wrapping around.
double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const std::size_t mid = v.size() / 2;
    return v.size() % 2 ? v[mid] : 0.5 * (v[mid - 1] + v[mid]);
}

// Nearest rank: the smallest value with at least fraction `p` of the values at or below it.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    // Adding just under 1 before truncating rounds up but leaves whole products alone: 150 samples
    // at 0.99 give 148.5 and rank 149, while 200 samples give 198 and stay there. The clamp keeps
    // `rank - 1` a valid index even when `p` is 0.
    std::size_t rank = static_cast<std::size_t>(p * static_cast<double>(v.size()) + 0.999999);
    rank = std::clamp<std::size_t>(rank, 1, v.size());
    return v[rank - 1];
}

// The empty case is answered first because max_element would return the end iterator, which must
// not be dereferenced.
double maxOf(const std::vector<double>& v) {
    return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
}

// The order of this list numbers the levels: the callers pass index + 1 as the level, so index 0
// is level 1.
std::vector<std::string> shippedScenes() {
    std::string error;
    return Game::findScenes(Game::defaultAssetDir(), error);
}

std::string lastLine(const std::string& out) {
    // Trailing newlines are skipped before the line's start is looked up: for "a\nb\n\n" the end
    // is at `b`, the newline before it is at index 1, and "b" is returned. Output that is empty or
    // all newlines gives an empty string.
    std::size_t end = out.find_last_not_of('\n');
    if (end == std::string::npos) return {};
    const std::size_t begin = out.rfind('\n', end);
    return out.substr(begin == std::string::npos ? 0 : begin + 1,
                      end + 1 - (begin == std::string::npos ? 0 : begin + 1));
}

// A whole run must end as the game's rules say it does, with the character having gone somewhere.
std::string endedWell(LiveRun& run, const RunMark& first) {
    // The stall check comes first, so a run that went nowhere is named as such whatever its
    // outcome says. An empty string means the run counts.
    if (std::string why = LiveRun::stalled(first, run.mark()); !why.empty()) return why;
    if (LiveRun::outcome() != "completed") return "the autopilot's run ended " + LiveRun::outcome();
    return {};
}

// -- 1: sim speed ------------------------------------------------------------------------------------

void measureSimSpeed(const BudgetOptions& o, BudgetTable& t) {
    // Each repeat is a fresh process, and the speed comes from the JSON summary on the last line
    // of its output. A level that fails gets a broken line and the next one is still measured,
    // while a process that cannot be started ends the whole budget.
    const char* name = "1 sim-speed";
    const std::vector<std::string> scenes = shippedScenes();
    if (scenes.empty()) return t.broken(name, "shipped levels", "no scene found");
    std::vector<double> overheads;
    for (std::size_t i = 0; i < scenes.size(); ++i) {
        const int level = static_cast<int>(i) + 1;
        const std::string figure =
            format("%s: sim/wall of `sim --autopilot`, median of %d", scenes[i].c_str(), o.repeats);
        std::vector<double> ratios, extra;
        std::string problem;
        for (int r = 0; r < o.repeats && problem.empty(); ++r) {
            const fs::path data = o.scratch / ("sim-" + std::to_string(level));
            // Each repeat starts without a data directory, so nothing an earlier run saved can
            // change what is timed.
            fs::remove_all(data);
            const ChildResult c = runChild({o.game.string(), "sim", "--level", std::to_string(level),
                                            "--autopilot", "--data-dir", data.string()});
            // No level can be measured without the binary: one line says so.
            if (!c.started) return t.broken(name, "`hourglass-road sim` processes", c.error);
            // With exceptions turned off, text that is not JSON parses to a discarded value, for
            // which is_object() is false. Garbage and missing output therefore both reach the
            // check below instead of throwing.
            const nlohmann::json summary = nlohmann::json::parse(lastLine(c.out), nullptr, false);
            if (c.exitCode != 0 || !summary.is_object() || !summary.contains("simSeconds") ||
                !summary.contains("wallSeconds")) {
                problem = format("sim exited with %d and no summary", c.exitCode);
                break;
            }
            // A run that ended early has a valid speed but covers less of the level, so it is not
            // allowed to count.
            if (summary.value("outcome", "") != "completed") {
                problem = "the autopilot's run ended " + summary.value("outcome", "?");
                break;
            }
            const double sim = summary["simSeconds"].get<double>();
            const double wall = summary["wallSeconds"].get<double>();
            // 60 game seconds in 0.01 wall seconds make 6000x, which passes the 5000x target. The
            // floor on the wall time avoids dividing by zero when the summary gives 0.
            ratios.push_back(sim / std::max(wall, 1e-9));
            // The parent's clock covers the whole life of the process and the summary only its own
            // stretch, so the difference is what starting and tearing down cost.
            extra.push_back(c.wallSeconds - wall);
        }
        if (!problem.empty()) {
            t.broken(name, figure, problem);
            continue;
        }
        const double ratio = median(ratios);
        t.check(name, figure, format("%.0fx", ratio), format(">= %.0fx", kSimSpeed), ratio >= kSimSpeed);
        // Reached only by levels that were measured, so this list can be shorter than the list of
        // scenes, or empty.
        overheads.push_back(median(extra));
    }
    if (!overheads.empty())
        t.report(name, "process start + teardown beyond the reported wall: worst level (best), median",
                 format("%.1f ms (%.1f)", 1e3 * maxOf(overheads),
                        1e3 * *std::min_element(overheads.begin(), overheads.end())));
}

// -- 2: ten times the objects ------------------------------------------------------------------------

// Seconds per frame over a stretch of play after the warm-up; negative with `problem` set when the run
// did not start or froze.
double stretchCost(const LiveRunOptions& lo, std::unique_ptr<LiveRun>& slot, std::string& problem) {
    // The warm-up is played before the clock starts, so the loading of the level and its first
    // seconds stay out of the cost. The caller owns the slot and has to reset it when done.
    if (!LiveRun::replace(slot, lo, kWarmSeconds, problem)) return -1.0;
    LiveRun& run = *slot;
    const RunMark before = run.mark();
    int frames = 0;
    const auto start = Clock::now();
    // A run that ends before kScaleFrames is still usable, because the time is divided by the
    // frames actually played.
    while (frames < kScaleFrames && !run.finished()) {
        run.step();
        ++frames;
    }
    const double seconds = secondsSince(start);
    // Checked after the clock has been read, so it adds nothing to the cost. A frozen run would
    // have cheap frames and make the figure look better than real play.
    if (std::string why = LiveRun::stalled(before, run.mark()); !why.empty()) {
        problem = format("x%d: %s", lo.copies, why.c_str());
        return -1.0;
    }
    return seconds / frames;
}

void measureScaling(const BudgetOptions& o, BudgetTable& t) {
    const char* name = "2 scaling";
    const std::vector<std::string> scenes = shippedScenes();
    // The largest level is the one with the most objects in play.
    int largest = 0;
    // The comparison below is strict, so a level without objects is never chosen and a tie keeps
    // the earlier level. That leaves `largest` at 0 when nothing could be measured.
    std::size_t most = 0;
    std::unique_ptr<LiveRun> run;
    std::string problem;
    for (std::size_t i = 0; i < scenes.size(); ++i) {
        LiveRunOptions lo;
        lo.level = static_cast<int>(i) + 1;
        // A level that cannot start is passed over here, and its reason is shown only if no other
        // level qualifies.
        if (LiveRun::replace(run, lo, kWarmSeconds, problem) && run->objects() > most) {
            most = run->objects();
            largest = lo.level;
        }
    }
    run.reset();
    if (largest == 0) return t.broken(name, "the largest level", problem.empty() ? "no objects" : problem);
    // The sim step and the drawn frame are judged as separate lines, and a failure in the first
    // does not keep the second from being measured.
    for (const bool drawn : {false, true}) {
        const std::string figure =
            format("%s x%d / x1 objects (%zu): %s, median of %d", scenes[largest - 1].c_str(), kScaleCopies,
                   most, drawn ? "frame with drawing on" : "sim step with the autopilot", o.repeats);
        std::vector<double> once, tenfold;
        // The search above, or the previous mode, may have left a reason here, and the loop
        // condition would then skip every sample.
        problem.clear();
        for (int r = 0; r < o.repeats && problem.empty(); ++r) {
            // Alternated, so both sizes see the same machine.
            LiveRunOptions lo;
            lo.level = largest;
            lo.drawn = drawn;
            const double one = stretchCost(lo, run, problem);
            lo.copies = kScaleCopies;
            const double ten = problem.empty() ? stretchCost(lo, run, problem) : -1.0;
            // Leaves before either time is stored, so the -1.0 that marks a failure never reaches
            // a median and both lists keep the same length.
            if (!problem.empty()) break;
            once.push_back(one);
            tenfold.push_back(ten);
        }
        run.reset();
        if (!problem.empty()) {
            t.broken(name, figure, problem);
            continue;
        }
        // The ratio of the two medians, not the median of the ratios: 26 us against 20 us gives
        // 1.30x and holds.
        const double ratio = median(tenfold) / median(once);
        t.check(name, figure,
                format("%.2fx (%.1f / %.1f us)", ratio, 1e6 * median(tenfold), 1e6 * median(once)),
                format("<= %.1fx", kScaling), ratio <= kScaling);
    }
}

// -- 3: what a frame draws, and what it costs ----------------------------------------------------------

void measureRender(const BudgetOptions& o, BudgetTable& t) {
    // Works in two parts. First every level is played through to collect triangles, draw calls and
    // build times, noting the level with the most triangles. Then that level alone is rendered at
    // the smaller size for the frame time. A failed level is left out of the build figure and of
    // the choice of level.
    const char* name = "3 render";
    const std::vector<std::string> scenes = shippedScenes();
    std::string error;
    auto context = GlContext::createOffscreen(kPhoneWidth, kPhoneHeight, error);
    // The renderer is created only once there is a context, and whichever of the two steps fails
    // leaves its reason in `error`.
    std::unique_ptr<Renderer> renderer = context ? Renderer::create(error) : nullptr;
    if (!renderer) return t.broken(name, "offscreen GL context and renderer", error);
    std::vector<double> builds;
    std::string worstBuild;
    // Starts below zero so that the first measured level is taken even if it drew nothing. With no
    // level measured, `busiest` stays at level 1.
    double busiestTriangles = -1.0;
    int busiest = 1;
    for (std::size_t i = 0; i < scenes.size(); ++i) {
        LiveRunOptions lo;
        lo.level = static_cast<int>(i) + 1;
        lo.drawn = true;
        std::unique_ptr<LiveRun> run;
        const std::string figure =
            format("%s: triangles per frame, every %dth frame of a run at %dx%d: max (median)",
                   scenes[i].c_str(), o.renderEvery, kPhoneWidth, kPhoneHeight);
        const std::string callsFigure = format("%s: draw calls per frame: max (median)", scenes[i].c_str());
        if (!LiveRun::replace(run, lo, 0.0, error)) {
            t.broken(name, figure, error);
            continue;
        }
        // The engine keeps the run's 1080x1920 screen (the picture has its shape): the autopilot's finger
        // is placed on that screen, and a smaller one changes how the run goes.
        SceneRenderer scene(Game::defaultAssetDir());
        std::vector<double> triangles, calls, build;
        const RunMark first = run->mark();
        // The loop has no condition of its own, because the frame that ends the run must still be
        // built and drawn before leaving.
        for (std::uint64_t frame = 0;; ++frame) {
            run->step();
            // Read after the step, so the final frame is always rendered: with renderEvery at 10
            // the samples are frames 0, 10, 20 and so on, plus the last. renderEvery is a divisor
            // here and has to be above zero.
            const bool last = run->finished();
            // The draw lists are built every frame, as a window builds them (they are kept from one frame
            // to the next); every Nth frame is also drawn.
            if (frame % static_cast<std::uint64_t>(o.renderEvery) == 0 || last) {
                const RenderStats stats = scene.render(run->engine(), *renderer, *context);
                // Converted from microseconds to seconds, the unit secondsSince gives in the other
                // branch, since both fill the same list.
                build.push_back(1e-6 * stats.buildMicroseconds);
                triangles.push_back(stats.triangles);
                calls.push_back(stats.drawCalls);
            } else {
                const auto start = Clock::now();
                scene.build(run->engine(), *renderer);
                build.push_back(secondsSince(start));
            }
            if (last) break;
        }
        if (std::string why = endedWell(*run, first); !why.empty()) {
            t.broken(name, figure, why);
            continue;
        }
        const double maxTriangles = maxOf(triangles), maxCalls = maxOf(calls);
        t.check(name, figure, format("%.0f (%.0f)", maxTriangles, median(triangles)),
                format("<= %.0f", kTriangles), maxTriangles <= kTriangles);
        t.check(name, callsFigure, format("%.0f (%.0f)", maxCalls, median(calls)),
                format("<= %.0f", kDrawCalls), maxCalls <= kDrawCalls);
        const double b = median(build);
        // The comparison has to come before the push, or the new median would be measured against
        // itself. Medians of 30, 45 and 40 us leave the second level's name here.
        if (builds.empty() || b > maxOf(builds)) worstBuild = scenes[i];
        builds.push_back(b);
        if (maxTriangles > busiestTriangles) {
            busiestTriangles = maxTriangles;
            busiest = lo.level;
        }
    }
    if (!builds.empty()) {
        const double worst = 1e6 * maxOf(builds);
        t.check(name,
                format("SceneRenderer::build CPU per frame, median: worst level (%s)", worstBuild.c_str()),
                format("%.1f us", worst), format("<= %.0f us", kBuildMicros), worst <= kBuildMicros);
    }

    // A whole frame at the phone's half size, drawn on one core, on the level that draws the most.
    // Both contexts share one EGL display, which a context's destruction terminates: the old goes first.
    renderer.reset();
    context.reset();
    context = GlContext::createOffscreen(kFrameWidth, kFrameHeight, error);
    renderer = context ? Renderer::create(error) : nullptr;
    // LP_NUM_THREADS sets how many threads Mesa's llvmpipe rasterizer uses. It is read from this
    // process's environment and printed beside the result, because the time depends on it.
    const std::string figure = format(
        "%s: a rendered %dx%d frame on one core (LP_NUM_THREADS=%s), median of %d",
        scenes.empty() ? "?" : scenes[busiest - 1].c_str(), kFrameWidth, kFrameHeight,
        std::getenv("LP_NUM_THREADS") ? std::getenv("LP_NUM_THREADS") : "unset", std::max(o.repeats, 3));
    if (!renderer) return t.broken(name, figure, error);
    LiveRunOptions lo;
    lo.level = busiest;
    lo.drawn = true;
    std::unique_ptr<LiveRun> run;
    if (!LiveRun::replace(run, lo, kWarmSeconds, error)) return t.broken(name, figure, error);
    // The smaller screen can change how the autopilot plays, which does no harm here: only the
    // cost of a frame is timed, and the run's ending is not judged.
    run->engine().setScreenSize(kFrameWidth, kFrameHeight);
    SceneRenderer scene(Game::defaultAssetDir());
    // The first frame uploads meshes and compiles programs: not a steady frame.
    scene.render(run->engine(), *renderer, *context);
    // GL may queue work and return early, so without this wait the end of the first frame could be
    // charged to the first timed one.
    glFinish();
    std::vector<double> frames;
    for (int r = 0; r < std::max(o.repeats, 3) && !run->finished(); ++r) {
        // Ten untimed steps between samples, so that each timed frame shows a different moment of
        // the run.
        for (int k = 0; k < 10 && !run->finished(); ++k)
            run->step();
        const auto start = Clock::now();
        scene.render(run->engine(), *renderer, *context);
        // Inside the timed stretch on purpose: render may return with the drawing still queued,
        // and the clock would then miss the rasterizing.
        glFinish();
        frames.push_back(secondsSince(start));
    }
    const double ms = 1e3 * median(frames);
    t.check(name, figure, format("%.1f ms", ms), format("<= %.0f ms", kRenderedMs), ms <= kRenderedMs);
}

// -- 4: first frame -------------------------------------------------------------------------------------

void measureFirstFrame(const BudgetOptions& o, BudgetTable& t) {
    // Times whole `shot` processes from outside, taking the moment their first line of output
    // arrives as the first picture.
    const char* name = "4 first-frame";
    const std::string figure =
        format("`shot --at 0 --size %dx%d`: process start to its line out, median of %d", kSmallWidth * 2,
               kSmallHeight * 2, o.repeats);
    std::vector<double> first, whole;
    for (int r = 0; r < o.repeats; ++r) {
        const fs::path data = o.scratch / "first-frame";
        // Removed before every start, so that each process faces the same empty state.
        fs::remove_all(data);
        const ChildResult c =
            runChild({o.game.string(), "shot", "--at", "0", "--size",
                      format("%dx%d", kSmallWidth * 2, kSmallHeight * 2), "--out",
                      (o.scratch / "first-frame.png").string(), "--data-dir", data.string()},
                     {"LP_NUM_THREADS=1"});
        // A negative time stands for a process that printed no line. One bad repeat ends the
        // budget, since the rest would be a median over fewer samples than the figure claims.
        if (!c.started || c.exitCode != 0 || c.firstLineSeconds < 0.0)
            return t.broken(name, figure, c.started ? format("shot exited with %d", c.exitCode) : c.error);
        first.push_back(c.firstLineSeconds);
        whole.push_back(c.wallSeconds);
    }
    const double ms = 1e3 * median(first);
    t.check(name, figure, format("%.0f ms", ms), format("<= %.0f ms", kFirstFrameMs), ms <= kFirstFrameMs);
    t.report(name, "the same shot process, start to exit (teardown included), median",
             format("%.0f ms", 1e3 * median(whole)));
    // A reported line has no target and cannot change the verdict. It keeps this figure visible in
    // the table as one that was not taken.
    t.report(name, "play: first frame", "not measurable headless (no window here)");
}

// -- 5: memory ----------------------------------------------------------------------------------------

void measureMemory(const BudgetOptions& o, BudgetTable& t) {
    const char* name = "5 memory";
    // The figure is a maximum, not a median, and at most three runs are made however many repeats
    // are asked for.
    const int runs = std::min(o.repeats, 3);
    const std::string figure = format("`shot` at 1080x1920: peak resident memory, max of %d", runs);
    long worst = 0;
    std::string problem;
    for (int r = 0; r < runs && problem.empty(); ++r) {
        const fs::path data = o.scratch / "memory";
        fs::remove_all(data);
        const ChildResult c = runChild({o.game.string(), "shot", "--size", "1080x1920", "--out",
                                        (o.scratch / "memory.png").string(), "--data-dir", data.string()},
                                       {"LP_NUM_THREADS=1"});
        if (!c.started || c.exitCode != 0)
            problem = c.started ? format("shot exited with %d", c.exitCode) : c.error;
        worst = std::max(worst, c.maxRssKb);
    }
    if (!problem.empty()) {
        t.broken(name, figure, problem);
    } else {
        // The kilobytes are divided by 1024, so a peak of 153600 is exactly 150.0 and still holds.
        const double mb = static_cast<double>(worst) / 1024.0;
        t.check(name, figure, format("%.1f MB", mb), format("<= %.0f MB", kShotRssMb), mb <= kShotRssMb);
    }

    // The game's own heap: what the counted operator new holds at its peak during a whole sim run,
    // from booting the game to tearing it down.
    const std::vector<std::string> scenes = shippedScenes();
    double worstHeap = 0.0;
    std::string worstLevel;
    for (std::size_t i = 0; i < scenes.size(); ++i) {
        LiveRunOptions lo;
        lo.level = static_cast<int>(i) + 1;
        // What this process already holds, the table and the scene list included, is noted first
        // and subtracted from the peak. The peak is then reset so that an earlier level's higher
        // mark does not carry over.
        const std::uint64_t base = liveHeapBytes();
        resetPeakHeapBytes();
        {
            std::unique_ptr<LiveRun> run;
            std::string error;
            // Ends only the heap part: the line for `shot` is already in the table.
            if (!LiveRun::replace(run, lo, 0.0, error))
                return t.broken(name, "the game's heap in sim", error);
            const RunMark first = run->mark();
            while (!run->finished())
                run->step();
            if (std::string why = endedWell(*run, first); !why.empty())
                return t.broken(name, "the game's heap in sim", scenes[i] + ": " + why);
        }
        // Read after the closing brace has destroyed the run, so the teardown counts towards the
        // peak. With 3 MB held before and a peak of 20 MB the level is charged 17 MB. The min
        // keeps the unsigned subtraction from wrapping.
        const double mb =
            static_cast<double>(peakHeapBytes() - std::min(base, peakHeapBytes())) / (1024.0 * 1024.0);
        // The second condition makes the first level take the name even if its figure is 0.
        if (mb > worstHeap || worstLevel.empty()) {
            worstHeap = mb;
            worstLevel = scenes[i];
        }
    }
    t.check(name,
            format("the game's heap in a sim run, peak live bytes: worst level (%s)", worstLevel.c_str()),
            format("%.1f MB", worstHeap), format("<= %.0f MB", kSimHeapMb), worstHeap <= kSimHeapMb);
}

// -- 6: allocations in gameplay frames ------------------------------------------------------------------

struct AllocationFigures {
    // Totals for one mode, sim or drawing on, which countLevel adds to level after level. Quiet
    // frames are summed, while of the spawning frames only the worst is kept.
    std::uint64_t quietFrames = 0;
    std::uint64_t quietAllocations = 0;
    std::string allocatingLevels; // "Level2 40, Level5 3"
    std::uint64_t spawnFrames = 0;
    double worstPerCopy = 0.0;
    std::string worstAt;
    bool traced = false;
    AllocationSites sites;      // of the quiet frames' allocations
    AllocationSites worstSpawn; // of the worst spawning frame's
};

// Plays a whole level and sorts its gameplay frames (the character moving, past the first second) into
// those that spawn or remove nothing and those that spawn. Returns why it could not, or "".
std::string countLevel(const std::string& sceneName, int level, bool drawn, AllocationFigures& f) {
    LiveRunOptions lo;
    lo.level = level;
    lo.drawn = drawn;
    std::unique_ptr<LiveRun> run;
    std::string error;
    if (!LiveRun::replace(run, lo, 0.0, error)) return error;
    Scene& scene = run->engine().scene();
    SceneChanges changes;
    // Takes the scene as it stands before the first step, so that what loading created is not
    // counted as spawned.
    changes.reset(scene);
    const RunMark first = run->mark();
    int moving = 0;
    std::uint64_t levelAllocations = 0;
    while (!run->finished()) {
        const RunMark before = run->mark();
        const std::string sceneBefore = run->engine().activeSceneName();
        std::uint64_t n = 0;
        bool traced = false;
        {
            // The recorder first: its start may allocate, and not inside the counted stretch.
            f.sites.start();
            // Asks for a trace only until one has been printed, so each mode prints at most one.
            AllocationScope scope(!f.traced);
            run->step();
            f.sites.stop();
            // Taken before changes.update runs, so whatever the comparison itself allocates is not
            // charged to the game.
            n = scope.allocations();
            if (n > 0 && scope.hasTrace()) {
                // Only a quiet frame's trace is worth showing; the delta decides below.
                traced = true;
            }
            // Runs on every frame, counted or not, so that a gameplay frame's delta holds that
            // frame's changes alone.
            const SceneDelta d = changes.update(scene);
            // The order matters: `moving` goes up only on frames where the character had already
            // travelled, so its values 0 to 59 are the warm-up and the 61st such frame is the
            // first to count. A step that switches scenes is left out, since loading one allocates
            // by nature.
            const bool gameplay = before.travelled > 0.0 && moving++ >= kAllocationWarmFrames &&
                                  run->engine().activeSceneName() == sceneBefore;
            if (!gameplay) {
                // Every path through the loop settles the recorded sites once, by keep, drop or
                // handTo, before the next start().
                f.sites.drop();
                continue;
            }
            if (d.quiet()) {
                if (n > 0)
                    f.sites.keep();
                else
                    f.sites.drop();
                ++f.quietFrames;
                f.quietAllocations += n;
                levelAllocations += n;
                if (n > 0 && traced && !f.traced) {
                    f.traced = true;
                    std::fprintf(stderr,
                                 "%s (%s): gameplay frame %llu spawned and removed nothing but made %llu "
                                 "allocations; the first came from:\n",
                                 sceneName.c_str(), drawn ? "drawing on" : "sim",
                                 static_cast<unsigned long long>(before.frames),
                                 static_cast<unsigned long long>(n));
                    // Printed while `scope` is still alive, because the trace belongs to it.
                    scope.printTrace(stderr);
                }
                continue;
            }
            // 45 allocations for 3 new copies make 15.0. A frame that only removed something has
            // no copies to divide by, gets 0 and so can never be the worst.
            const double perCopy =
                d.copies > 0 ? static_cast<double>(n) / static_cast<double>(d.copies) : 0.0;
            if (d.copies > 0) ++f.spawnFrames;
            // Strictly greater, so a tie keeps the earlier frame. If no spawning frame allocates,
            // worstAt stays empty and the table shows "-".
            if (perCopy > f.worstPerCopy) {
                f.worstPerCopy = perCopy;
                f.worstAt = format("%s frame %llu, %zu new trees", sceneName.c_str(),
                                   static_cast<unsigned long long>(before.frames), d.copies);
                f.sites.handTo(f.worstSpawn);
            } else {
                f.sites.drop();
            }
        }
    }
    if (levelAllocations > 0) {
        if (!f.allocatingLevels.empty()) f.allocatingLevels += ", ";
        f.allocatingLevels +=
            format("%s %llu", sceneName.c_str(), static_cast<unsigned long long>(levelAllocations));
    }
    // The totals in `f` already include this level by now, so the caller must discard them when a
    // reason comes back.
    return endedWell(*run, first);
}

// The options go unused: allocations are counted, not timed, so each level is played once per mode
// without repeats.
void measureAllocations(const BudgetOptions&, BudgetTable& t) {
    const char* name = "6 allocations";
    const std::vector<std::string> scenes = shippedScenes();
    for (const bool drawn : {false, true}) {
        const char* mode = drawn ? "drawing on" : "sim";
        AllocationFigures f;
        std::string problem;
        // Stops at the first level that fails, since the figure speaks for every level and a
        // partial total would not.
        for (std::size_t i = 0; i < scenes.size() && problem.empty(); ++i)
            if (std::string why = countLevel(scenes[i], static_cast<int>(i) + 1, drawn, f); !why.empty())
                problem = scenes[i] + ": " + why;
        const std::string figure =
            format("%s: gameplay frames that spawn and remove nothing, every level: allocations", mode);
        if (!problem.empty()) {
            t.broken(name, figure, problem);
            continue;
        }
        // Without this check a run with no quiet frames would show 0 allocations and hold without
        // having tested anything.
        if (f.quietFrames == 0) {
            t.broken(name, figure, "no gameplay frame spawned and removed nothing");
            continue;
        }
        t.check(name,
                format("%s (%llu frames)%s%s", figure.c_str(), static_cast<unsigned long long>(f.quietFrames),
                       f.allocatingLevels.empty() ? "" : ": ", f.allocatingLevels.c_str()),
                format("%llu", static_cast<unsigned long long>(f.quietAllocations)), "0",
                f.quietAllocations == 0);
        if (f.quietAllocations > 0)
            t.report(name, format("%s: callers of those allocations: %s", mode, f.sites.summary(6).c_str()),
                     format("%zu sites", f.sites.siteCount()));
        // Unlike the other limits this one is strict: exactly 30.0 allocations per copy fails.
        t.check(name,
                format("%s: frames that spawn (%llu): allocations per new tree, worst (%s)", mode,
                       static_cast<unsigned long long>(f.spawnFrames),
                       f.worstAt.empty() ? "-" : f.worstAt.c_str()),
                format("%.1f", f.worstPerCopy), format("< %.0f", kAllocsPerCopy),
                f.worstPerCopy < kAllocsPerCopy);
        if (f.worstSpawn.total() > 0)
            t.report(name, format("%s: callers in that frame: %s", mode, f.worstSpawn.summary(6).c_str()),
                     format("%zu sites", f.worstSpawn.siteCount()));
    }
}

// -- 7: logic and physics per frame, with drawing on ------------------------------------------------------

void measureFrameTime(const BudgetOptions& o, BudgetTable& t) {
    const char* name = "7 frame-time";
    const std::vector<std::string> scenes = shippedScenes();
    std::vector<double> times;
    // Room for 65536 frames, and clear() keeps the capacity between runs, so the list does not
    // reallocate between timed steps unless a run is longer than that.
    times.reserve(1 << 16);
    for (std::size_t i = 0; i < scenes.size(); ++i) {
        LiveRunOptions lo;
        lo.level = static_cast<int>(i) + 1;
        lo.drawn = true;
        const std::string figure =
            format("%s: step() with drawing on, p99 of a whole run, median of %d runs (median step)",
                   scenes[i].c_str(), o.repeats);
        std::vector<double> p99s, medians;
        std::string problem;
        for (int r = 0; r < o.repeats && problem.empty(); ++r) {
            std::unique_ptr<LiveRun> run;
            // The break leaves the reason in `problem`, and the check after the loop turns it into
            // a broken line for this level.
            if (!LiveRun::replace(run, lo, 0.0, problem)) break;
            times.clear();
            const RunMark first = run->mark();
            while (!run->finished()) {
                const auto start = Clock::now();
                run->step();
                // The elapsed time is taken before push_back runs, so storing the sample is not
                // part of it.
                times.push_back(secondsSince(start));
            }
            // The two figures below are still stored for a run that ended badly, but the level is
            // then reported as broken and they are not used.
            problem = endedWell(*run, first);
            p99s.push_back(percentile(times, 0.99));
            medians.push_back(median(times));
        }
        if (!problem.empty()) {
            t.broken(name, figure, problem);
            continue;
        }
        // One disturbed run does not decide the result: p99s of 0.15, 0.30 and 0.18 ms give 0.18
        // and hold.
        const double ms = 1e3 * median(p99s);
        t.check(name, figure, format("%.3f ms (%.4f)", ms, 1e3 * median(medians)),
                format("<= %.1f ms", kStepP99Ms), ms <= kStepP99Ms);
    }
}

} // namespace

// Built on the first call and kept until the program ends, so callers may hold on to the
// reference. The order matches the numbers in the table's budget names, 1 to 7. The descriptions
// repeat the targets as plain text, so a changed constant has to be changed here as well.
const std::vector<Budget>& allBudgets() {
    static const std::vector<Budget> budgets = {
        {"sim-speed", "`sim --autopilot` >= 5000x real time on every level; process start and teardown",
         measureSimSpeed},
        {"scaling", "ten times the objects costs at most 1.5x: sim step and frame with drawing on",
         measureScaling},
        {"render", "<= 150k triangles and 60 draw calls per frame; build <= 50 us; 540x960 frame <= 40 ms",
         measureRender},
        {"first-frame", "first frame of `shot --at 0` within 150 ms of process start", measureFirstFrame},
        {"memory", "`shot` at 1080x1920 within 150 MB resident; the game's heap in sim within 32 MB",
         measureMemory},
        {"allocations", "no allocation in quiet gameplay frames; < 30 per spawned copy", measureAllocations},
        {"frame-time", "logic and physics p99 <= 0.2 ms per frame with drawing on, every level",
         measureFrameTime},
    };
    return budgets;
}

} // namespace hr

// Benchmarks of the shipped levels: a frame in play (logic, physics, tasks, the autopilot's finger), the
// speed of a whole autopilot run against real time, a level load, the renderer's CPU side, and how a
// frame's cost grows with ten times the objects of the largest level.

#include "bench/AllocationCounter.hpp"
#include "bench/LiveRun.hpp"

#include "app/Commands.hpp"
#include "app/Game.hpp"

#include "platform/core/Engine.hpp"
#include "platform/core/Log.hpp"
#include "platform/core/Node.hpp"
#include "platform/core/Scene.hpp"
#include "platform/core/Time.hpp"
#include "platform/render/GlContext.hpp"
#include "platform/render/Renderer.hpp"
#include "platform/render/SceneRenderer.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace hr {
namespace {

// The error text is dropped, since callers look at the list alone. A scene's index in it plus one
// is its level number throughout these benchmarks.
std::vector<std::string> shippedScenes() {
    std::string error;
    return Game::findScenes(Game::defaultAssetDir(), error);
}

// Game time played into a level before its frames are timed (well under way).
constexpr double kWarmSeconds = 8.0;

// Times frames of a level in play; a run that ends is replaced (the old one destroyed first, untimed).
// Every stretch timed must have the character moving, or the benchmark fails: a frozen game is cheap.
void timeFrames(benchmark::State& state, const LiveRunOptions& options) {
    setLogQuiet(true);
    std::unique_ptr<LiveRun> run;
    std::string error;
    if (!LiveRun::replace(run, options, kWarmSeconds, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    RunMark before = run->mark();
    std::uint64_t frames = 0, allocs = 0;
    for (auto _ : state) {
        if (run->finished()) {
            state.PauseTiming();
            error = LiveRun::replaceFinished(run, before, options, kWarmSeconds);
            if (!error.empty()) {
                state.SkipWithError(("timed a frozen game: " + error).c_str());
                return;
            }
            before = run->mark();
            state.ResumeTiming();
        }
        AllocationScope scope;
        run->step();
        allocs += scope.allocations();
        ++frames;
    }
    if (error.empty()) error = LiveRun::stalled(before, run->mark());
    if (!error.empty()) {
        state.SkipWithError(("timed a frozen game: " + error).c_str());
        return;
    }
    state.counters["allocsPerFrame"] =
        frames ? static_cast<double>(allocs) / static_cast<double>(frames) : 0.0;
    state.counters["nodes"] = static_cast<double>(run->engine().scene().liveNodeCount());
    state.counters["objects"] = static_cast<double>(run->objects());
}

void levelFrame(benchmark::State& state, int level) {
    LiveRunOptions options;
    options.level = level;
    timeFrames(state, options);
}

// The level started and standing at its first frame; nullptr with the benchmark skipped when it did not
// start.
std::unique_ptr<LiveRun> startedLevel(benchmark::State& state, int level) {
    LiveRunOptions options;
    options.level = level;
    std::string error;
    std::unique_ptr<LiveRun> run = LiveRun::begin(options, 0.0, error);
    if (!run) state.SkipWithError(error.c_str());
    return run;
}

// A whole autopilot run: building the game, its boot and both scene loads included (the sim summary's wall
// starts at the boot, so this is a little more).
void levelSpeed(benchmark::State& state, int level) {
    setLogQuiet(true);
    double ratio = 0.0, sim = 0.0, wall = 0.0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        const std::unique_ptr<LiveRun> run = startedLevel(state, level);
        if (!run) return;
        const RunMark first = run->mark();
        while (!run->finished())
            run->step();
        wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        sim = run->engine().time().gameTime();
        ratio = sim / wall;
        if (std::string why = LiveRun::stalled(first, run->mark()); !why.empty()) {
            state.SkipWithError(("timed a frozen game: " + why).c_str());
            return;
        }
        if (LiveRun::outcome() != "completed") {
            state.SkipWithError(("the autopilot's run ended " + LiveRun::outcome()).c_str());
            return;
        }
    }
    state.counters["simSeconds"] = sim;
    state.counters["wallSeconds"] = wall;
    state.counters["simOverWall"] = ratio;
}

void levelLoad(benchmark::State& state, int level) {
    setLogQuiet(true);
    const std::unique_ptr<LiveRun> run = startedLevel(state, level);
    if (!run) return;
    std::string error;
    const std::string name = shippedScenes()[static_cast<std::size_t>(level - 1)];
    for (auto _ : state) {
        if (!run->engine().loadSceneNow(name, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
}

void levelRender(benchmark::State& state, int level) {
    setLogQuiet(true);
    std::string error;
    auto context = GlContext::createOffscreen(540, 960, error);
    if (!context) {
        state.SkipWithError(error.c_str());
        return;
    }
    auto renderer = Renderer::create(error);
    if (!renderer) {
        state.SkipWithError(error.c_str());
        return;
    }
    LiveRunOptions options;
    options.level = level;
    options.drawn = true;
    std::unique_ptr<LiveRun> run;
    if (!LiveRun::replace(run, options, kWarmSeconds, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    run->engine().setScreenSize(540, 960);
    run->engine().setDrawing(true);
    SceneRenderer scene(Game::defaultAssetDir());
    RenderStats stats;
    for (auto _ : state)
        stats = scene.render(run->engine(), *renderer, *context);
    state.counters["drawCalls"] = stats.drawCalls;
    state.counters["triangles"] = stats.triangles;
}

// The largest level with its coins, obstacles, walls and hourglasses `copies` times over (the further sets
// far off the path, so the run itself is unchanged).
void scaledFrame(benchmark::State& state, int level, int copies) {
    LiveRunOptions options;
    options.level = level;
    options.copies = copies;
    timeFrames(state, options);
}

// The initializer runs during static initialization, which puts the benchmarks in the library's
// list before its main looks there. The value itself carries nothing.
const int registered = [] {
    const std::vector<std::string> scenes = shippedScenes();
    for (std::size_t i = 0; i < scenes.size(); ++i) {
        const int level = static_cast<int>(i) + 1;
        benchmark::RegisterBenchmark(("BM_LevelFrame/" + scenes[i]).c_str(), levelFrame, level);
        benchmark::RegisterBenchmark(("BM_LevelAutopilotRun/" + scenes[i]).c_str(), levelSpeed, level)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_LevelLoad/" + scenes[i]).c_str(), levelLoad, level)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_LevelRender/" + scenes[i]).c_str(), levelRender, level)
            ->Unit(benchmark::kMillisecond);
    }
    if (!scenes.empty()) {
        // The last scene in the list is taken as the largest; sizes are not compared, so the order
        // of the scenes matters here.
        const int largest = static_cast<int>(scenes.size());
        // Both sizes go through scaledRun(), with the same extra 120 frames, so the number of
        // copies is the one difference between them.
        benchmark::RegisterBenchmark("BM_ScaledLevelFrame/x1", scaledFrame, largest, 1);
        benchmark::RegisterBenchmark("BM_ScaledLevelFrame/x10", scaledFrame, largest, 10);
    }
    return 0;
}();

} // namespace
} // namespace hr

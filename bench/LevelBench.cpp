// Benchmarks of the shipped levels: a frame in play (logic, physics, tasks, the autopilot's finger), the
// speed of a whole autopilot run against real time, a level load, the renderer's CPU side, and how a
// frame's cost grows with ten times the objects of the largest level.

#include "bench/AllocationCounter.hpp"

#include "app/Commands.hpp"
#include "app/Game.hpp"
#include "app/SimRun.hpp"

#include "platform/core/Engine.hpp"
#include "platform/core/Log.hpp"
#include "platform/core/Node.hpp"
#include "platform/motion/PathFollower.hpp"
#include "platform/render/GlContext.hpp"
#include "platform/render/Renderer.hpp"
#include "platform/render/SceneRenderer.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace hr {
namespace {

namespace fs = std::filesystem;

// The error text is dropped, since callers look at the list alone. A scene's index in it plus one
// is its level number throughout these benchmarks.
std::vector<std::string> shippedScenes() {
    std::string error;
    return Game::findScenes(Game::defaultAssetDir(), error);
}

// Options for an autopilot run of one level, numbered from 1. Each level has its own folder under
// the temp directory, and it is deleted on every call, so a run never starts from data an earlier
// one left there.
SimOptions runOptions(int level) {
    SimOptions o;
    o.level = level;
    o.autopilot = true;
    o.seconds = 300.0;
    o.dataDir = fs::temp_directory_path() / ("hr-bench-" + std::to_string(level));
    fs::remove_all(o.dataDir);
    return o;
}

// Plays into the level until the run is well under way (8 s of game time).
std::unique_ptr<SimRun> warmRun(int level) {
    auto run = std::make_unique<SimRun>(runOptions(level));
    if (!run->start()) return nullptr;
    // Two ways out: eight seconds of game time, or a run that ended sooner. A finished run is
    // returned as it is, so callers test finished() before stepping it.
    while (!run->finished() && run->engine().time().gameTime() < 8.0)
        run->step();
    return run;
}

// Times one step() per iteration, on a run already warmed up so that the start of the level is not
// part of the figure.
void levelFrame(benchmark::State& state, int level) {
    setLogQuiet(true);
    auto run = warmRun(level);
    if (!run) {
        state.SkipWithError("the level did not start");
        return;
    }
    std::uint64_t frames = 0, allocs = 0;
    for (auto _ : state) {
        // The benchmark may ask for more frames than a run has. The replacement plays its eight
        // seconds with the timer paused, so they don't count as frame time.
        if (run->finished()) {
            state.PauseTiming();
            run = warmRun(level);
            state.ResumeTiming();
        }
        // Opened after a possible restart, so the allocations of warming up a new run stay out of
        // the count.
        AllocationScope scope;
        run->step();
        allocs += scope.allocations();
        ++frames;
    }
    state.counters["allocsPerFrame"] =
        frames ? static_cast<double>(allocs) / static_cast<double>(frames) : 0.0;
    state.counters["nodes"] = static_cast<double>(run->engine().scene().liveNodeCount());
}

// Plays a whole run per iteration. The benchmark's own time also covers building and starting the
// run, so the stepping is clocked separately for the counters.
void levelSpeed(benchmark::State& state, int level) {
    setLogQuiet(true);
    double ratio = 0.0, sim = 0.0, wall = 0.0;
    for (auto _ : state) {
        SimRun run(runOptions(level));
        if (!run.start()) {
            state.SkipWithError("the level did not start");
            return;
        }
        const auto begin = std::chrono::steady_clock::now();
        while (!run.finished())
            run.step();
        wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        sim = run.engine().time().gameTime();
        // Above 1 the simulation outruns real time: 60 game seconds stepped in 0.5 s give 120.
        // Each iteration overwrites the three values, which suits the single iteration this is
        // registered with.
        ratio = sim / wall;
    }
    state.counters["simSeconds"] = sim;
    state.counters["wallSeconds"] = wall;
    state.counters["simOverWall"] = ratio;
}

// The run is started just to have an engine with the level in it; the loop then loads the same
// scene into that engine again and again.
void levelLoad(benchmark::State& state, int level) {
    setLogQuiet(true);
    SimRun run(runOptions(level));
    if (!run.start()) {
        state.SkipWithError("the level did not start");
        return;
    }
    const std::string name = shippedScenes()[static_cast<std::size_t>(level - 1)];
    for (auto _ : state) {
        std::string error;
        if (!run.engine().loadSceneNow(name, error)) state.SkipWithError(error.c_str());
    }
}

// Draws one still moment of the level: the run is warmed up first and not stepped inside the loop,
// so every iteration renders the same engine state. Locals are destroyed in reverse order, so the
// renderer goes before the context it was created after.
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
    auto run = warmRun(level);
    if (!run) {
        state.SkipWithError("the level did not start");
        return;
    }
    // The same size as the offscreen context above; keep the two in step.
    run->engine().setScreenSize(540, 960);
    run->engine().setDrawing(true);
    SceneRenderer scene(Game::defaultAssetDir());
    RenderStats stats;
    for (auto _ : state)
        stats = scene.render(run->engine(), *renderer, *context);
    state.counters["drawCalls"] = stats.drawCalls;
    state.counters["triangles"] = stats.triangles;
}

// The largest level with every tagged object copied nine more times along the road beside itself.
// The level with `copies` - 1 more sets of its coins, obstacles, walls and hourglasses, each set 2000 units
// further along (far off the path, so the run itself is unchanged), warmed up for 120 frames.
std::unique_ptr<SimRun> scaledRun(int level, int copies, std::size_t& objects) {
    auto run = warmRun(level);
    if (!run) return nullptr;
    Scene& scene = run->engine().scene();
    // Collected in full before the first copy is attached, so copies are never copied themselves.
    // The walk doesn't go below a tagged node, so a tagged child inside one is not listed
    // separately.
    std::vector<Node*> originals;
    std::vector<Node*> stack(scene.roots().begin(), scene.roots().end());
    while (!stack.empty()) {
        Node* n = stack.back();
        stack.pop_back();
        if (n->compareTag("Coin") || n->compareTag("Obstacle") || n->compareTag("Wall") ||
            n->compareTag("Hourglass"))
            originals.push_back(n);
        else
            for (Node* c : n->children())
                stack.push_back(c);
    }
    // Starts at 1 because the originals are the first set: `copies` = 1 adds nothing, and 10 adds
    // nine sets at 2000 to 18000 units.
    for (int k = 1; k < copies; ++k)
        for (Node* n : originals) {
            Node& copy = scene.cloneStaged(*n);
            copy.setLocalPosition(n->worldPosition() +
                                  glm::vec3(0.0f, 0.0f, 2000.0f * static_cast<float>(k)));
            scene.attachStaged(copy);
        }
    for (int i = 0; i < 120 && !run->finished(); ++i)
        run->step();
    // Counts the originals too: 50 of them with `copies` = 10 give 500. Left untouched when the
    // run did not start.
    objects = originals.size() * static_cast<std::size_t>(copies);
    return run;
}

void scaledFrame(benchmark::State& state, int level, int copies) {
    setLogQuiet(true);
    std::size_t objects = 0;
    auto run = scaledRun(level, copies, objects);
    if (!run) {
        state.SkipWithError("the level did not start");
        return;
    }
    for (auto _ : state) {
        if (run->finished()) {
            // Past the end of the run: the same scaled level again, untimed.
            state.PauseTiming();
            // The timer is resumed before the null check, so it is running again on both ways out,
            // the early return included.
            run = scaledRun(level, copies, objects);
            state.ResumeTiming();
            if (!run) {
                state.SkipWithError("the level did not start");
                return;
            }
        }
        run->step();
    }
    state.counters["objects"] = static_cast<double>(objects);
    state.counters["nodes"] = static_cast<double>(run->engine().scene().liveNodeCount());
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

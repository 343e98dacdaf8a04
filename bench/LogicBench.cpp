// The game logic's own measures: a play frame's cost with ten times the objects (headless with the
// autopilot, and with frames drawn, where purely visual motion runs), and the heap allocations of the
// frames of whole autopilot runs, split into frames that spawn or remove nodes and frames that do not.

#include "bench/AllocationCounter.hpp"
#include "bench/LiveRun.hpp"

#include "app/Game.hpp"
#include "app/SimRun.hpp"

#include "platform/core/Engine.hpp"
#include "platform/core/Log.hpp"
#include "platform/core/Node.hpp"
#include "platform/scene/SceneLoader.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace hr {
namespace {

namespace fs = std::filesystem;

int sceneCount() {
    std::string error;
    return static_cast<int>(Game::findScenes(Game::defaultAssetDir(), error).size());
}

// A run of the level 8 s in, with `copies` - 1 more sets of its tagged objects, each set 2000 units further
// along (off the path, so the run itself is the same), 120 frames on: LiveRun plays the first 30 of them.
bool replaceScaledRun(std::unique_ptr<LiveRun>& run, int level, int copies, bool drawn, std::string& error) {
    LiveRunOptions options;
    options.level = level;
    options.drawn = drawn;
    options.copies = copies;
    if (!LiveRun::replace(run, options, 8.0, error)) return false;
    for (int i = 30; i < 120 && !run->finished(); ++i)
        run->step();
    return true;
}

// A run of the level standing at its first frame.
std::unique_ptr<LiveRun> startedRun(int level, std::string& error) {
    LiveRunOptions options;
    options.level = level;
    return LiveRun::begin(options, 0.0, error);
}

void scaledLogicFrame(benchmark::State& state, int copies, bool drawn) {
    setLogQuiet(true);
    const int level = static_cast<int>(sceneCount());
    std::unique_ptr<LiveRun> run;
    std::string error;
    if (!replaceScaledRun(run, level, copies, drawn, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state) {
        if (run->finished()) {
            state.PauseTiming();
            const bool started = replaceScaledRun(run, level, copies, drawn, error);
            state.ResumeTiming();
            if (!started) {
                state.SkipWithError(error.c_str());
                return;
            }
        }
        run->step();
    }
    state.counters["nodes"] = static_cast<double>(run->engine().scene().liveNodeCount());
}

// Allocations per frame over whole runs of every level: the largest count in a frame whose live node
// count did not change (nothing spawned or removed there), and the mean over all frames.
void runAllocations(benchmark::State& state) {
    setLogQuiet(true);
    const int levels = static_cast<int>(sceneCount());
    std::uint64_t steadyFrames = 0, steadyWithAllocations = 0, steadyMax = 0, total = 0, frames = 0;
    for (auto _ : state) {
        for (int level = 1; level <= levels; ++level) {
            std::string error;
            const std::unique_ptr<LiveRun> live = startedRun(level, error);
            if (!live) {
                state.SkipWithError(error.c_str());
                return;
            }
            SimRun& run = live->simRun();
            // The level's own load and first frames are start-up, not play.
            while (!run.finished() && run.engine().time().gameTime() < 1.0)
                run.step();
            while (!run.finished()) {
                const std::size_t before = run.engine().scene().liveNodeCount();
                AllocationScope scope;
                run.step();
                const std::uint64_t n = scope.allocations();
                total += n;
                ++frames;
                if (run.engine().scene().liveNodeCount() == before) {
                    ++steadyFrames;
                    if (n > 0) ++steadyWithAllocations;
                    steadyMax = std::max(steadyMax, n);
                }
            }
        }
    }
    state.counters["steadyFrames"] = static_cast<double>(steadyFrames);
    state.counters["steadyFramesAllocating"] = static_cast<double>(steadyWithAllocations);
    state.counters["steadyMaxAllocs"] = static_cast<double>(steadyMax);
    state.counters["allocsPerFrame"] =
        frames ? static_cast<double>(total) / static_cast<double>(frames) : 0.0;
}

// Allocations of one spawned copy of each shipped template (spawned into a running level, the frame after it
// run, then removed), reported as the largest and the mean over the templates.
void spawnAllocations(benchmark::State& state) {
    setLogQuiet(true);
    std::string error;
    const std::unique_ptr<LiveRun> live = startedRun(sceneCount(), error);
    if (!live) {
        state.SkipWithError(error.c_str());
        return;
    }
    SimRun& run = live->simRun();
    while (!run.finished() && run.engine().time().gameTime() < 2.0)
        run.step();
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Game::defaultAssetDir() / "templates"))
        if (entry.path().extension() == ".json") names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    Scene& scene = run.engine().scene();
    std::uint64_t worst = 0, sum = 0, count = 0;
    std::string worstName;
    for (auto _ : state) {
        for (const std::string& name : names) {
            std::vector<LoadProblem> problems;
            const TemplateRef templ = run.game().loader().templateNamed(scene, name, problems);
            if (!templ) continue;
            // Once untimed, so that first-use costs (a pool's first frame, a first task) do not count.
            for (int round = 0; round < 2; ++round) {
                AllocationScope scope;
                Node* copy = scene.spawn(templ, glm::vec3(0.0f, -50.0f, 0.0f), glm::quat(1, 0, 0, 0));
                const std::uint64_t n = scope.allocations();
                if (copy) scene.destroy(*copy);
                run.step();
                if (round == 0) continue;
                sum += n;
                ++count;
                if (n > worst) {
                    worst = n;
                    worstName = name;
                }
            }
        }
    }
    state.counters["worstPerCopy"] = static_cast<double>(worst);
    state.counters["meanPerCopy"] = count ? static_cast<double>(sum) / static_cast<double>(count) : 0.0;
    state.SetLabel("worst: " + worstName);
}

const int registeredLogic = [] {
    benchmark::RegisterBenchmark("BM_LogicScaledFrame/x1/headless", scaledLogicFrame, 1, false);
    benchmark::RegisterBenchmark("BM_LogicScaledFrame/x10/headless", scaledLogicFrame, 10, false);
    benchmark::RegisterBenchmark("BM_LogicScaledFrame/x1/drawn", scaledLogicFrame, 1, true);
    benchmark::RegisterBenchmark("BM_LogicScaledFrame/x10/drawn", scaledLogicFrame, 10, true);
    benchmark::RegisterBenchmark("BM_LogicSpawnAllocations", spawnAllocations)->Iterations(1);
    benchmark::RegisterBenchmark("BM_LogicRunAllocations", runAllocations)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    return 0;
}();

} // namespace
} // namespace hr

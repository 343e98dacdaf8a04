// What the profiler's markers cost: the same work without markers, with markers while profiling is off (the
// game's every frame: this pair must be within noise) and with profiling on (what a profile or the stats
// readout costs), on a loop shaped like the update walk and on a level's whole frame.

#include "bench/AllocationCounter.hpp"
#include "bench/LiveRun.hpp"

#include "platform/core/Engine.hpp"
#include "platform/core/Log.hpp"
#include "platform/core/ProfileScope.hpp"
#include "platform/core/Profiler.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace hr {
namespace {

// A component's update as the walk sees it: a call it cannot see through, a little arithmetic.
struct Spinner {
    virtual ~Spinner() = default;
    virtual void update() { angle = std::fmod(angle + 0.37f, 6.2831853f); }
    float angle = 0.0f;
};
struct Bobber final : Spinner {
    void update() override { angle = std::sin(angle + 0.11f); }
};

constexpr int kItems = 1000;

std::vector<std::unique_ptr<Spinner>> makeItems() {
    std::vector<std::unique_ptr<Spinner>> items;
    for (int i = 0; i < kItems; ++i)
        items.push_back(i % 3 ? std::make_unique<Spinner>() : std::make_unique<Bobber>());
    return items;
}

enum class Marking { None, Off, On };

// One "frame": every item updated, each inside its own marker (by type, as Scene::runUpdates marks them).
void updateWalk(benchmark::State& state, Marking marking) {
    const auto items = makeItems();
    // Names looked up before the timing, as the registry's type names are.
    std::vector<const char*> names;
    for (const auto& item : items)
        names.push_back(dynamic_cast<Bobber*>(item.get()) ? "Bobber" : "Spinner");
    Profiler profiler;
    if (marking == Marking::On) profiler.start();
    AllocationScope allocations;
    for (auto _ : state) {
        profiler.beginFrame();
        if (marking == Marking::None) {
            for (std::size_t i = 0; i < items.size(); ++i)
                items[i]->update();
        } else {
            const ProfileScope walk(profiler, "update");
            Profiler* const marks = profiler.ifOn(); // as Scene::runUpdates looks
            for (std::size_t i = 0; i < items.size(); ++i) {
                const ProfileScope mark(marks, names[i]);
                items[i]->update();
            }
        }
        profiler.endFrame();
        benchmark::DoNotOptimize(items.front()->angle);
    }
    state.counters["items"] = kItems;
    state.counters["allocsPerFrame"] = benchmark::Counter(static_cast<double>(allocations.allocations()),
                                                          benchmark::Counter::kAvgIterations);
}
BENCHMARK_CAPTURE(updateWalk, none, Marking::None)->Name("BM_ProfileMarkers/none");
BENCHMARK_CAPTURE(updateWalk, off, Marking::Off)->Name("BM_ProfileMarkers/off");
BENCHMARK_CAPTURE(updateWalk, on, Marking::On)->Name("BM_ProfileMarkers/on");

enum class Profiling { Off, Readout, Full };

// A frame of the busiest level in play, with the profiler off, on as the stats readout runs it (the main
// parts only) and on as a profile records it (every slice; the file's writing is left out).
void profiledLevelFrame(benchmark::State& state, Profiling profiling) {
    setLogQuiet(true);
    LiveRunOptions options;
    options.level = 8;
    std::unique_ptr<LiveRun> run;
    std::string error;
    const auto begin = [&] {
        if (!LiveRun::replace(run, options, 8.0, error)) return false;
        if (profiling == Profiling::Readout) run->engine().profiler().start(Profiler::kDefaultCapacity, 2);
        if (profiling == Profiling::Full) run->engine().profiler().start();
        return true;
    };
    if (!begin()) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::uint64_t allocs = 0, frames = 0;
    for (auto _ : state) {
        if (run->finished()) {
            state.PauseTiming();
            if (!begin()) {
                state.SkipWithError(error.c_str());
                return;
            }
            state.ResumeTiming();
        }
        AllocationScope scope;
        run->step();
        allocs += scope.allocations();
        ++frames;
    }
    state.counters["allocsPerFrame"] =
        frames ? static_cast<double>(allocs) / static_cast<double>(frames) : 0.0;
}
BENCHMARK_CAPTURE(profiledLevelFrame, off, Profiling::Off)->Name("BM_ProfiledLevelFrame/off");
BENCHMARK_CAPTURE(profiledLevelFrame, readout, Profiling::Readout)->Name("BM_ProfiledLevelFrame/readout");
BENCHMARK_CAPTURE(profiledLevelFrame, full, Profiling::Full)->Name("BM_ProfiledLevelFrame/full");

} // namespace
} // namespace hr

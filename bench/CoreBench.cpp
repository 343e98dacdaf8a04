// Engine-core benchmarks: a busy frame, task resumption, loading the shipped level, and the steady-frame
// checks whose zero-allocation budget BenchMain enforces (a synthetic field of coins, and gameplay).

#include "bench/AllocationCounter.hpp"
#include "bench/LiveRun.hpp"
#include "bench/SceneChanges.hpp"

#include "app/Game.hpp"
#include "platform/core/Component.hpp"
#include "platform/core/Engine.hpp"
#include "platform/core/Log.hpp"
#include "platform/core/Node.hpp"
#include "platform/core/Scene.hpp"
#include "platform/core/Task.hpp"
#include "platform/core/Time.hpp"
#include "platform/scene/SceneLoader.hpp"

#include <benchmark/benchmark.h>
#include <glm/glm.hpp>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace hr {
namespace {

constexpr double kFrameSeconds = 1.0 / 60.0;
// Long enough for starts, first task steps and every container's growth to settle.
constexpr int kWarmupFrames = 120;
constexpr int kSteadyFrames = 600;
constexpr int kGroups = 10;
constexpr int kRowsPerGroup = 9;
constexpr int kCoinsPerRow = 10;
// One node in this many also carries a blinking beacon driven by a timed task.
constexpr int kBeaconEvery = 50;

using BenchClock = std::chrono::steady_clock;

double secondsSince(BenchClock::time_point start) {
    return std::chrono::duration<double>(BenchClock::now() - start).count();
}

/// Spins and bobs its node like a collectible coin, and tests its world position against a pickup spot
/// the way a pickup would, so every frame walks the transform chain.
struct CoinSpin : Component {
    glm::vec3 axis{0.0f, 1.0f, 0.0f};
    float degreesPerSecond = 180.0f;
    float phase = 0.0f;
    glm::vec3 rest{0.0f};
    bool inReach = false;

    void awake() override { rest = node().localPosition(); }
    void update() override {
        const float dt = time().deltaTime();
        node().rotateLocal(axis, degreesPerSecond * dt);
        phase += 4.0f * dt;
        node().setLocalPosition(rest + glm::vec3(0.0f, 0.05f * std::sin(phase), 0.0f));
        inReach = glm::distance(node().worldPosition(), glm::vec3(0.0f, 0.5f, 3.0f)) < 1.5f;
    }
};

/// Pulses its node's scale from a timed task, like a warning light.
struct Beacon : Component {
    double period = 0.1;
    int flashes = 0;

    void start() override { engine().startTask(*this, blink()); }
    Task blink() {
        for (;;) {
            ++flashes;
            node().setLocalScale(glm::vec3(flashes % 2 == 0 ? 1.0f : 1.25f));
            co_await wait(period);
        }
    }
};

/// Resumes itself after every wait of `seconds`, counting its steps.
struct Waiter : Component {
    std::uint64_t resumes = 0;

    Task loop(double seconds) {
        for (;;) {
            ++resumes;
            co_await wait(seconds);
        }
    }
};

void decorate(Node& node, int index) {
    auto& spin = node.addComponent<CoinSpin>();
    spin.axis = index % 3 == 0 ? glm::vec3(0.0f, 1.0f, 0.0f) : glm::normalize(glm::vec3(0.2f, 1.0f, 0.1f));
    spin.degreesPerSecond = 90.0f + static_cast<float>(index % 7) * 30.0f;
    if (index % kBeaconEvery == 0)
        node.addComponent<Beacon>().period = 0.05 * static_cast<double>(1 + (index / kBeaconEvery) % 5);
}

/// 10 groups x 9 rows x 10 coins: 1,000 nodes three levels deep, every one spinning, 20 with beacons.
void buildCoinField(Scene& scene) {
    int index = 0;
    for (int g = 0; g < kGroups; ++g) {
        Node& group = scene.createNode("Group");
        group.setLocalPosition(glm::vec3(0.0f, 0.0f, 20.0f * static_cast<float>(g)));
        decorate(group, index++);
        for (int r = 0; r < kRowsPerGroup; ++r) {
            Node& row = scene.createNode("Row", &group);
            row.setLocalPosition(glm::vec3(static_cast<float>(r - kRowsPerGroup / 2), 0.0f, 0.0f));
            decorate(row, index++);
            for (int c = 0; c < kCoinsPerRow; ++c) {
                Node& coin = scene.createNode("Coin", &row);
                coin.setLocalPosition(glm::vec3(0.0f, 0.5f, 1.5f * static_cast<float>(c)));
                decorate(coin, index++);
            }
        }
    }
}

GameOptions benchOptions() {
    GameOptions options;
    options.assetDir = Game::defaultAssetDir();
    options.dataDir =
        std::filesystem::temp_directory_path() / ("hr-bench-" + std::to_string(getpid()) + "-core");
    return options;
}

void warmUp(Engine& engine) {
    for (int i = 0; i < kWarmupFrames; ++i)
        engine.frame(kFrameSeconds);
}

/// Runs the benchmark's fixed iterations as steady frames and reports what BenchMain checks:
/// steadyAllocs (total over the frames), steadyFrames and warmupFrames. The stack of the first allocation
/// goes to stderr so a broken budget says where it broke.
void measureSteadyFrames(benchmark::State& state, Engine& engine, const char* label) {
    warmUp(engine);
    std::int64_t frame = 0;
    std::int64_t allocatingFrames = 0;
    std::uint64_t total = 0;
    for (auto _ : state) {
        // One scope per frame keeps the benchmark loop's own bookkeeping out of the count and the trace.
        AllocationScope allocations(allocatingFrames == 0);
        engine.frame(kFrameSeconds);
        if (const std::uint64_t n = allocations.allocations(); n > 0) {
            total += n;
            if (allocatingFrames++ == 0) {
                std::fprintf(
                    stderr,
                    "%s: steady frame %lld made %llu allocations (%llu bytes); the first came from:\n", label,
                    static_cast<long long>(frame), static_cast<unsigned long long>(n),
                    static_cast<unsigned long long>(allocations.bytes()));
                allocations.printTrace(stderr);
            }
        }
        ++frame;
    }
    state.counters["steadyAllocs"] = static_cast<double>(total);
    state.counters["steadyFrames"] = static_cast<double>(frame);
    state.counters["allocatingFrames"] = static_cast<double>(allocatingFrames);
    state.counters["warmupFrames"] = kWarmupFrames;
}

void BM_Frame1000Nodes(benchmark::State& state) {
    Engine engine;
    buildCoinField(engine.scene());
    warmUp(engine);
    AllocationScope allocations;
    for (auto _ : state)
        engine.frame(kFrameSeconds);
    // Read before the counters below allocate their entries.
    const auto allocated = static_cast<double>(allocations.allocations());
    state.counters["nodes"] = static_cast<double>(engine.scene().liveNodeCount());
    state.counters["tasks"] = static_cast<double>(engine.tasks().activeCount());
    state.counters["allocsPerFrame"] = benchmark::Counter(allocated, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Frame1000Nodes);

// What the task benchmarks report: resumes per second, their cost and their allocations.
void reportResumes(benchmark::State& state, std::int64_t tasks, double seconds, std::uint64_t allocations,
                   std::uint64_t resumeCount) {
    const auto resumes = static_cast<double>(resumeCount);
    state.SetItemsProcessed(static_cast<std::int64_t>(resumeCount));
    state.counters["tasks"] = static_cast<double>(tasks);
    state.counters["nsPerResume"] = resumes > 0 ? seconds * 1e9 / resumes : 0.0;
    state.counters["allocsPerResume"] = resumes > 0 ? static_cast<double>(allocations) / resumes : 0.0;
}

// Every task waits 0 s: each of its waits ends within the pass, so each pass over the scheduler resumes
// each task as often as one frame allows (8 times).
void BM_TaskResume(benchmark::State& state) {
    Engine engine;
    Node& node = engine.scene().createNode("Waiters");
    auto& waiter = node.addComponent<Waiter>();
    const auto count = state.range(0);
    for (std::int64_t i = 0; i < count; ++i)
        engine.startTask(waiter, waiter.loop(0.0));
    engine.tasks().resumeDue();
    const std::uint64_t before = waiter.resumes;
    AllocationScope allocations;
    const auto start = BenchClock::now();
    for (auto _ : state)
        engine.tasks().resumeDue();
    reportResumes(state, count, secondsSince(start), allocations.allocations(), waiter.resumes - before);
}
BENCHMARK(BM_TaskResume)->Arg(64)->Arg(1024)->Arg(16384);

// Tiny waits of one to four frames through whole frames: each frame resumes about half of the tasks and
// skips the rest, as a level full of blinking and pacing props does.
void BM_TaskResumeStaggered(benchmark::State& state) {
    Engine engine;
    Node& node = engine.scene().createNode("Waiters");
    auto& waiter = node.addComponent<Waiter>();
    const auto count = state.range(0);
    for (std::int64_t i = 0; i < count; ++i)
        engine.startTask(waiter, waiter.loop(static_cast<double>(1 + i % 4) * kFrameSeconds));
    warmUp(engine);
    const std::uint64_t before = waiter.resumes;
    AllocationScope allocations;
    const auto start = BenchClock::now();
    for (auto _ : state)
        engine.frame(kFrameSeconds);
    reportResumes(state, count, secondsSince(start), allocations.allocations(), waiter.resumes - before);
}
BENCHMARK(BM_TaskResumeStaggered)->Arg(1024)->Arg(16384);

// Staging and committing the shipped first level, replacing the copy loaded before it (as a restart
// does). One frame after each load lets starts run and removals sweep, outside the timing.
void BM_SceneLoad(benchmark::State& state) {
    Game game(benchOptions());
    Scene& scene = game.engine().scene();
    const std::filesystem::path file = game.options().assetDir / "scenes" / "Level0.json";
    std::vector<Node*> roots;
    std::vector<LoadProblem> problems;
    double stageSeconds = 0.0;
    double commitSeconds = 0.0;
    std::uint64_t loadAllocations = 0;
    for (auto _ : state) {
        roots.clear();
        problems.clear();
        AllocationScope allocations;
        const auto start = BenchClock::now();
        if (!game.loader().stage(scene, file, roots, problems)) {
            state.SkipWithError(
                (problems.empty() ? file.string() + ": could not be staged" : problems.front().text())
                    .c_str());
            break;
        }
        const auto staged = BenchClock::now();
        game.loader().commit(scene, roots);
        const double commit = secondsSince(staged);
        const double stage = std::chrono::duration<double>(staged - start).count();
        loadAllocations += allocations.allocations();
        state.SetIterationTime(stage + commit);
        stageSeconds += stage;
        commitSeconds += commit;
        game.engine().frame(kFrameSeconds);
    }
    state.counters["stageMs"] = benchmark::Counter(stageSeconds * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["commitMs"] = benchmark::Counter(commitSeconds * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["nodes"] = static_cast<double>(scene.liveNodeCount());
    state.counters["allocsPerLoad"] =
        benchmark::Counter(static_cast<double>(loadAllocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SceneLoad)->UseManualTime()->Unit(benchmark::kMillisecond);

// The zero-allocation checks (names start with BM_Steady; BenchMain always runs them and fails the run
// when one allocates). Exactly kSteadyFrames iterations, each one frame.
void BM_SteadyFrame1000Nodes(benchmark::State& state) {
    Engine engine;
    buildCoinField(engine.scene());
    measureSteadyFrames(state, engine, "BM_SteadyFrame1000Nodes");
}
BENCHMARK(BM_SteadyFrame1000Nodes)->Iterations(kSteadyFrames);

// Gameplay frames of the first level, the character running and the autopilot steering: every frame that
// spawns and removes nothing is held to zero allocations; frames that do are left to the spawn budget
// (hr_bench --budgets=allocations). A finished run is replaced, untimed, by a new one.
void steadyPlay(benchmark::State& state, bool drawn, const char* label) {
    setLogQuiet(true);
    LiveRunOptions options;
    options.level = 1;
    options.drawn = drawn;
    std::unique_ptr<LiveRun> run;
    std::string error;
    constexpr double kWarmSeconds = 8.0;
    if (!LiveRun::replace(run, options, kWarmSeconds, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    SceneChanges changes;
    changes.reset(run->engine().scene());
    RunMark before = run->mark();
    std::int64_t quiet = 0, allocatingFrames = 0, frame = 0;
    std::uint64_t total = 0;
    for (auto _ : state) {
        if (run->finished()) {
            error = LiveRun::replaceFinished(run, before, options, kWarmSeconds);
            if (!error.empty()) {
                state.SkipWithError(("timed a frozen game: " + error).c_str());
                return;
            }
            changes.reset(run->engine().scene());
            before = run->mark();
        }
        std::uint64_t n = 0;
        {
            AllocationScope allocations(allocatingFrames == 0);
            run->step();
            n = allocations.allocations();
            if (!changes.update(run->engine().scene()).quiet()) continue;
            ++quiet;
            if (n > 0 && allocatingFrames++ == 0) {
                std::fprintf(stderr,
                             "%s: gameplay frame %lld spawned and removed nothing but made %llu allocations "
                             "(%llu bytes); the first came from:\n",
                             label, static_cast<long long>(frame), static_cast<unsigned long long>(n),
                             static_cast<unsigned long long>(allocations.bytes()));
                allocations.printTrace(stderr);
            }
        }
        total += n;
        ++frame;
    }
    if (error.empty() && run) error = LiveRun::stalled(before, run->mark());
    if (!error.empty()) {
        state.SkipWithError(("timed a frozen game: " + error).c_str());
        return;
    }
    state.counters["steadyAllocs"] = static_cast<double>(total);
    state.counters["steadyFrames"] = static_cast<double>(quiet);
    state.counters["allocatingFrames"] = static_cast<double>(allocatingFrames);
    state.counters["warmupFrames"] = kWarmSeconds * 60.0;
}

void BM_SteadyLevelPlay(benchmark::State& state) {
    steadyPlay(state, false, "BM_SteadyLevelPlay");
}
BENCHMARK(BM_SteadyLevelPlay)->Iterations(kSteadyFrames);

void BM_SteadyLevelPlayDrawn(benchmark::State& state) {
    steadyPlay(state, true, "BM_SteadyLevelPlayDrawn");
}
BENCHMARK(BM_SteadyLevelPlayDrawn)->Iterations(kSteadyFrames);

} // namespace
} // namespace hr

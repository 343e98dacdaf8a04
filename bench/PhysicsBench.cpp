#include "app/Game.hpp"
#include "app/SimRun.hpp"
#include "bench/AllocationCounter.hpp"
#include "platform/core/Engine.hpp"
#include "platform/core/Log.hpp"
#include "platform/physics/PhysicsSystem.hpp"
#include "platform/physics/PhysicsWorld.hpp"

#include <benchmark/benchmark.h>

#include <glm/gtc/quaternion.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace hr {
namespace {

// glm's quaternion constructor takes w first, so this is w = 1 with a zero vector part: no
// rotation.
const glm::quat kIdentity{1.f, 0.f, 0.f, 0.f};

// A level-sized world: 400 still colliders along a 200 m track, about a hundred of them triggers, with the
// road, walls, props and pickups a run passes through.
struct Level {
    Level() {
        uint64_t user = 1;
        ColliderShape road{ShapeKind::Box};
        road.size = {6.f, 1.f, 10.f};
        ColliderShape wall{ShapeKind::Box};
        wall.size = {1.f, 3.f, 10.f};
        ColliderShape prop{ShapeKind::Box};
        prop.size = {1.f, 1.5f, 1.f};
        ColliderShape pickup{ShapeKind::Sphere};
        pickup.radius = 0.4f;
        ColliderShape gate{ShapeKind::Box};
        gate.size = {6.f, 3.f, 0.5f};
        for (int segment = 0; segment < 20; ++segment) {
            const float z = static_cast<float>(segment) * 10.f;
            ids.push_back(
                world.addCollider(road, {0.f, -0.5f, z}, kIdentity, glm::vec3(1.f), false, 0, user++));
            ids.push_back(
                world.addCollider(wall, {-3.5f, 1.5f, z}, kIdentity, glm::vec3(1.f), false, 0, user++));
            ids.push_back(
                world.addCollider(wall, {3.5f, 1.5f, z}, kIdentity, glm::vec3(1.f), false, 0, user++));
            for (int i = 0; i < 12; ++i) {
                const float x = static_cast<float>(i % 3 - 1) * 2.f;
                const float pz = z + static_cast<float>(i) * 0.8f - 4.5f;
                world.addCollider(prop, {x, 0.75f, pz}, glm::angleAxis(0.3f * i, glm::vec3(0.f, 1.f, 0.f)),
                                  glm::vec3(1.f), false, i % 6 == 0 ? PhysicsWorld::kIgnoreRaycastLayer : 0,
                                  user++);
            }
            for (int i = 0; i < 4; ++i)
                world.addCollider(pickup,
                                  {static_cast<float>(i % 3 - 1) * 2.f, 1.f, z + static_cast<float>(i) * 2.f},
                                  kIdentity, glm::vec3(1.f), true, 0, user++);
            ids.push_back(
                world.addCollider(gate, {0.f, 1.5f, z + 4.f}, kIdentity, glm::vec3(1.f), true, 0, user++));
        }
        ColliderShape runnerShape{ShapeKind::Capsule};
        runnerShape.radius = 0.4f;
        runnerShape.height = 1.8f;
        runner =
            world.addCollider(runnerShape, {0.f, 0.9f, 50.f}, kIdentity, glm::vec3(1.f), false, 0, user++);
        contacts.reserve(64);
        world.step(0.02f, contacts); // the first step after a load files the colliders for good
        contacts.clear();
    }

    PhysicsWorld world;
    std::vector<PhysicsId> ids; // roads, walls and gates
    PhysicsId runner;
    std::vector<TriggerContact> contacts;
};

// Sight and aim rays from the runner's head across the track, as the camera and enemies cast them.
void BM_Raycast(benchmark::State& state) {
    Level level;
    std::vector<glm::vec3> origins;
    std::vector<glm::vec3> directions;
    // The rays are worked out ahead so that no trigonometry is timed. Origins run from z = 0 to
    // 189, angles from -0.7 to 0.7 radians, and the slight dip lowers a 30 unit ray by about 1.5,
    // from 1.6 to 0.1 high.
    for (int i = 0; i < 64; ++i) {
        origins.push_back({0.f, 1.6f, static_cast<float>(i) * 3.f});
        const float angle = static_cast<float>(i % 8) * 0.2f - 0.7f;
        directions.push_back(glm::normalize(glm::vec3(std::sin(angle), -0.05f, std::cos(angle))));
    }
    size_t i = 0;
    int hits = 0;
    AllocationScope allocations;
    for (auto _ : state) {
        const auto hit = level.world.raycast(origins[i], directions[i], 30.f);
        hits += hit ? 1 : 0;
        benchmark::DoNotOptimize(hit);
        i = (i + 1) % origins.size();
    }
    // Divided by the iterations: 40 hits in 64 casts show as 0.625.
    state.counters["hitRate"] =
        benchmark::Counter(static_cast<double>(hits), benchmark::Counter::kAvgIterations);
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocations.allocations()),
                                                  benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Raycast);

// A step where nothing moves but the runner stands inside a trigger: the per-frame floor of the level.
void BM_PhysicsStep400(benchmark::State& state) {
    Level level;
    // Steps taken before the scope opens, so what the first ones allocate is not counted.
    for (int i = 0; i < 10; ++i)
        level.world.step(0.02f, level.contacts);
    AllocationScope allocations;
    for (auto _ : state) {
        level.contacts.clear();
        level.world.step(0.02f, level.contacts);
        benchmark::DoNotOptimize(level.contacts.data());
    }
    // The contacts of the last step alone, as the list is cleared before each one.
    state.counters["contacts"] = static_cast<double>(level.contacts.size());
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocations.allocations()),
                                                  benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PhysicsStep400)->Unit(benchmark::kMicrosecond);

// The runner moving down the track each step, entering and leaving triggers.
void BM_PhysicsStep400Running(benchmark::State& state) {
    Level level;
    float z = 0.f;
    auto frame = [&] {
        // 0.2 units per 0.02 s step is 10 units a second. Past 195 the runner jumps back to the
        // start, so a lap takes just under 1000 frames.
        z = z > 195.f ? 0.f : z + 0.2f;
        level.world.setColliderTransform(level.runner, {0.f, 0.9f, z}, kIdentity, glm::vec3(1.f));
        level.contacts.clear();
        level.world.step(0.02f, level.contacts);
    };
    for (int i = 0; i < 1000; ++i) // one lap, so the contact buffers have seen their largest step
        frame();
    AllocationScope allocations;
    for (auto _ : state) {
        frame();
        benchmark::DoNotOptimize(level.contacts.data());
    }
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocations.allocations()),
                                                  benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PhysicsStep400Running)->Unit(benchmark::kMicrosecond);

// The engine pushes every collider's transform each frame; most did not change.
void BM_SetColliderTransformUnchanged(benchmark::State& state) {
    Level level;
    // The very transform the Level constructor gave the runner, so even the first call changes
    // nothing.
    for (auto _ : state)
        level.world.setColliderTransform(level.runner, {0.f, 0.9f, 50.f}, kIdentity, glm::vec3(1.f));
}
BENCHMARK(BM_SetColliderTransformUnchanged);

// An empty world made and dropped, as every engine (every sim, shot and soak run) does once.
void BM_WorldCreateAndDrop(benchmark::State& state) {
    for (auto _ : state) {
        PhysicsWorld world;
        benchmark::DoNotOptimize(&world);
    }
}
BENCHMARK(BM_WorldCreateAndDrop)->Unit(benchmark::kMicrosecond);

// A level a few steps into play, as one is when it goes away.
std::unique_ptr<Level> steppedLevel() {
    auto level = std::make_unique<Level>();
    for (int i = 0; i < 5; ++i)
        level->world.step(0.02f, level->contacts);
    return level;
}

// A loaded level going away at once, as at process end: the world and every Bullet object in it.
void BM_WorldTeardown(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto level = steppedLevel();
        state.ResumeTiming();
        level.reset();
    }
}
BENCHMARK(BM_WorldTeardown)->Unit(benchmark::kMicrosecond);

// A level unloaded through its components' hooks, as a level change does: every collider removed one at a
// time while the world lives on.
void BM_RemoveEveryCollider(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto level = steppedLevel();
        state.ResumeTiming();
        for (const PhysicsId id : level->ids)
            level->world.removeCollider(id);
        state.PauseTiming();
        level.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RemoveEveryCollider)->Unit(benchmark::kMicrosecond);

// The first two seconds of play after a level's load, with drawing on: frames that spawn and remove nothing
// should allocate nothing from the first one on (buffers are sized at creation, not grown by early frames).
// Counts the frames that allocated and their allocations; HR_TRACE_FIRST_FRAMES=1 prints where the first
// allocating frame allocated.
void levelFirstFrames(benchmark::State& state, int level) {
    setLogQuiet(true);
    std::uint64_t allocatingFrames = 0;
    std::uint64_t allocations = 0;
    const bool trace = std::getenv("HR_TRACE_FIRST_FRAMES") != nullptr;
    for (auto _ : state) {
        allocatingFrames = 0;
        allocations = 0;
        SimOptions options;
        options.level = level;
        options.autopilot = true;
        options.dataDir =
            std::filesystem::temp_directory_path() / ("hr-bench-first-" + std::to_string(level));
        std::filesystem::remove_all(options.dataDir);
        SimRun run(options, /*drawn=*/true);
        if (!run.start()) {
            state.SkipWithError("the level did not start");
            return;
        }
        run.step(); // the frame that loads the level
        bool traced = false;
        for (int frame = 0; frame < 120 && !run.finished(); ++frame) {
            AllocationScope scope(trace && !traced);
            run.step();
            if (scope.allocations() == 0) continue;
            ++allocatingFrames;
            allocations += scope.allocations();
            if (scope.hasTrace() && !traced) {
                std::fprintf(stderr, "level %d, frame %d after the load:\n", level, frame + 1);
                scope.printTrace(stderr);
                traced = true;
            }
        }
    }
    state.counters["allocatingFrames"] = static_cast<double>(allocatingFrames);
    state.counters["allocations"] = static_cast<double>(allocations);
}
BENCHMARK_CAPTURE(levelFirstFrames, Level0, 1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(levelFirstFrames, Level4, 5)->Unit(benchmark::kMillisecond)->Iterations(1);

// Frames of a whole autopilot run with drawing on (nothing rendered), while fracture pieces are in the
// world: logic and physics of the frames that carry pieces, at the 99th percentile and worst.
void levelPieces(benchmark::State& state, int level) {
    setLogQuiet(true);
    std::vector<double> micros;
    for (auto _ : state) {
        micros.clear();
        SimOptions options;
        options.level = level;
        options.autopilot = true;
        options.dataDir =
            std::filesystem::temp_directory_path() / ("hr-bench-pieces-" + std::to_string(level));
        std::filesystem::remove_all(options.dataDir);
        SimRun run(options, /*drawn=*/true);
        if (!run.start()) {
            state.SkipWithError("the level did not start");
            return;
        }
        while (!run.finished()) {
            const bool pieces = run.engine().physics().bodyCount() > 0;
            const auto begin = std::chrono::steady_clock::now();
            run.step();
            const auto end = std::chrono::steady_clock::now();
            if (pieces || run.engine().physics().bodyCount() > 0)
                micros.push_back(std::chrono::duration<double, std::micro>(end - begin).count());
        }
    }
    std::sort(micros.begin(), micros.end());
    const auto over = std::count_if(micros.begin(), micros.end(), [](double us) { return us > 200.0; });
    state.counters["pieceFrames"] = static_cast<double>(micros.size());
    state.counters["over200us"] = static_cast<double>(over);
    state.counters["p99us"] = micros.empty() ? 0.0 : micros[micros.size() * 99 / 100];
    state.counters["maxus"] = micros.empty() ? 0.0 : micros.back();
}
BENCHMARK_CAPTURE(levelPieces, Level4, 5)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(levelPieces, Level5, 6)->Unit(benchmark::kMillisecond)->Iterations(1);

// The last shipped level, the finale, whatever the count.
const int registeredLast = [] {
    std::string error;
    const std::vector<std::string> scenes = Game::findScenes(Game::defaultAssetDir(), error);
    if (scenes.empty()) return 0;
    const int last = static_cast<int>(scenes.size());
    benchmark::RegisterBenchmark(("levelFirstFrames/" + scenes.back()).c_str(), levelFirstFrames, last)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark(("levelPieces/" + scenes.back()).c_str(), levelPieces, last)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    return 0;
}();

} // namespace
} // namespace hr

// What the renderer is asked to draw over a whole autopilot run of each shipped level: triangles and draw
// calls per frame (max and median), the CPU side's scene walk (SceneRenderer::build) in microseconds, and
// the wall time of whole rendered frames (finished by reading the pixels back) at phone size.

#include "bench/AllocationCounter.hpp"
#include "bench/LiveRun.hpp"

#include "app/Game.hpp"
#include "app/SimRun.hpp"

#include "platform/core/Engine.hpp"
#include "platform/core/Log.hpp"
#include "platform/render/GlContext.hpp"
#include "platform/render/Renderer.hpp"
#include "platform/render/SceneRenderer.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace hr {
namespace {

struct RunShape {
    int width;
    int height;
    int every;     // render one frame in this many
    int timeEvery; // and of those, finish one in this many by reading its pixels back, timed
};

double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void renderRun(benchmark::State& state, int level, RunShape shape) {
    setLogQuiet(true);
    std::string error;
    auto context = GlContext::createOffscreen(shape.width, shape.height, error);
    if (!context) {
        state.SkipWithError(error.c_str());
        return;
    }
    auto renderer = Renderer::create(error);
    if (!renderer) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::vector<double> triangles, drawCalls, buildMicros, frameMillis;
    std::uint64_t steadyAllocations = 0, steadyFrames = 0, walks = 0;
    bool traced = false;
    int drawnFrames = 0;
    for (auto _ : state) {
        LiveRunOptions options;
        options.level = level;
        options.drawn = true;
        const std::unique_ptr<LiveRun> live = LiveRun::begin(options, 0.0, error);
        if (!live) {
            state.SkipWithError(error.c_str());
            return;
        }
        SimRun& run = live->simRun();
        run.engine().setScreenSize(static_cast<float>(shape.width), static_cast<float>(shape.height));
        SceneRenderer scene(Game::defaultAssetDir());
        for (int frame = 0; !run.finished(); ++frame) {
            run.step();
            const bool timed = frame % (shape.every * shape.timeEvery) == 0;
            // Frames drawn but not read back are still queued in a software renderer: finish them first.
            if (timed) benchmark::DoNotOptimize(context->readPixels().data());
            const auto begin = std::chrono::steady_clock::now();
            AllocationScope scope(!traced && frame >= 60);
            scene.build(run.engine(), *renderer);
            const auto built = std::chrono::steady_clock::now();
            const bool drawn = frame % shape.every == 0;
            RenderStats stats;
            if (drawn) stats = renderer->render(*context, scene.frame());
            const std::uint64_t allocations = scope.allocations();
            buildMicros.push_back(std::chrono::duration<double, std::micro>(built - begin).count());
            if (!drawn) continue;
            // The first second and the first few drawn frames fill every list and cache; after them a frame
            // allocates nothing.
            if (frame >= 60 && ++drawnFrames > 10) {
                steadyAllocations += allocations;
                ++steadyFrames;
                if (allocations > 0 && scope.hasTrace() && !traced) {
                    std::fprintf(stderr, "first steady render allocation, frame %d:\n", frame);
                    scope.printTrace(stderr);
                    traced = true;
                }
            }
            if (timed) {
                const std::vector<std::uint8_t> pixels = context->readPixels();
                benchmark::DoNotOptimize(pixels.data());
                frameMillis.push_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin)
                        .count());
            }
            triangles.push_back(stats.triangles);
            walks = scene.sceneWalks();
            drawCalls.push_back(stats.drawCalls);
        }
    }
    state.counters["trianglesMax"] =
        triangles.empty() ? 0.0 : *std::max_element(triangles.begin(), triangles.end());
    state.counters["trianglesMedian"] = median(triangles);
    state.counters["drawCallsMax"] =
        drawCalls.empty() ? 0.0 : *std::max_element(drawCalls.begin(), drawCalls.end());
    state.counters["drawCallsMedian"] = median(drawCalls);
    state.counters["buildUsMedian"] = median(buildMicros);
    state.counters["sceneWalks"] = static_cast<double>(walks);
    state.counters["frames"] = static_cast<double>(buildMicros.size());
    state.counters["buildUsMax"] =
        buildMicros.empty() ? 0.0 : *std::max_element(buildMicros.begin(), buildMicros.end());
    state.counters["frameMsMedian"] = median(frameMillis);
    // A UI picture seen for the first time is loaded then (and allocates): those frames count here too.
    state.counters["steadyAllocs"] = static_cast<double>(steadyAllocations);
    state.counters["steadyRenders"] = static_cast<double>(steadyFrames);
}

const int registered = [] {
    std::string error;
    const std::vector<std::string> scenes = Game::findScenes(Game::defaultAssetDir(), error);
    for (std::size_t i = 0; i < scenes.size(); ++i) {
        const int level = static_cast<int>(i) + 1;
        // At phone size: the coarser far meshes are picked by their size in pixels. Counts come from one
        // frame in three; times from one frame in sixty, with nothing else queued while they run.
        benchmark::RegisterBenchmark(("BM_RenderRun/" + scenes[i]).c_str(), renderRun, level,
                                     RunShape{540, 960, 3, 1000000})
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_RenderRunTimes/" + scenes[i]).c_str(), renderRun, level,
                                     RunShape{540, 960, 60, 1})
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    return 0;
}();

} // namespace
} // namespace hr

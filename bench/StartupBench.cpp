// Start-up pieces: loading the two UI fonts (baked, and from the atlas cache) and writing a frame of the game
// as a PNG, from memory and from the framebuffer, at the phone size shots default to and at a small one.

#include "app/Game.hpp"
#include "app/SimRun.hpp"

#include "platform/core/Log.hpp"
#include "platform/render/Font.hpp"
#include "platform/render/GlContext.hpp"
#include "platform/render/ImageIo.hpp"
#include "platform/render/Renderer.hpp"
#include "platform/render/SceneRenderer.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace hr {
namespace {

const std::string kRegularFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const std::string kBoldFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

std::filesystem::path scratch(const std::string& name) {
    return std::filesystem::temp_directory_path() / ("hr_startup_bench_" + name);
}

void loadFonts(benchmark::State& state, const std::filesystem::path& cacheDir) {
    std::string error;
    for (auto _ : state) {
        auto regular = Font::load(kRegularFont, cacheDir, error);
        auto bold = Font::load(kBoldFont, cacheDir, error);
        if (!regular || !bold) {
            state.SkipWithError(error.c_str());
            break;
        }
        benchmark::DoNotOptimize(regular);
        benchmark::DoNotOptimize(bold);
    }
}

void BM_FontsBaked(benchmark::State& state) {
    loadFonts(state, {});
}
BENCHMARK(BM_FontsBaked)->Unit(benchmark::kMillisecond);

void BM_FontsFromCache(benchmark::State& state) {
    const std::filesystem::path dir = scratch("fonts");
    std::filesystem::remove_all(dir);
    std::string error;
    Font::load(kRegularFont, dir, error); // fills the cache
    Font::load(kBoldFont, dir, error);
    loadFonts(state, dir);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_FontsFromCache)->Unit(benchmark::kMillisecond);

// One drawn frame of level 1 a second in, held in a context of that size.
struct Frame {
    std::unique_ptr<GlContext> context;
    std::vector<std::uint8_t> pixels;
    std::string error;
};

Frame renderFrame(int width, int height) {
    Frame frame;
    setLogQuiet(true);
    frame.context = GlContext::createOffscreen(width, height, frame.error);
    if (!frame.context) return frame;
    std::unique_ptr<Renderer> renderer = Renderer::create(frame.error);
    if (!renderer) {
        frame.context.reset();
        return frame;
    }
    SimOptions options;
    options.level = 1;
    options.autopilot = true;
    options.width = width;
    options.height = height;
    options.dataDir = scratch("data");
    std::filesystem::remove_all(options.dataDir);
    SimRun run(options, /*drawn=*/true);
    if (!run.start()) {
        frame.error = "the run did not start";
        frame.context.reset();
        return frame;
    }
    while (run.realTime() < 1.0)
        run.step();
    {
        SceneRenderer scene(run.game().options().assetDir);
        scene.render(run.engine(), *renderer, *frame.context);
        frame.pixels = frame.context->readPixels();
    }
    renderer.reset();
    std::filesystem::remove_all(options.dataDir);
    return frame;
}

// The frame at the benchmark's width and height (its two arguments); no context, with the benchmark skipped,
// when it could not be drawn.
Frame benchmarkFrame(benchmark::State& state) {
    Frame frame = renderFrame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    if (!frame.context) state.SkipWithError(frame.error.c_str());
    return frame;
}

void BM_WritePng(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const Frame frame = benchmarkFrame(state);
    if (!frame.context) return;
    const std::string path = scratch("frame.png").string();
    std::string error;
    for (auto _ : state)
        if (!writePng(path, frame.pixels, width, height, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
    std::filesystem::remove(path);
}
BENCHMARK(BM_WritePng)->Args({1080, 1920})->Args({270, 480})->Unit(benchmark::kMillisecond);

// Reading the framebuffer back in bands and encoding as it goes, as shot and F12 do.
void BM_WritePngFromFramebuffer(benchmark::State& state) {
    const Frame frame = benchmarkFrame(state);
    if (!frame.context) return;
    const std::string path = scratch("framebuffer.png").string();
    std::string error;
    for (auto _ : state)
        if (!frame.context->writePng(path, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
    std::filesystem::remove(path);
}
BENCHMARK(BM_WritePngFromFramebuffer)->Args({1080, 1920})->Args({270, 480})->Unit(benchmark::kMillisecond);

} // namespace
} // namespace hr

// What `play --record` adds to a frame: the recorder hearing the frame's input and writing its line (to
// /dev/null here, through the same buffered file). Quiet frames, and frames of a drag (a pointer move
// each, the axes fed as a window feeds them); the lengths vary as a window's do, so no two lines join.
#include "app/InputRecorder.hpp"
#include "bench/AllocationCounter.hpp"

#include "platform/core/Engine.hpp"

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <string>

namespace hr {
namespace {

void recordFrames(benchmark::State& state, bool dragging) {
    Engine engine;
    InputRecorder recorder;
    std::string error;
    if (!recorder.open("/dev/null", error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    recorder.begin({1, "", 1, 1080, 1920});
    engine.input().setListener(&recorder);
    std::uint64_t allocations = 0;
    std::int64_t frame = 0;
    for (auto _ : state) {
        const double seconds = 1.0 / (60.0 + static_cast<double>(frame % 7) * 0.37);
        AllocationScope scope;
        engine.input().feedAxis("Horizontal", 0.0f);
        engine.input().feedAxis("Vertical", 0.0f);
        if (dragging)
            engine.input().feedPointerMove(300.0f + static_cast<float>(frame % 500) * 1.25f, 1500.0f);
        recorder.frame(engine, seconds);
        allocations += frame > 100 ? scope.allocations() : 0; // the line buffers grow in the first frames
        ++frame;
    }
    engine.input().setListener(nullptr);
    recorder.close(nlohmann::ordered_json::object());
    state.counters["allocsAfterWarmup"] = static_cast<double>(allocations);
}

void BM_RecordQuietFrame(benchmark::State& state) {
    recordFrames(state, false);
}
BENCHMARK(BM_RecordQuietFrame);

void BM_RecordDragFrame(benchmark::State& state) {
    recordFrames(state, true);
}
BENCHMARK(BM_RecordDragFrame);

} // namespace
} // namespace hr

#include "platform/backend/headless/HeadlessBackend.hpp"
#include "platform/core/Engine.hpp"
#include "tests/support/TimedEvent.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hr {
namespace {

struct Seen {
    int down = -1; // frame the pointer went down in
    int moved = -1;
    int up = -1;
};

// Drives `frames` frames the way the app does and notes the frame each pointer change is seen in.
Seen run(HeadlessBackend& backend, Engine& engine, int frames) {
    Seen seen;
    backend.attach(engine);
    for (int f = 0; f < frames; ++f) {
        backend.pumpEvents(engine);
        engine.frame(backend.frameSeconds());
        backend.present(engine);
        const Input& in = engine.input();
        if (in.pointerDown()) seen.down = f;
        // The position stays after the move, so only its first match counts. Down and up overwrite
        // instead, so a flag still set in a later frame would show as a wrong frame number.
        if (seen.moved < 0 && in.pointerX() == 30.0f) seen.moved = f;
        if (in.pointerUp()) seen.up = f;
    }
    return seen;
}

TEST(HeadlessBackendTest, FeedsEachEventInTheFrameItsTimeFallsInAtEveryRate) {
    struct Case {
        int fps;
        double moveAt; // seconds: a whole number of frames, which summed frame times miss by a rounding
        int moveFrame;
    };
    const Case cases[] = {{60, 0.5, 30}, {30, 0.1, 3}, {24, 0.125, 3}, {120, 1.0, 120}};
    for (const Case& c : cases) {
        SCOPED_TRACE("fps " + std::to_string(c.fps));
        Engine engine;
        HeadlessBackend backend(c.fps, /*drawn=*/false);
        backend.setInput({timedEvent(0.0, InputEvent::Kind::PointerDown, 10.0f, 20.0f),
                          timedEvent(c.moveAt, InputEvent::Kind::PointerMove, 30.0f, 20.0f),
                          timedEvent(c.moveAt, InputEvent::Kind::PointerUp)});
        const Seen seen = run(backend, engine, c.moveFrame + 5);
        EXPECT_EQ(seen.down, 0);
        EXPECT_EQ(seen.moved, c.moveFrame);
        EXPECT_EQ(seen.up, c.moveFrame);
        EXPECT_EQ(backend.frames(), static_cast<std::uint64_t>(c.moveFrame + 5));
        EXPECT_NEAR(backend.realTime(), (c.moveFrame + 5) / static_cast<double>(c.fps), 1e-9);
        EXPECT_FALSE(engine.drawing());
    }
}

TEST(HeadlessBackendTest, SaysWhetherFramesAreDrawnAndWarnsOfAnUnwiredButton) {
    Engine engine;
    HeadlessBackend backend(60, /*drawn=*/true);
    InputEvent press = timedEvent(0.0, InputEvent::Kind::Button);
    press.button = "NoSuchAction";
    backend.setInput({press});
    testing::internal::CaptureStderr();
    run(backend, engine, 2);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(engine.drawing());
    EXPECT_EQ(log, "hourglass-road: warning: no shown button is wired to 'NoSuchAction'\n");
}

TEST(HeadlessBackendTest, RunsGivenFrameTimesWithEventsBoundToTheirFramesThenStops) {
    Engine engine;
    HeadlessBackend backend(60, /*drawn=*/false);
    // Lengths whose sums miss a round number: a frame-bound event is fed in its frame all the same, and a
    // timed one when the summed times reach it.
    const std::vector<double> times{0.1, 0.2, 1.0 / 3.0, 0.1, 0.1};
    backend.setFrameTimes(times);
    InputEvent down = timedEvent(0.3, InputEvent::Kind::PointerDown, 10.0f, 20.0f);
    down.frame = 2;
    InputEvent move =
        timedEvent(0.35, InputEvent::Kind::PointerMove, 30.0f, 20.0f); // frame 3 starts after 0.35
    InputEvent up = timedEvent(0.1 + 0.2 + 1.0 / 3.0 + 0.1, InputEvent::Kind::PointerUp);
    up.frame = 4;
    backend.setInput({down, move, up});
    backend.attach(engine);
    std::vector<double> ran;
    Seen seen;
    for (int f = 0; backend.pumpEvents(engine); ++f) {
        ASSERT_LT(f, 10) << "the run did not stop";
        ran.push_back(backend.frameSeconds());
        engine.frame(ran.back());
        backend.present(engine);
        if (engine.input().pointerDown()) seen.down = f;
        if (seen.moved < 0 && engine.input().pointerX() == 30.0f) seen.moved = f;
        if (engine.input().pointerUp()) seen.up = f;
    }
    EXPECT_EQ(ran, times);
    EXPECT_TRUE(backend.framesUsedUp());
    EXPECT_EQ(backend.realTime(), engine.time().realTime()) << "the same sum of the same numbers";
    EXPECT_EQ(seen.down, 2);
    EXPECT_EQ(seen.moved, 3);
    EXPECT_EQ(seen.up, 4);
}

} // namespace
} // namespace hr

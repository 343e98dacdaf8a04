/*
 * Runs a real Engine with a recorder listening to its input, lets it write to a temporary file,
 * then checks that file both as text and as InputScript reads it back. Input fed between two
 * frames belongs to the frame that runs next, so the tests feed first and call frame() afterwards.
 * closeAndRead() ends the recording before loading it, while the flushing test reads the file with
 * the recorder still open. Times and positions are compared exactly, without a tolerance.
 */
#include "app/InputRecorder.hpp"
#include "app/InputScript.hpp"

#include "tests/support/TestFiles.hpp"

#include "platform/core/Engine.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace hr {
namespace {

namespace fs = std::filesystem;

class InputRecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device seed;
        file = fs::temp_directory_path() / ("hr-recorder-test-" + std::to_string(seed()) + ".json");
        std::string error;
        ASSERT_TRUE(recorder.open(file, error)) << error;
        // The seed is 59 below 2^64: too large for a signed 64-bit integer and not exact as a
        // double, so it survives only if it is written and read as an unsigned integer.
        recorder.begin({3, "Level2", 18446744073709551557ull, 720, 1280});
        // Same size as in the header above, so no Screen event is expected until a test changes
        // the size.
        engine.setScreenSize(720.0f, 1280.0f);
        engine.input().setListener(&recorder);
    }
    void TearDown() override {
        // The input holds a plain pointer to the recorder, so it is taken back before anything is
        // torn down.
        engine.input().setListener(nullptr);
        fs::remove(file);
    }
    // One frame as the play loop runs it: what the backend fed, then the recorder, then the frame.
    void frame(double seconds) {
        recorder.frame(engine, seconds);
        engine.frame(seconds);
    }
    // Ends the recording and loads it again. The recorder adds the frame count to the ending
    // itself. The checks are EXPECTs because a fatal ASSERT cannot be used in a function that
    // returns a value. The 1 by 1 screen given to load() is far too small for positions such as
    // 1279.875, so a clean load also shows that the recorded screen is the one that bounds them.
    InputScript closeAndRead() {
        nlohmann::ordered_json ending;
        ending["outcome"] = "unfinished";
        ending["age"] = 4;
        EXPECT_TRUE(recorder.close(ending));
        InputScript script;
        std::vector<std::string> errors;
        EXPECT_TRUE(InputScript::load(file, 1.0f, 1.0f, script, errors)) << errors.front();
        return script;
    }

    fs::path file;
    // Declared before the engine, so it is destroyed after it and outlives the input that points
    // to it.
    InputRecorder recorder;
    Engine engine;
};

TEST_F(InputRecorderTest, ReadsBackAsTheSameFramesEventsAndRun) {
    // Lengths and positions that no short decimal holds exactly: they must come back bit for bit.
    const std::vector<double> lengths{1.0 / 61.0, 0.1 / 3.0, 1.0 / 24.0, 1e-7, 0.1};
    // These are frames 0 to 4, all without events, so the input fed next lands in frame 5.
    for (const double dt : lengths)
        frame(dt);
    engine.input().feedPointerDown(0.1f * 3.0f, 1279.875f);
    engine.input().feedPointerMove(1.0f / 3.0f, 2.0f / 3.0f);
    engine.input().feedAxis("Horizontal", 0.25f);
    engine.input().feedAxis("Vertical", 0.0f); // unchanged: no event
    engine.input().feedAxis("Sideways", 1.0f); // not an axis the input has
    engine.notifyApplicationPause(true);
    frame(1.0 / 61.0);
    engine.input().feedPointerUp();
    engine.notifyApplicationPause(false);
    engine.setScreenSize(1280.0f, 720.0f);
    frame(1.0 / 61.0);
    // Must leave no trace: the list of wanted events below has only the first press.
    engine.input().feedPointerDown(5.0f, 6.0f); // after the last frame: no frame ran with it

    const InputScript script = closeAndRead();
    ASSERT_TRUE(script.recording);
    EXPECT_EQ(script.recording->level, 3);
    EXPECT_EQ(script.recording->scene, "Level2");
    EXPECT_EQ(script.recording->seed, 18446744073709551557ull);
    EXPECT_EQ(script.recording->width, 720);
    EXPECT_EQ(script.recording->height, 1280);
    EXPECT_FALSE(script.autoStart);
    EXPECT_TRUE(script.warnings.empty());
    ASSERT_TRUE(script.ending);
    EXPECT_EQ(script.ending->frames, 7u);
    EXPECT_EQ(script.ending->age, 4);

    std::vector<double> expected = lengths;
    expected.insert(expected.end(), {1.0 / 61.0, 1.0 / 61.0});
    EXPECT_EQ(script.frameTimes, expected);
    double start = 0.0;
    // Added up one by one from zero, in frame order, because floating-point sums depend on the
    // order and the event times are compared for equality. The result is the start of frame 5;
    // frame 6 starts 1/61 later.
    for (int i = 0; i < 5; ++i)
        start += lengths[static_cast<std::size_t>(i)];
    using Kind = InputEvent::Kind;
    struct Seen {
        Kind kind;
        std::int64_t frame;
        float x, y;
    };
    const std::vector<Seen> want{{Kind::PointerDown, 5, 0.1f * 3.0f, 1279.875f},
                                 {Kind::PointerMove, 5, 1.0f / 3.0f, 2.0f / 3.0f},
                                 {Kind::Axis, 5, 0.0f, 0.0f},
                                 {Kind::AppPause, 5, 0.0f, 0.0f},
                                 {Kind::PointerUp, 6, 0.0f, 0.0f},
                                 {Kind::AppPause, 6, 0.0f, 0.0f},
                                 {Kind::Screen, 6, 1280.0f, 720.0f}};
    ASSERT_EQ(script.events.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("event " + std::to_string(i));
        const InputEvent& e = script.events[i];
        EXPECT_EQ(e.kind, want[i].kind);
        EXPECT_EQ(e.frame, want[i].frame);
        EXPECT_EQ(e.t, e.frame == 5 ? start : start + 1.0 / 61.0);
        // The other kinds have only placeholder zeros in the list; what the axis and pause events
        // carry is checked by index after the loop.
        if (e.kind != Kind::AppPause && e.kind != Kind::Axis && e.kind != Kind::PointerUp) {
            EXPECT_EQ(e.x, want[i].x);
            EXPECT_EQ(e.y, want[i].y);
        }
    }
    EXPECT_EQ(script.events[2].axis, "Horizontal");
    EXPECT_EQ(script.events[2].value, 0.25f);
    EXPECT_TRUE(script.events[3].paused);
    EXPECT_FALSE(script.events[5].paused);
}

// A run of frames is stored as one line with its first index, its length and a count "n". Here 40
// equal frames give f 0 with n 40, the press opens a new line at f 40 with n 3, and the longer
// frame stands alone at f 43 without an "n". The end marker then says 40 + 3 + 1 = 44.
TEST_F(InputRecorderTest, EqualFramesWithoutEventsShareALine) {
    for (int i = 0; i < 40; ++i)
        frame(1.0 / 60.0);
    engine.input().feedPointerDown(10.0f, 20.0f);
    for (int i = 0; i < 3; ++i)
        frame(1.0 / 60.0); // the first carries the press; the next two join its line
    frame(1.0 / 30.0);
    const InputScript script = closeAndRead();
    const std::string text = readFile(file);
    EXPECT_NE(text.find("\n{\"f\": 0, \"dt\": 0.016666666666666666, \"n\": 40},\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("\n{\"f\": 40, \"dt\": 0.016666666666666666, \"n\": 3, \"events\": [{\"t\": "),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\n{\"f\": 43, \"dt\": 0.03333333333333333},\n{\"end\": {\"frames\": 44, "),
              std::string::npos)
        << text;
    EXPECT_EQ(script.frameTimes.size(), 44u);
    ASSERT_EQ(script.events.size(), 1u);
    EXPECT_EQ(script.events[0].frame, 40);
}

// The lengths are binary fractions, so their sums and printed forms are exact. After two frames
// 0.75 seconds are buffered and nothing shows; the third makes 1.125 and all three are written.
// The fourth adds only 0.125, so it is the pause that brings it to the disk, with no further frame
// needed.
TEST_F(InputRecorderTest, APauseAndEachSecondOfPlayReachTheDisk) {
    const auto onDisk = [&] { return readFile(file); };
    frame(0.5);
    frame(0.25);
    EXPECT_EQ(onDisk().find("{\"f\": 0"), std::string::npos) << "buffered while under a second";
    frame(0.375);
    EXPECT_NE(onDisk().find("{\"f\": 2, \"dt\": 0.375},\n"), std::string::npos) << "flushed after a second";
    frame(0.125);
    engine.notifyApplicationPause(true);
    const std::string paused = onDisk();
    EXPECT_NE(paused.find("{\"f\": 3, \"dt\": 0.125},\n"), std::string::npos)
        << "flushed on pause: " << paused;
    // What is on the disk now is a recording cut off: it replays the four frames.
    InputScript script;
    // The recorder was never closed, so there is no end marker; the text must still parse, with a
    // warning instead of an error.
    std::vector<std::string> errors;
    ASSERT_TRUE(InputScript::parse(paused, "cut.json", 1.0f, 1.0f, script, errors)) << errors.front();
    EXPECT_EQ(script.frameTimes, (std::vector<double>{0.5, 0.25, 0.375, 0.125}));
    ASSERT_EQ(script.warnings.size(), 1u);
    EXPECT_EQ(script.warnings[0], "cut.json: the recording ends without its end marker (it was cut off); "
                                  "replaying the 4 frames it holds");
}

} // namespace
} // namespace hr

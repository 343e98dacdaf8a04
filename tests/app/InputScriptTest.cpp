/*
 * Feeds small JSON texts to InputScript and checks what it refuses, what it repairs and how it
 * lays out frames and events. A text is either a plain script, whose events are fed by time, or a
 * recording, which needs a version and frames and normally closes with an end marker. Damage is
 * refused with one error that names the place, except that a recording cut off at its tail is read
 * up to its last whole frame line with a warning. The last test loads the corpus files from disk
 * and compares their event counts.
 */
#include "app/InputScript.hpp"

#include "tests/support/CaseName.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace hr {
namespace {

namespace fs = std::filesystem;

// A recording as the recorder lays it out, around the frame lines given.
std::string recording(const std::string& frames,
                      const std::string& end = "{\"end\": {\"frames\": 3}}\n]}\n") {
    return "{\"recording\": {\"version\": 1, \"level\": 2, \"scene\": \"\", \"seed\": 7, \"screen\": [540, "
           "960]},\n"
           "\"autoStart\": false,\n\"frames\": [\n" +
           frames + end;
}

// Two lines but three frames, because the second stands for frames 1 and 2. The press is at 0.5,
// where frame 1 starts.
const std::string kThreeFrames = "{\"f\": 0, \"dt\": 0.5},\n"
                                 "{\"f\": 1, \"dt\": 0.25, \"n\": 2, \"events\": [{\"t\": 0.5, \"pointer\": "
                                 "\"down\", \"x\": 700, \"y\": 10}]},\n";

struct Refused {
    std::string name;
    std::string text;
    std::string error; // how the one line expected starts, after "s.json: "
};

// Found by GoogleTest through the argument's type; failure messages then show the case name
// instead of the whole struct.
void PrintTo(const Refused& c, std::ostream* os) {
    *os << c.name;
}

class RefusedScript : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedScript, SaysWhatIsWrongAndWhere) {
    InputScript script;
    std::vector<std::string> errors;
    EXPECT_FALSE(InputScript::parse(GetParam().text, "s.json", 1080.0f, 1920.0f, script, errors));
    // Exactly one error, so one fault must not set off a string of follow-up messages. The message
    // guards against an empty list, which has no first element to print.
    ASSERT_EQ(errors.size(), 1u) << (errors.empty() ? "" : errors[0] + "\n" + errors.back());
    // The 8 is the length of "s.json: ". Only the start is compared, so a case can leave out the
    // tail of a long message.
    EXPECT_EQ(errors[0].substr(0, 8 + GetParam().error.size()), "s.json: " + GetParam().error) << errors[0];
}

INSTANTIATE_TEST_SUITE_P(
    InputScript, RefusedScript,
    ::testing::Values(
        Refused{"FrameIndexOffCount",
                recording("{\"f\": 0, \"dt\": 0.5, \"n\": 2},\n{\"f\": 1, \"dt\": 0.5},\n"),
                "/frames/1/f: expected the frame's index, 2 here (the frames before it add up to that)"},
        Refused{"NegativeFrameTime", recording("{\"dt\": -0.1},\n{\"dt\": 0.1, \"n\": 2},\n"),
                "/frames/0/dt: expected the frame's real seconds (a number from 0 to 60)"},
        Refused{"FrameWithoutTime", recording("{\"f\": 0},\n{\"dt\": 0.1, \"n\": 2},\n"),
                "/frames/0: a frame needs \"dt\""},
        Refused{"EndSaysOtherwise", recording(kThreeFrames, "{\"end\": {\"frames\": 4}}\n]}\n"),
                "/frames/2/end/frames: the recording says 4 frames but holds 3"},
        Refused{"EndNotLast", "{\"frames\": [{\"end\": {\"frames\": 0}}, {\"dt\": 0.1}]}",
                "/frames/0: the end marker must be the last entry of \"frames\""},
        Refused{"NoFrames", "{\"frames\": []}", "/frames: no frames to run"},
        Refused{"RecordingWithoutVersion",
                "{\"recording\": {\"level\": 2}, \"frames\": [{\"dt\": 0.1}, {\"end\": {\"frames\": 1}}]}",
                "/recording: a recording needs its \"version\""},
        Refused{"RecordingOfALaterVersion",
                "{\"recording\": {\"version\": 2}, \"frames\": [{\"dt\": 0.1}, {\"end\": {\"frames\": 1}}]}",
                "/recording/version: this build reads recordings of version 1"},
        Refused{"RecordingWithoutFrames", "{\"recording\": {\"version\": 1}, \"events\": []}",
                "/: a recording needs its \"frames\""},
        Refused{"LevelZero",
                "{\"recording\": {\"version\": 1, \"level\": 0}, \"frames\": [{\"dt\": 0.1}, {\"end\": "
                "{\"frames\": "
                "1}}]}",
                "/recording/level: expected the level played (a whole number from 1)"},
        // Positions are bounded by the recorded screen (540 wide here), not the one the command line gives.
        Refused{"PositionOffTheRecordedScreen",
                recording("{\"dt\": 0.1, \"n\": 3, \"events\": [{\"pointer\": \"down\", \"x\": 1200}]},\n"),
                "/frames/0/events/0/x: expected a screen position in pixels"},
        Refused{"AxisValueOutOfRange", "{\"events\": [{\"t\": 1, \"axis\": \"Horizontal\", \"value\": 2}]}",
                "/events/0/value: expected an axis value from -1 to 1"},
        Refused{"AxisWithoutValue", "{\"events\": [{\"t\": 1, \"axis\": \"Vertical\"}]}",
                "/events/0: an axis event, and only an axis event, has \"value\""},
        // A whole line in the middle that does not read is damage: nothing is guessed.
        Refused{"DamagedLineInTheMiddle",
                recording("{\"f\": 0, \"dt\": 0.5},\n{\"f\": 1, \"dt\": 0.2\n{\"f\": 2, \"dt\": 0.5},\n", ""),
                "/: malformed JSON: [json.exception.parse_error.101] parse error at line 6, column 1"},
        Refused{"CutInTheHeader", recording("", "").substr(0, 40),
                "/: malformed JSON: [json.exception.parse_error.101] parse error at line 1, column 41: "}),
    CaseName());

TEST(InputScript, ARecordingCutOffAnywhereInItsFramesReadsTheWholeLinesWithOneWarning) {
    const std::string whole = recording(kThreeFrames);
    const std::size_t list = whole.find("[\n") + 2;
    const std::size_t secondLine = whole.find('\n', list) + 1;
    struct Case {
        std::size_t cut;
        std::size_t frames;
    };
    // The cuts close in on the end of the first frame line, which finishes with a brace, a comma
    // and a newline. Cutting at secondLine - 3 loses the brace, so no frame is whole; at
    // secondLine - 2 only the comma and newline are gone and the frame counts. A cut 30 characters
    // into the second line drops that line with both its frames, and a cut just before the end
    // marker keeps all three.
    const Case cases[] = {
        {list, 0},           {list + 5, 0},   {secondLine - 3, 0},  {secondLine - 2, 1},
        {secondLine - 1, 1}, {secondLine, 1}, {secondLine + 30, 1}, {whole.find("{\"end\""), 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE("cut at " + std::to_string(c.cut));
        InputScript script;
        std::vector<std::string> errors;
        const bool read =
            InputScript::parse(whole.substr(0, c.cut), "s.json", 1080.0f, 1920.0f, script, errors);
        // With no whole frame there is nothing to replay, so the parse must fail.
        if (c.frames == 0) {
            EXPECT_FALSE(read) << "a recording without frames";
            continue;
        }
        ASSERT_TRUE(read) << errors.front();
        EXPECT_EQ(script.frameTimes.size(), c.frames);
        ASSERT_EQ(script.warnings.size(), 1u);
        EXPECT_NE(script.warnings[0].find("(it was cut off); replaying the " + std::to_string(c.frames) +
                                          " frames"),
                  std::string::npos)
            << script.warnings[0];
    }
    // Only the closing bracket missing: the end marker is there, the recording is whole.
    InputScript script;
    std::vector<std::string> errors;
    // Drops the last three characters, a bracket, a brace and a newline, and leaves the end
    // marker's line intact.
    ASSERT_TRUE(
        InputScript::parse(whole.substr(0, whole.size() - 3), "s.json", 1080.0f, 1920.0f, script, errors));
    EXPECT_TRUE(script.warnings.empty());
    EXPECT_TRUE(script.ending);
}

TEST(InputScript, FramesExpandTheirRunsAndBindTheirEventsToTheirStart) {
    InputScript script;
    std::vector<std::string> errors;
    // Timed events may stand beside frames: they are fed when the frames' times reach theirs.
    const std::string text =
        "{\"events\": [{\"t\": 0.6, \"button\": \"PauseGame\"}], \"frames\": [{\"dt\": 0.5}, "
        "{\"dt\": 0.25, \"n\": 2, \"events\": [{\"pointer\": \"move\", \"x\": 3}]}]}";
    ASSERT_TRUE(InputScript::parse(text, "s.json", 1080.0f, 1920.0f, script, errors)) << errors.front();
    EXPECT_EQ(script.frameTimes, (std::vector<double>{0.5, 0.25, 0.25}));
    EXPECT_TRUE(script.autoStart) << "not a recording: the script's own choice, true unless it says";
    EXPECT_FALSE(script.recording);
    EXPECT_TRUE(script.warnings.empty()) << "only a recording has an end to miss";
    ASSERT_EQ(script.events.size(), 2u);
    EXPECT_EQ(script.events[0].frame, 1);
    EXPECT_EQ(script.events[0].t, 0.5);
    EXPECT_EQ(script.events[0].y, 960.0f) << "a missing y is the middle of the screen";
    EXPECT_EQ(script.events[1].frame, -1);
    EXPECT_EQ(script.events[1].t, 0.6);
}

TEST(InputScript, EveryScriptOfTheFuzzCorpusReadsAsBeforeAndItsRecordingsToo) {
    const fs::path dir = fs::path(HR_SOURCE_DIR) / "fuzz" / "corpus" / "input";
    struct Case {
        const char* file;
        bool read;
        std::size_t events;
    };
    // Event counts of the files as they are in the corpus: editing one of them means updating its
    // row. A file that is refused must leave no events behind.
    const Case cases[] = {{"bad.json", false, 0},         {"empty.json", true, 0},
                          {"pause-resume.json", true, 6}, {"swipe.json", true, 4},
                          {"tap-to-start.json", true, 4}, {"unsorted.json", true, 4},
                          {"recording.json", true, 6},    {"recording-cut.json", true, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        InputScript script;
        std::vector<std::string> errors;
        ASSERT_EQ(InputScript::load(dir / c.file, 1080.0f, 1920.0f, script, errors), c.read);
        EXPECT_EQ(script.events.size(), c.events);
        // Events of a recording are bound to frames, so the checks below hold only for plain
        // scripts.
        if (script.recording) continue;
        EXPECT_TRUE(script.frameTimes.empty());
        for (const InputEvent& e : script.events)
            EXPECT_EQ(e.frame, -1) << "fed by time";
    }
}

} // namespace
} // namespace hr

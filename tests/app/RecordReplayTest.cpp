/*
 * Takes recordings from the play loop to the sim command and compares both ends. For each test and
 * session, SetUp plays afresh in this process through playOn and keeps the recording's text, the
 * trace rows and the closing entry. The tests then hand the recording, whole or cut, to replay(),
 * which runs the program separately and returns its summary, trace and log for comparison. A test
 * outside the fixture covers recordings that cannot be written.
 */
#include "app/PlayCommand.hpp"

#include "tests/support/CaseName.hpp"
#include "tests/support/RunCommand.hpp"
#include "tests/support/TestFiles.hpp"
#include "tests/support/TimedEvent.hpp"

#include "platform/backend/headless/HeadlessBackend.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

// A session played through the play loop on the headless backend, with a finger's worth of pointer events at
// an irregular frame rate, recorded; then `sim --input` on the recording, which must be the same run: the
// same summary as the session ended with, and the same trace row for row. A recording cut off part way
// still replays, up to where it stops.

namespace hr {
namespace {

namespace fs = std::filesystem;

// Pointer positions are computed from this size and SetUp gives playOn the same one, so the two
// must change together.
constexpr float kWidth = 1080.0f;
constexpr float kHeight = 1920.0f;

// A tap on the start screen, then drags from the middle of the screen to `xs` in turn, one every second.
std::vector<InputEvent> tapThenDrag(const std::vector<float>& xs) {
    std::vector<InputEvent> events{
        timedEvent(0.25, InputEvent::Kind::PointerDown, kWidth / 2, kHeight * 0.75f),
        timedEvent(0.3, InputEvent::Kind::PointerUp)};
    // The first drag begins well after the tap's release at 0.3 s.
    double t = 1.0;
    for (const float x : xs) {
        events.push_back(timedEvent(t, InputEvent::Kind::PointerDown, kWidth / 2, kHeight * 0.75f));
        // Six even steps to the target. For x = 300 the offset from the middle, 540, is -240, so
        // the moves go to 500, 460 and so on down to 300, while y creeps from 1441 to 1446.
        for (int step = 1; step <= 6; ++step)
            events.push_back(timedEvent(t + 0.03 * step, InputEvent::Kind::PointerMove,
                                        kWidth / 2 + (x - kWidth / 2) * static_cast<float>(step) / 6.0f,
                                        kHeight * 0.75f + static_cast<float>(step)));
        events.push_back(timedEvent(t + 0.25, InputEvent::Kind::PointerUp));
        // A drag is released 0.25 s after it starts, so with a second between starts two never
        // overlap.
        t += 1.0;
    }
    return events;
}

// Frames of 1/120 to 1/24 s, each drawn at random, covering `seconds`.
std::vector<double> irregularFrames(double seconds, unsigned seed) {
    std::mt19937 random(seed);
    // The rate is drawn evenly, not the duration: 24 gives a frame of about 0.042 s, 120 one of
    // about 0.008 s.
    std::uniform_real_distribution<double> rate(24.0, 120.0);
    std::vector<double> frames;
    // The last frame may run past `seconds`, by less than its own length. Zero seconds gives no
    // frames.
    for (double t = 0.0; t < seconds;) {
        frames.push_back(1.0 / rate(random));
        t += frames.back();
    }
    return frames;
}

// `events` is a function, so the list is built when SetUp asks for it. `outcome` is the ending the
// session is planned to reach, checked before its replay is trusted as a comparison.
struct Session {
    std::string name;
    int level;
    std::function<std::vector<InputEvent>()> events;
    double seconds;
    std::string outcome;
};

// GoogleTest finds this by argument type and prints the name in place of the object's raw bytes.
void PrintTo(const Session& s, std::ostream* os) {
    *os << s.name;
}

// Text after the last newline is left out: "a\nb" gives only "a". The cut-off test relies on this
// to skip a half-written line.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    for (std::size_t eol; (eol = text.find('\n', at)) != std::string::npos; at = eol + 1)
        out.push_back(text.substr(at, eol - at));
    return out;
}

struct Replay {
    int exitCode = -1;
    nlohmann::json summary;
    std::vector<std::string> trace;
    std::string log;
};

// Plays a recording with the same fixture assets as SetUp used. Standard error goes to a file of
// its own, which keeps the summary on standard output parseable and the log searchable.
Replay replay(const fs::path& dir, const fs::path& recording, const std::string& extra = "") {
    const fs::path trace = dir / "replay.jsonl";
    const fs::path log = dir / "replay.log";
    const CommandRun run = runCommand(
        "HOURGLASS_ASSETS=" + quoted(std::string(HR_FIXTURES) + "/sim") + " " + quoted(HR_BINARY) +
        " sim --input " + quoted(recording.string()) + " --trace " + quoted(trace.string()) + " --data-dir " +
        quoted((dir / "replay-data").string()) + " " + extra + " 2>" + quoted(log.string()));
    Replay r;
    r.exitCode = run.exitCode;
    r.summary = nlohmann::json::parse(run.output, nullptr, false);
    r.trace = lines(readFile(trace));
    r.log = readFile(log);
    // One test replays twice in the same folder, so stored data must not reach the second run.
    fs::remove_all(dir / "replay-data");
    return r;
}

class RecordReplay : public ::testing::TestWithParam<Session> {
protected:
    void SetUp() override {
        std::random_device seed;
        dir = fs::temp_directory_path() / ("hr-record-test-" + std::to_string(seed()));
        fs::create_directories(dir);
        const Session& s = GetParam();
        HeadlessBackend backend(60, /*drawn=*/true); // a window draws: replays must not depend on it
        backend.setFrameTimes(irregularFrames(s.seconds, 7));
        backend.setInput(s.events());
        PlayOptions options;
        options.level = s.level;
        // replay() passes no seed by default, so the run can match only if the recording carries
        // this one.
        options.seed = 4242;
        options.dataDir = dir / "play-data";
        options.record = dir / "session.json";
        options.trace = dir / "play.jsonl";
        // A fatal failure in SetUp skips the test body, but TearDown still runs and removes the
        // folder.
        ASSERT_EQ(playOn(backend, options, fs::path(HR_FIXTURES) / "sim", static_cast<int>(kWidth),
                         static_cast<int>(kHeight)),
                  0);
        recording = readFile(options.record);
        playTrace = lines(readFile(options.trace));
        const nlohmann::json doc = nlohmann::json::parse(recording, nullptr, false);
        ASSERT_TRUE(doc.is_object()) << "a closed recording is one JSON document";
        // The closing entry sits in the same list as the frames and serves as the expected summary
        // in the tests.
        ending = doc["frames"].back()["end"];
        ASSERT_TRUE(ending.is_object()) << "the last entry of frames says how the session ended";
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path dir;
    std::string recording;
    std::vector<std::string> playTrace;
    nlohmann::json ending;
};

TEST_P(RecordReplay, SimReplaysTheSessionToTheSameRun) {
    const Session& s = GetParam();
    // Without this, a session that ended early for some other reason could still replay faithfully
    // and pass.
    EXPECT_EQ(ending["outcome"], s.outcome) << "the session itself went as planned";
    const Replay r = replay(dir, dir / "session.json");
    ASSERT_EQ(r.exitCode, 0) << r.log;
    ASSERT_TRUE(r.summary.is_object());
    for (const char* key : {"scene", "level", "outcome", "age", "form", "frames", "simSeconds",
                            "coinsCollected", "obstaclesBroken", "storedLevel"})
        EXPECT_EQ(r.summary[key], ending[key]) << key;
    EXPECT_EQ(r.log.find("ended otherwise"), std::string::npos) << r.log;
    // Equal sizes are required first, which keeps the index below within both lists.
    ASSERT_EQ(r.trace.size(), playTrace.size());
    for (std::size_t i = 0; i < r.trace.size(); ++i)
        ASSERT_EQ(r.trace[i], playTrace[i]) << "trace row " << i;
}

TEST_P(RecordReplay, ACutOffRecordingReplaysUpToWhereItStops) {
    // Cut mid-line (the process killed while a line was half written) and right after a whole line.
    const std::size_t list = recording.find("\"frames\": [\n") + 12;
    // The search starts halfway through the frame list, whose first entry is 12 characters after
    // the start of the key text. If the next newline is at byte 730, the cut falls at 725 and the
    // line loses its end.
    const std::size_t midLine = recording.find('\n', list + (recording.size() - list) / 2) - 5;
    // Starts a third of the way in and cuts one past the newline, so the last kept line is
    // complete.
    const std::size_t atLineEnd = recording.find('\n', list + (recording.size() - list) / 3) + 1;
    for (const std::size_t cut : {midLine, atLineEnd}) {
        SCOPED_TRACE("cut at byte " + std::to_string(cut));
        const std::string kept = recording.substr(0, cut);
        // The temporary stream closes at the end of this statement, so the file is fully written
        // before the replay opens it.
        std::ofstream(dir / "cut.json", std::ios::binary) << kept;
        std::uint64_t frames = 0;
        for (const std::string& line : lines(kept.substr(list))) {
            // Each entry line ends in a comma, which must go before the line can be parsed alone.
            const nlohmann::json frame = nlohmann::json::parse(line.substr(0, line.size() - 1));
            // An entry may stand for several frames: one with "n" of 3 followed by one without "n"
            // makes 4.
            frames += frame.value("n", 1u);
        }
        const Replay r = replay(dir, dir / "cut.json");
        ASSERT_EQ(r.exitCode, 0) << r.log;
        EXPECT_EQ(r.summary["frames"], frames);
        EXPECT_NE(r.log.find("ends without its end marker (it was cut off); replaying the"),
                  std::string::npos)
            << r.log;
        // One trace row per kept frame, and those rows must be the opening rows of the full
        // session's trace.
        ASSERT_EQ(r.trace.size(), frames);
        for (std::size_t i = 0; i < r.trace.size(); ++i)
            ASSERT_EQ(r.trace[i], playTrace[i]) << "trace row " << i;
    }
}

TEST_P(RecordReplay, TheRecordingWinsOverTheCommandLineAndSaysSo) {
    // Every value here differs from the session's: levels 1 and 3 are played, with seed 4242 at
    // 1080x1920. An option that took effect would therefore show.
    const Replay r = replay(dir, dir / "session.json", "--fps 30 --seed 9 --level 2 --size 540x960");
    ASSERT_EQ(r.exitCode, 0) << r.log;
    EXPECT_EQ(r.summary["frames"], ending["frames"]);
    EXPECT_EQ(r.summary["age"], ending["age"]);
    // The ignored options are listed in the message's own order, not in the order they were given.
    EXPECT_NE(
        r.log.find("is a recording: its own level, scene, seed, screen size and frame times replay the run; "
                   "ignoring --level 2, --seed 9, --size 540x960, --fps 30"),
        std::string::npos)
        << r.log;
    EXPECT_EQ(r.trace, playTrace);
}

// A recording that cannot be written is said once, in one line; a full disk does not stop the session, but
// the exit code tells.
TEST(RecordReplayFile, ARecordingThatCannotBeWrittenIsOneErrorLine) {
    struct Case {
        std::string file;
        std::string says;
    };
    // The two paths fail at different moments on Linux: /dev/full opens but refuses writes, while
    // /proc refuses to create the file at all.
    const Case cases[] = {
        {"/dev/full",
         "hourglass-road: error: recording /dev/full: No space left on device (the game goes on; the "
         "recording stops here)\n"},
        {"/proc/hr-no-such-file.json",
         "hourglass-road: error: /proc/hr-no-such-file.json: cannot write the recording (No such file or "
         "directory)\n"},
    };
    std::random_device seed;
    const fs::path dir = fs::temp_directory_path() / ("hr-record-file-" + std::to_string(seed()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        HeadlessBackend backend(60, /*drawn=*/false);
        backend.setFrameTimes(std::vector<double>(200, 1.0 / 60.0));
        PlayOptions options;
        options.level = 1;
        options.dataDir = dir;
        options.record = c.file;
        // Capturing starts just before the run and must be ended by GetCapturedStderr before the
        // next case can start its own.
        testing::internal::CaptureStderr();
        const int code = playOn(backend, options, fs::path(HR_FIXTURES) / "sim", 1080, 1920);
        std::string log = testing::internal::GetCapturedStderr();
        // Warnings (the fixtures have no analytics key) are not what is looked at.
        std::string errors;
        // Puts back the newline that lines() removes, so the comparison below checks the number of
        // error lines as well as their words.
        for (const std::string& line : lines(log))
            if (line.find("error: ") != std::string::npos) errors += line + "\n";
        EXPECT_EQ(code, 1);
        EXPECT_EQ(errors, c.says) << log;
    }
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Sessions, RecordReplay,
                         ::testing::Values(Session{"DragsToTheChest", 1,
                                                   [] {
                                                       // Targets below 540 lie left of the middle and those
                                                       // above lie right. The last one is the middle
                                                       // itself, so that drag moves only in y.
                                                       return tapThenDrag({300.0f, 800.0f, 100.0f, 540.0f});
                                                   },
                                                   16.0, "completed"},
                                           Session{"PausedByTheSystem", 1,
                                                   [] {
                                                       std::vector<InputEvent> events = tapThenDrag({900.0f});
                                                       // The pause comes at 3 s, long after the only drag
                                                       // was released at 1.25 s, and the frames go on to
                                                       // about 6 s. The run is cut short without a win or a
                                                       // loss.
                                                       InputEvent pause =
                                                           timedEvent(3.0, InputEvent::Kind::AppPause);
                                                       pause.paused = true;
                                                       events.push_back(pause);
                                                       return events;
                                                   },
                                                   6.0, "unfinished"},
                                           Session{"RunsIntoTooBigAnObstacle", 3,
                                                   [] {
                                                       // Two drags, starting at 1 s and 2 s, first left and
                                                       // then right; after 2.25 s there is no more input.
                                                       return tapThenDrag({200.0f, 880.0f});
                                                   },
                                                   14.0, "game_over"}),
                         CaseName());

} // namespace
} // namespace hr

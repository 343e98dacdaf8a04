/*
 * Runs the game with profiling switched on and checks the trace-event JSON it leaves behind. Three
 * tests start the HR_BINARY program through a shell by way of runProfiled, the play test calls
 * playOn in this process on a headless backend, and the last starts the program with a path it
 * cannot write. A written profile goes through readTraceEvents, which checks each event and
 * reduces the document to slices and counter sample counts; namesInFrames then places slices in
 * frames by time alone.
 */
#include "app/PlayCommand.hpp"
#include "platform/backend/headless/HeadlessBackend.hpp"
#include "tests/support/RunCommand.hpp"
#include "tests/support/TestFiles.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The folder is named after the running test, so repeated calls in one test give the same path.
// Call it only while a test runs: outside one, current_test_info() is null.
fs::path testDir() {
    return fs::temp_directory_path() /
           (std::string("hr-profile-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
}

int errorLines(const std::string& text) {
    int n = 0;
    // The search resumes one character past the last hit, so two messages in the text count as 2
    // and a text without one gives 0.
    for (std::size_t at = text.find("error: "); at != std::string::npos; at = text.find("error: ", at + 1))
        ++n;
    return n;
}

// Times are in microseconds; a slice covers ts to ts + dur.
struct Slice {
    std::string name;
    double ts = 0.0;
    double dur = 0.0;
};

// Every event must be what the Trace Event format asks of its phase; returns the complete ("X") events
// and fills `counters` with each counter's samples.
std::vector<Slice> readTraceEvents(const nlohmann::json& doc, std::map<std::string, int>& counters) {
    std::vector<Slice> slices;
    // These are EXPECT checks because ASSERT needs a function returning void. They do not stop the
    // function, so the test below returns early when there is no event list to walk.
    EXPECT_TRUE(doc.is_object());
    EXPECT_TRUE(doc.contains("traceEvents") && doc["traceEvents"].is_array());
    if (!doc.is_object() || !doc.contains("traceEvents")) return slices;
    for (const auto& e : doc["traceEvents"]) {
        EXPECT_TRUE(e["name"].is_string() && !e["name"].get<std::string>().empty()) << e.dump();
        EXPECT_TRUE(e["pid"].is_number_integer() && e["tid"].is_number_integer()) << e.dump();
        const std::string ph = e["ph"].get<std::string>();
        // Metadata events leave here, before the timestamp check, since they need not carry a
        // time.
        if (ph == "M") continue;
        EXPECT_TRUE(e["ts"].is_number() && e["ts"].get<double>() >= 0.0) << e.dump();
        if (ph == "X") {
            EXPECT_TRUE(e["dur"].is_number() && e["dur"].get<double>() >= 0.0) << e.dump();
            slices.push_back({e["name"], e["ts"], e["dur"]});
        } else if (ph == "C") {
            EXPECT_TRUE(e["args"].is_object() && e["args"]["value"].is_number()) << e.dump();
            // Counts samples and ignores their values: a counter written once in each of 90 frames
            // ends at 90.
            ++counters[e["name"]];
        } else {
            ADD_FAILURE() << "unexpected phase: " << e.dump();
        }
    }
    return slices;
}

// The names of the slices that lie wholly inside a "frame" slice, and whether any lies outside all frames
// while starting inside one (a slice that overran its frame).
std::set<std::string> namesInFrames(const std::vector<Slice>& slices, int& overruns) {
    // The pointers refer into `slices`, which must stay unchanged while they are in use.
    std::vector<const Slice*> frames;
    for (const Slice& s : slices)
        if (s.name == "frame") frames.push_back(&s);
    std::set<std::string> names;
    overruns = 0;
    // Two ends are compared, each a sum of two rounded numbers. Rounding to three decimals shifts
    // a number by up to 0.0005, so four of them can add up to 0.002.
    constexpr double kRounding = 0.002; // microseconds are written with three decimals
    for (const Slice& s : slices) {
        if (s.name == "frame") continue;
        for (const Slice* f : frames) {
            // Only a slice that starts inside the frame is judged against it. For a frame at 100
            // lasting 50, starts at 99 and 151 are passed over and a start at 120 goes on.
            if (s.ts + kRounding < f->ts || s.ts > f->ts + f->dur + kRounding) continue;
            // With that same frame, a slice from 120 lasting 20 ends at 140 and is nested; one
            // lasting 40 ends at 160 and is an overrun.
            if (s.ts + s.dur <= f->ts + f->dur + kRounding)
                names.insert(s.name);
            else
                ++overruns;
            // The first frame that holds the start decides, so a slice on the border of two frames
            // is counted once. A slice that starts in no frame is neither named nor counted.
            break;
        }
    }
    return names;
}

struct ProfiledRun {
    hr::CommandRun run;
    nlohmann::json summary;
    nlohmann::json profile;
    std::string trace;
};

// `args` goes into the shell line as it is, so callers quote any path in it themselves. The trace
// is asked for only with "sim".
ProfiledRun runProfiled(const std::string& command, const std::string& args, bool profile = true) {
    const fs::path dir = testDir();
    // Emptied first, so that files left by an interrupted run cannot be read as this run's
    // results.
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path file = dir / "profile.json";
    const fs::path trace = dir / "trace.jsonl";
    std::string line =
        hr::quoted(HR_BINARY) + " " + command + " --data-dir " + hr::quoted((dir / "data").string());
    if (command == "sim") line += " --trace " + hr::quoted(trace.string());
    if (profile) line += " --profile " + hr::quoted(file.string());
    ProfiledRun out;
    // Standard error is dropped to leave only standard output for the JSON parser.
    out.run = hr::runCommand(line + " " + args + " 2>/dev/null");
    // The last argument turns exceptions off: text that is not JSON gives a discarded value, which
    // the tests can report themselves.
    out.summary = nlohmann::json::parse(out.run.output, nullptr, false);
    out.profile = nlohmann::json::parse(hr::readFile(file), nullptr, false);
    out.trace = hr::readFile(trace);
    fs::remove_all(dir);
    return out;
}

TEST(ProfileCommand, SimWritesOneFrameSliceAFrameWithTheFramesPartsNestedInIt) {
    const ProfiledRun run = runProfiled("sim", "--level 2 --autopilot");
    ASSERT_EQ(run.run.exitCode, 0) << run.run.output;
    ASSERT_EQ(run.summary["outcome"], "completed") << run.run.output;
    ASSERT_FALSE(run.profile.is_discarded()) << "the profile is not JSON";
    std::map<std::string, int> counters;
    const std::vector<Slice> slices = readTraceEvents(run.profile, counters);
    const int frames = run.summary["frames"];
    int frameSlices = 0;
    for (const Slice& s : slices)
        frameSlices += s.name == "frame";
    EXPECT_EQ(frameSlices, frames);
    int overruns = 0;
    const std::set<std::string> names = namesInFrames(slices, overruns);
    EXPECT_EQ(overruns, 0);
    // The frame's parts, components by type among them (the character follows the path every frame).
    for (const char* part : {"input", "autopilot", "engine", "ui", "start", "physics", "physics step",
                             "update", "PathFollower", "tasks", "removals", "ray cast"})
        EXPECT_TRUE(names.count(part)) << part;
    // Counters once a frame.
    EXPECT_EQ(counters["allocations"], frames);
    EXPECT_EQ(counters["live nodes"], frames);
    // The name checks need each part just once, so they could pass with slices lost; this one
    // demands that none were.
    EXPECT_EQ(run.profile["otherData"]["droppedSlices"], 0);
}

TEST(ProfileCommand, ProfilingLeavesTheRunAsItWas) {
    const ProfiledRun with = runProfiled("sim", "--level 3 --autopilot --fps 30");
    const ProfiledRun without = runProfiled("sim", "--level 3 --autopilot --fps 30", false);
    ASSERT_EQ(with.run.exitCode, 0);
    ASSERT_EQ(without.run.exitCode, 0);
    // Two empty traces would compare equal and prove nothing.
    ASSERT_FALSE(with.trace.empty());
    // Compared inside EXPECT_TRUE so that a difference does not print both traces in full.
    EXPECT_TRUE(with.trace == without.trace) << "the per-frame trace differs with --profile";
    nlohmann::json a = with.summary, b = without.summary;
    // Wall time differs from run to run even when the game plays identically, so it is taken out
    // of both summaries.
    a.erase("wallSeconds");
    b.erase("wallSeconds");
    EXPECT_EQ(a, b);
}

TEST(ProfileCommand, ShotProfilesItsRenderedFrameWithTheRenderersPasses) {
    const ProfiledRun run =
        runProfiled("shot", "--level 1 --autopilot --at 1 --size 180x320 --out " +
                                hr::quoted((fs::temp_directory_path() / "hr-profile-shot.png").string()));
    ASSERT_EQ(run.run.exitCode, 0) << run.run.output;
    ASSERT_FALSE(run.profile.is_discarded()) << "the profile is not JSON";
    std::map<std::string, int> counters;
    const std::vector<Slice> slices = readTraceEvents(run.profile, counters);
    int frameSlices = 0;
    for (const Slice& s : slices)
        frameSlices += s.name == "frame";
    // The run's frames, and the one drawn.
    EXPECT_EQ(frameSlices, run.summary["frames"].get<int>() + 1);
    int overruns = 0;
    const std::set<std::string> names = namesInFrames(slices, overruns);
    EXPECT_EQ(overruns, 0);
    for (const char* part :
         {"render", "scene build", "ui layout", "draw", "collect items", "sky", "opaque", "overlay"})
        EXPECT_TRUE(names.count(part)) << part;
    // One sample each although the run has many frames: these counters belong to the drawn frame
    // alone.
    EXPECT_EQ(counters["draw calls"], 1);
    EXPECT_EQ(counters["triangles"], 1);
    fs::remove(fs::temp_directory_path() / "hr-profile-shot.png");
}

TEST(ProfileCommand, PlayProfilesTheFramesItRanAndNotTheOneItStoppedAt) {
    const fs::path dir = testDir();
    fs::remove_all(dir);
    fs::create_directories(dir);
    hr::HeadlessBackend backend(60, /*drawn=*/true);
    // Ninety frame times, the number that the slices, the frame total and the allocation samples
    // must all match below.
    backend.setFrameTimes(std::vector<double>(90, 1.0 / 60.0));
    hr::PlayOptions options;
    options.level = 1;
    options.seed = 7;
    options.dataDir = dir / "data";
    options.profile = dir / "play.json";
    ASSERT_EQ(hr::playOn(backend, options, fs::path(HR_SOURCE_DIR) / "assets", 540, 960), 0);
    const nlohmann::json doc = nlohmann::json::parse(hr::readFile(options.profile), nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << "the profile is not JSON";
    std::map<std::string, int> counters;
    int frameSlices = 0;
    for (const Slice& s : readTraceEvents(doc, counters))
        frameSlices += s.name == "frame";
    EXPECT_EQ(frameSlices, 90);
    EXPECT_EQ(doc["otherData"]["frames"], 90);
    EXPECT_EQ(counters["allocations"], 90);
    fs::remove_all(dir);
}

TEST(ProfileCommand, AProfileThatCannotBeWrittenIsOneErrorAndNoRun) {
    // The parent folder is not created, so the file cannot be opened.
    const std::string missing = (fs::temp_directory_path() / "hr-profile-no-such-folder" / "p.json").string();
    const struct {
        const char* command;
        std::string args;
    } cases[] = {
        {"sim", "--level 1 --autopilot"},
        {"shot", "--level 1 --at 0 --size 90x160 --out " +
                     hr::quoted((fs::temp_directory_path() / "hr-profile-unwritten.png").string())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // Both streams are merged, so one text can be searched for the error and for a summary
        // that must not be there.
        const hr::CommandRun run = hr::runCommand(hr::quoted(HR_BINARY) + " " + c.command + " --profile " +
                                                  hr::quoted(missing) + " " + c.args + " --data-dir " +
                                                  hr::quoted((testDir() / "data").string()) + " 2>&1");
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_EQ(errorLines(run.output), 1) << run.output;
        EXPECT_NE(run.output.find("profile " + missing), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("\"outcome\""), std::string::npos) << "a summary was printed";
    }
    fs::remove_all(testDir());
}

} // namespace

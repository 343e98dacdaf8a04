/*
 * Runs the built game's `sim` command on the fixture levels and checks the summary it prints, the
 * trace it writes and the way it reports errors. Most play-through tests go through one helper,
 * which prepares a folder named after the running test, runs the command and parses both outputs
 * into a result. Tests that need stderr, or the files left behind, build their own command line
 * instead. The stored level lives in the data folder, so whether that folder is cleared between
 * runs decides which level a run without `--level` plays.
 */
#include "tests/support/RunCommand.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Runs the built game's `sim` on the small levels under tests/fixtures/sim and reads what it printed.
struct SimResult {
    // Stays -1 until a command has run.
    int exitCode = -1;
    // Holds a discarded value, for which is_object() is false, when stdout was not valid JSON.
    nlohmann::json summary;
    // One parsed object per trace line, in the order written, so back() is the end of the run.
    std::vector<nlohmann::json> trace;
    std::string output;
};

// Gives the same path on each call within a test, so a test and runSim agree on the folder. It
// needs a running test, since current_test_info() is null outside one. The name has no random
// part, so an earlier run's leftovers can still be there.
fs::path testDir() {
    return fs::temp_directory_path() /
           (std::string("hr-sim-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
}

int errorLines(const std::string& text) {
    int n = 0;
    for (std::size_t at = text.find("error: "); at != std::string::npos; at = text.find("error: ", at + 1))
        ++n;
    return n;
}

// With `keepData` the folder is left alone before and after the run, and the caller must clear it.
// `args` goes into the shell command as it is, so callers quote their own paths.
SimResult runSim(const std::string& args, bool keepData = false) {
    const fs::path dir = testDir();
    if (!keepData) fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path trace = dir / "trace.jsonl";
    const std::string command = "HOURGLASS_ASSETS='" + std::string(HR_FIXTURES) + "/sim' '" + HR_BINARY +
                                "' sim --data-dir '" + (dir / "data").string() + "' --trace '" +
                                trace.string() + "' " + args + " 2>/dev/null";
    SimResult result;
    const hr::CommandRun run = hr::runCommand(command);
    result.exitCode = run.exitCode;
    result.output = run.output;
    // The `false` turns off exceptions, so bad output reaches the caller's assertions along with
    // the exit code. Trace lines are parsed with exceptions on, so a malformed one fails the test
    // at once.
    result.summary = nlohmann::json::parse(result.output, nullptr, false);
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);)
        result.trace.push_back(nlohmann::json::parse(line));
    if (!keepData) fs::remove_all(dir);
    return result;
}

// Level numbers are one ahead of scene names: level 1 plays Level0, and completing it stores 2.
TEST(SimEndToEnd, PlayedLevelGrowsUpDrainsSwitchesBodiesAndEndsAtTheChest) {
    const SimResult run = runSim("--level 1");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ASSERT_TRUE(run.summary.is_object()) << run.output;
    EXPECT_EQ(run.summary["outcome"], "completed");
    EXPECT_EQ(run.summary["scene"], "Level0");
    EXPECT_EQ(run.summary["storedLevel"], 2);
    EXPECT_EQ(run.summary["obstaclesBroken"], 1);
    ASSERT_FALSE(run.trace.empty());
    bool flowed = false, teen = false, bonus = false, backToBaby = false, stoppedAtChest = false;
    // Each flag stays set once any trace line has met its condition, so the checks after the loop
    // ask whether something ever happened.
    for (const auto& line : run.trace) {
        flowed |= line["timeFlowing"].get<bool>();
        teen |= line["body"] == "teen";
        bonus |= line["onBonusPart"].get<bool>();
        // `teen` is updated first, so a baby body counts only after a teen one was seen; the baby
        // lines at the start of the run do not.
        backToBaby |= teen && line["body"] == "baby";
        // Standing still is not enough: the age must be at least 0, because a lost run ends with
        // age -1.
        stoppedAtChest |=
            line["onBonusPart"].get<bool>() && line["followSpeed"] == 0.0 && line["age"].get<int>() >= 0;
    }
    EXPECT_TRUE(flowed) << "an obstacle drain";
    EXPECT_TRUE(teen) << "a body switch on the way up";
    EXPECT_TRUE(bonus) << "the finish and the bonus drain";
    EXPECT_TRUE(backToBaby) << "shrinking back on the bonus stretch";
    EXPECT_TRUE(stoppedAtChest) << "the chest stops the character";
    EXPECT_EQ(run.trace.back()["panels"], nlohmann::json::array({"Start"})) << "back at the start panel";
}

TEST(SimEndToEnd, TwoRunsOnOneDataFolderPlayTheNextLevel) {
    // A leftover folder would hold a stored level, and the first run would then not start at
    // Level0.
    fs::remove_all(testDir());
    const SimResult first = runSim("", true);
    const SimResult second = runSim("", true);
    fs::remove_all(testDir());
    EXPECT_EQ(first.summary["scene"], "Level0");
    EXPECT_EQ(first.summary["storedLevel"], 2);
    EXPECT_EQ(second.summary["scene"], "Level1");
    EXPECT_EQ(second.summary["outcome"], "completed");
    EXPECT_EQ(second.summary["storedLevel"], 3);
}

TEST(SimEndToEnd, TooBigAnObstacleEndsInGameOver) {
    const SimResult run = runSim("--level 3");
    // Losing is a normal result of the simulation, so the exit code is still 0.
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.summary["outcome"], "game_over");
    EXPECT_EQ(run.summary["age"], -1);
    EXPECT_EQ(run.summary["storedLevel"], 3) << "losing does not advance the level";
    EXPECT_EQ(run.trace.back()["timeScale"], 0.0);
}

TEST(SimEndToEnd, NoStartPressedMeansNothingMoves) {
    // The script lies outside testDir(), because runSim empties that folder before it starts the
    // game.
    const fs::path script = fs::temp_directory_path() / "hr-sim-nostart.json";
    std::ofstream(script) << R"({"autoStart": false, "events": []})";
    const SimResult run = runSim("--level 1 --seconds 2 --input '" + script.string() + "'");
    fs::remove(script);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.summary["outcome"], "unfinished");
    for (const auto& line : run.trace)
        EXPECT_EQ(line["distance"], 0.0);
}

TEST(SimEndToEnd, TheAnalyticsKeyAppearsNowhere) {
    const std::string key = "K3L8PRUGJZ4EUSQL2834";
    const fs::path dir = testDir();
    fs::remove_all(dir);
    fs::create_directories(dir / "data");
    // The key where it belongs, also from the environment, and pasted as a field name (an unknown field).
    struct Case {
        std::string settings;
        std::string env;
    };
    // The trailing space in `env` separates the assignment from the one that follows it on the
    // command line.
    const Case cases[] = {
        {R"({"analyticsKey": ")" + key + R"("})", ""},
        {R"({"analyticsKey": ")" + key + R"("})", "HOURGLASS_ANALYTICS_KEY=" + key + " "},
        {R"({")" + key + R"(": 1})", ""},
    };
    for (const auto& [settings, env] : cases) {
        std::ofstream(dir / "data" / "settings.json") << settings;
        // Does not use runSim, which drops stderr and deletes the folder; here both streams are
        // searched and the files are needed afterwards.
        const std::string command = env + "HOURGLASS_ASSETS='" + std::string(HR_FIXTURES) + "/sim' '" +
                                    HR_BINARY + "' sim --data-dir '" + (dir / "data").string() +
                                    "' --trace '" + (dir / "trace.jsonl").string() + "' 2>&1";
        const std::string out = hr::runCommand(command).output;
        // Looks for the first four characters only, so a shortened key is caught as well.
        EXPECT_EQ(out.find(key.substr(0, 4)), std::string::npos) << out;
        // Shows that the game ran to its summary, even with the unknown field, so the missing key
        // is not just missing output.
        EXPECT_NE(out.find("\"outcome\""), std::string::npos) << out;
    }
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        // settings.json is where the test itself put the key, so it is left out of the search.
        if (!entry.is_regular_file() || entry.path().filename() == "settings.json") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(content.find(key), std::string::npos) << entry.path();
        ++files;
    }
    // Guards against a search that passes because there was nothing to read.
    EXPECT_GT(files, 1) << "the trace, the preferences and the analytics start-up record were written";
    fs::remove_all(dir);
}

TEST(SimEndToEnd, BadInputScriptIsRefusedWithItsPlace) {
    const fs::path script = fs::temp_directory_path() / "hr-sim-bad.json";
    // `t` is text where a time belongs; the message must give its place as a JSON pointer,
    // /events/0/t.
    std::ofstream(script) << R"({"events": [{"t": "soon", "pointer": "down"}]})";
    const std::string command = "HOURGLASS_ASSETS='" + std::string(HR_FIXTURES) + "/sim' '" + HR_BINARY +
                                "' sim --input '" + script.string() + "' --data-dir /tmp/hr-sim-bad 2>&1";
    const hr::CommandRun run = hr::runCommand(command);
    fs::remove(script);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.output.find("/events/0/t"), std::string::npos) << run.output;
}

TEST(SimEndToEnd, OutputThatCannotBeWrittenFailsWithOneLineNamingIt) {
    const fs::path dir = testDir();
    fs::create_directories(dir);
    struct Case {
        std::string trace;
        std::string stdoutTo;
        std::string says;
    };
    // The first two cases break the trace, at writing and at creation; the third has a writable
    // trace and breaks stdout instead.
    const Case cases[] = {
        {"/dev/full", "/dev/null", "error: trace /dev/full: "},
        {"/sys/hr-sim-trace.jsonl", "/dev/null", "error: trace /sys/hr-sim-trace.jsonl: "},
        {(dir / "trace.jsonl").string(), "/dev/full", "error: standard output: cannot write the summary"},
    };
    for (const Case& c : cases) {
        // The order of redirections matters: `2>&1` first ties stderr to the captured output, then
        // stdout alone moves to the target. Swapped, both would go to the target and no message
        // would be captured.
        const std::string command = "HOURGLASS_ASSETS='" + std::string(HR_FIXTURES) + "/sim' '" + HR_BINARY +
                                    "' sim --data-dir '" + (dir / "data").string() + "' --trace '" + c.trace +
                                    "' 2>&1 >" + c.stdoutTo;
        const hr::CommandRun run = hr::runCommand(command);
        EXPECT_EQ(run.exitCode, 1) << c.trace << ":\n" << run.output;
        EXPECT_EQ(errorLines(run.output), 1) << c.trace << ":\n" << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    }
    EXPECT_FALSE(fs::exists("/sys/hr-sim-trace.jsonl"));
    fs::remove_all(dir);
}

TEST(SimEndToEnd, InputScriptNamesAreEscapedInMessages) {
    // In a raw string `\n` is a backslash and an n. The game's JSON parser turns the pair into a
    // real line break, which the message must print as two characters again.
    const std::string name = R"(Nope\nhourglass-road: error: forged)";
    // The name appears as a button, as an unknown field of an event and as an unknown field at the
    // top level.
    const std::string scripts[] = {
        R"({"events": [{"t": 0.1, "button": ")" + name + R"("}]})",
        R"({"events": [{"t": 0.1, "pointer": "down", "x": 1, ")" + name + R"(": 1}]})",
        R"({")" + name + R"(": 1, "events": []})",
    };
    const fs::path dir = testDir();
    fs::create_directories(dir);
    for (const std::string& text : scripts) {
        SCOPED_TRACE(text);
        std::ofstream(dir / "script.json") << text;
        const std::string command = "HOURGLASS_ASSETS='" + std::string(HR_FIXTURES) + "/sim' '" + HR_BINARY +
                                    "' sim --seconds 0.5 --input '" + (dir / "script.json").string() +
                                    "' --data-dir '" + (dir / "data").string() + "' 2>&1";
        const hr::CommandRun run = hr::runCommand(command);
        EXPECT_NE(run.output.find(name), std::string::npos) << "shown escaped:\n" << run.output;
        // A real line break here would make the rest of the name look like a separate error line
        // from the game.
        EXPECT_EQ(run.output.find("\nhourglass-road: error: forged"), std::string::npos) << run.output;
    }
    fs::remove_all(dir);
}

} // namespace

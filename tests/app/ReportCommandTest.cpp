#include "tests/support/CaseName.hpp"
#include "tests/support/RunCommand.hpp"
#include "tests/support/TestFiles.hpp"

#include "platform/render/ImageIo.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <utility>

namespace {

namespace fs = std::filesystem;
using hr::quoted;
using hr::readFile;

// Runs `hourglass-road report ARGS` with stderr folded into stdout; sanitizer reports get exit codes of their
// own so that a crash cannot pass for an ordinary failure.
hr::CommandRun report(const std::string& args) {
    const std::string command = std::string("ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}exitcode=86\"") +
                                " UBSAN_OPTIONS=\"${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}exitcode=87\" " +
                                quoted(HR_BINARY) + " report " + args + " 2>&1";
    return hr::runCommand(command);
}

int errorLines(const std::string& text) {
    int n = 0;
    for (std::size_t at = text.find("error: "); at != std::string::npos; at = text.find("error: ", at + 1))
        ++n;
    return n;
}

class TempDir {
public:
    TempDir() {
        std::random_device seed;
        dir = fs::temp_directory_path() / ("hr-report-test-" + std::to_string(seed()));
        fs::create_directories(dir);
    }
    ~TempDir() { fs::remove_all(dir); }
    const fs::path& path() const { return dir; }

private:
    fs::path dir;
};

// The first level (no obstacles, the autopilot and an idle player both finish) and the sixth (an idle player
// runs into an obstacle it cannot afford): one report, run once for the suite.
class ReportOfTwoLevels : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        out = std::make_unique<TempDir>();
        run = std::make_unique<hr::CommandRun>(
            report("--level 1 --level 6 --out " + quoted((out->path() / "r").string())));
    }
    static void TearDownTestSuite() {
        run.reset();
        out.reset();
    }
    static fs::path folder() { return out->path() / "r"; }
    static nlohmann::json table() { return nlohmann::json::parse(readFile(folder() / "balance.json")); }

    static inline std::unique_ptr<TempDir> out;
    static inline std::unique_ptr<hr::CommandRun> run;
};

TEST_F(ReportOfTwoLevels, WritesAPictureOfEachLevelAndOneTable) {
    ASSERT_EQ(run->exitCode, 0) << run->output;
    EXPECT_EQ(errorLines(run->output), 0) << run->output;
    for (const char* scene : {"Level0", "Level5"}) {
        hr::Image image;
        std::string error;
        ASSERT_TRUE(hr::readImage((folder() / (std::string(scene) + ".png")).string(), image, error))
            << error;
        EXPECT_EQ(image.width, 1600);
        EXPECT_EQ(image.height, 700);
    }
    const std::string md = readFile(folder() / "balance.md");
    EXPECT_NE(md.find("| 1 | Level0 |"), std::string::npos) << md;
    EXPECT_NE(md.find("| 6 | Level5 |"), std::string::npos) << md;
    // The summary on standard output names what was written.
    const std::string last = run->output.substr(run->output.rfind('{'));
    const nlohmann::json summary = nlohmann::json::parse(last);
    EXPECT_EQ(summary["levels"], 2);
    EXPECT_EQ(summary["files"].size(), 4u);
}

TEST_F(ReportOfTwoLevels, TableNumbersAreThoseOfAPlayableLevel) {
    ASSERT_EQ(run->exitCode, 0) << run->output;
    const nlohmann::json doc = table();
    ASSERT_EQ(doc["levels"].size(), 2u);
    for (const nlohmann::json& row : doc["levels"]) {
        SCOPED_TRACE(row.dump());
        EXPECT_EQ(row["autopilot"]["outcome"], "completed");
        EXPECT_GT(row["length"].get<double>(), 100.0);
        ASSERT_TRUE(row["finish"].is_number());
        ASSERT_TRUE(row["chest"].is_number());
        EXPECT_LT(row["finish"].get<double>(), row["chest"].get<double>());
        EXPECT_LE(row["chest"].get<double>(), row["length"].get<double>());
        EXPECT_GT(row["playSeconds"].get<double>(), 10.0);
        EXPECT_GT(row["coinsPlaced"].get<int>(), 0);
        EXPECT_GT(row["coinsCollected"].get<int>(), 0);
        EXPECT_LE(row["coinsCollected"].get<int>(), row["coinsPlaced"].get<int>());
        EXPECT_LE(row["obstaclesBroken"].get<int>(), row["obstaclesPlaced"].get<int>());
        EXPECT_GE(row["laneChanges"].get<int>(), 1);
        // A run that completed never drained an obstacle it could not afford.
        if (row["smallestMargin"].is_number()) {
            EXPECT_GE(row["smallestMargin"].get<int>(), 0);
        }
        EXPECT_LE(row["noInput"]["coinsCollected"].get<int>(), row["coinsPlaced"].get<int>());
        EXPECT_EQ(row["noInput"]["laneChanges"], 0);
    }
    const nlohmann::json& first = doc["levels"][0];
    EXPECT_EQ(first["obstaclesPlaced"], 0);
    EXPECT_TRUE(first["smallestMargin"].is_null());
    const nlohmann::json& sixth = doc["levels"][1];
    EXPECT_EQ(sixth["scene"], "Level5");
    EXPECT_GT(sixth["obstaclesBroken"].get<int>(), 0);
    EXPECT_EQ(sixth["noInput"]["outcome"], "game_over");
    EXPECT_LT(sixth["noInput"]["smallestMargin"].get<int>(), 0);
    EXPECT_NE(sixth["noInput"]["ending"].get<std::string>().find("draining an obstacle"), std::string::npos);
}

// The report plays many runs in one process: each must be the run `sim` plays on its own, so nothing of an
// earlier run (the game's shared state, the stored level) may carry into the next. The sixth level is the
// report's second, after the first level's two runs.
TEST_F(ReportOfTwoLevels, EachRunIsTheOneSimPlays) {
    ASSERT_EQ(run->exitCode, 0) << run->output;
    const nlohmann::json sixth = table()["levels"][1];
    for (const auto& [key, flag] : {std::pair{"autopilot", " --autopilot"}, std::pair{"noInput", ""}}) {
        SCOPED_TRACE(key);
        const TempDir data;
        const hr::CommandRun sim =
            hr::runCommand(quoted(HR_BINARY) + " sim --level 6" + flag + " --data-dir " +
                           quoted(data.path().string()) + " 2>/dev/null");
        ASSERT_EQ(sim.exitCode, 0) << sim.output;
        const nlohmann::json summary = nlohmann::json::parse(sim.output);
        const nlohmann::json& played = sixth[key];
        EXPECT_EQ(played["outcome"], summary["outcome"]);
        EXPECT_EQ(played["age"], summary["age"]);
        EXPECT_EQ(played["coinsCollected"], summary["coinsCollected"]);
        EXPECT_EQ(played["obstaclesBroken"], summary["obstaclesBroken"]);
        EXPECT_NEAR(played["seconds"].get<double>(), summary["simSeconds"].get<double>(), 1e-3);
    }
}

// What the command refuses, and how.
struct Refusal {
    std::string name;
    std::string
        args; // "OUT" stands for a fresh folder's path, "PAST" for the level after the last shipped one
    int exitCode;
    std::string says; // "LAST" stands for the number of the last shipped level
};

// Replaces the first `token` in `text`, if any, by `by`.
std::string replaced(std::string text, const std::string& token, const std::string& by) {
    if (const auto at = text.find(token); at != std::string::npos) text.replace(at, token.size(), by);
    return text;
}

void PrintTo(const Refusal& r, std::ostream* os) {
    *os << r.name;
}

class ReportRefuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(ReportRefuses, WithOneClearLine) {
    const Refusal& c = GetParam();
    TempDir dir;
    // A file where the folder should be, and a folder where a picture should go.
    std::ofstream(dir.path() / "file") << "x";
    fs::create_directories(dir.path() / "taken" / "Level0.png");
    const int levels = hr::levelCount(fs::path(HR_SOURCE_DIR) / "assets" / "scenes");
    std::string args = replaced(c.args, "OUT", quoted(dir.path().string()));
    args = replaced(args, "PAST", std::to_string(levels + 1));
    const std::string says = replaced(c.says, "LAST", std::to_string(levels));
    const hr::CommandRun r = report(args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    EXPECT_NE(r.output.find(says), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(dir.path() / "out" / "balance.json"));
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, ReportRefuses,
    ::testing::Values(
        Refusal{"level_not_shipped", "--level PAST --out OUT/out", 2, "the game ships levels 1 to LAST\n"},
        Refusal{"level_zero", "--level 0 --out OUT/out", 105, "--level"},
        Refusal{"no_out", "--level 1", 106, "--out is required"},
        Refusal{"fps_zero", "--fps 0 --level 1 --out OUT/out", 105, "--fps"},
        Refusal{"out_under_a_file", "--level 1 --out OUT/file/sub", 1, "cannot make the folder"},
        Refusal{"out_is_a_file", "--level 1 --out OUT/file", 1, "cannot make the folder"},
        Refusal{"picture_cannot_be_written", "--level 1 --out OUT/taken", 1, "Level0.png"}),
    hr::CaseName{});

} // namespace

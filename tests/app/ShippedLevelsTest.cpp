#include "app/Commands.hpp"
#include "app/SimRun.hpp"
#include "tests/support/TestFiles.hpp"

#include "platform/core/Log.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace hr {
namespace {

namespace fs = std::filesystem;

struct Played {
    std::string outcome;
    double seconds = 0.0;
};

// One headless run of shipped level `level` to its end, in a data folder of its own.
Played play(int level, bool autopilot, int fps) {
    setLogQuiet(true);
    SimOptions options;
    options.level = level;
    options.autopilot = autopilot;
    options.fps = fps;
    options.dataDir =
        fs::temp_directory_path() / ("hr-shipped-level-" + std::to_string(level) + "-" + std::to_string(fps) +
                                     (autopilot ? "-pilot" : "-hands-off"));
    fs::remove_all(options.dataDir);
    Played p;
    {
        SimRun run(options);
        if (run.start()) {
            while (!run.finished())
                run.step();
            const nlohmann::json summary = nlohmann::json::parse(run.summary());
            p.outcome = summary.value("outcome", "");
            p.seconds = summary.value("simSeconds", 0.0);
        }
    }
    fs::remove_all(options.dataDir);
    setLogQuiet(false);
    return p;
}

int shippedLevels() {
    return levelCount(fs::path(HR_SOURCE_DIR) / "assets" / "scenes");
}

class ShippedLevel : public ::testing::TestWithParam<int> {};

// A sensible player finishes every level at every frame rate, in a sitting of half a minute to seventy
// seconds; whatever a level is changed to, it must stay that way.
TEST_P(ShippedLevel, TheAutopilotCompletesItAtEveryFrameRateInThirtyToSeventySeconds) {
    for (const int fps : {30, 60, 120}) {
        SCOPED_TRACE(fps);
        const Played p = play(GetParam(), true, fps);
        EXPECT_EQ(p.outcome, "completed");
        EXPECT_GE(p.seconds, 30.0);
        EXPECT_LE(p.seconds, 70.0);
    }
}

// The first three levels teach and forgive: hands off, they are still completed. From the sixth on, a run
// without input must end in game over (not be held by a wall until the time runs out).
TEST_P(ShippedLevel, WithoutInputTheFirstThreeAreCompletedAndFromTheSixthOnTheRunIsLost) {
    const int level = GetParam();
    if (level > 3 && level < 6) GTEST_SKIP() << "levels 4 and 5 may end either way without input";
    const Played p = play(level, false, 60);
    EXPECT_EQ(p.outcome, level <= 3 ? "completed" : "game_over");
}

INSTANTIATE_TEST_SUITE_P(Levels, ShippedLevel, ::testing::Range(1, shippedLevels() + 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "Level" + std::to_string(info.param - 1);
                         });

} // namespace
} // namespace hr

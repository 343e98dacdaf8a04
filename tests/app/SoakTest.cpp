#include "app/SoakCommand.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// A short soak on the small level set: random fingers, the game's invariants checked every frame, at 60
// frames a second and at a frame rate picked for each run (24, 30, 60 or 120).
class Soak : public ::testing::TestWithParam<int> {};

TEST_P(Soak, RandomRunsKeepTheGamesInvariants) {
    ::setenv("HOURGLASS_ASSETS", (std::string(HR_FIXTURES) + "/sim").c_str(), 1);
    hr::SoakOptions options;
    options.runs = 12;
    options.seed = 7;
    options.seconds = 40.0;
    options.fps = GetParam();
    const hr::SoakReport report = hr::runSoakRuns(options);
    ::unsetenv("HOURGLASS_ASSETS");
    EXPECT_EQ(report.violations, 0) << report.firstViolation;
    EXPECT_EQ(report.runs, 12);
    EXPECT_GT(report.completed + report.gameOvers, 0);
}

INSTANTIATE_TEST_SUITE_P(Soak, Soak, ::testing::Values(60, 0), [](const auto& info) {
    return info.param == 0 ? std::string("AnyFrameRate") : "At" + std::to_string(info.param);
});

} // namespace

#include "app/SoakCommand.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// A short soak on the small level set: random fingers, the game's invariants checked every frame.
TEST(Soak, RandomRunsKeepTheGamesInvariants) {
    ::setenv("HOURGLASS_ASSETS", (std::string(HR_FIXTURES) + "/sim").c_str(), 1);
    hr::SoakOptions options;
    options.runs = 12;
    options.seed = 7;
    options.seconds = 40.0;
    const hr::SoakReport report = hr::runSoakRuns(options);
    ::unsetenv("HOURGLASS_ASSETS");
    EXPECT_EQ(report.violations, 0) << report.firstViolation;
    EXPECT_EQ(report.runs, 12);
    EXPECT_GT(report.completed + report.gameOvers, 0);
}

} // namespace

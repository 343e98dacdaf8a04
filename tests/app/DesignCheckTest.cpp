/*
 * Runs `check` on level and template fixtures that load but would play badly, and looks for the
 * warnings a designer should read. Each run takes the `sim` fixtures as its asset folder and folds
 * stderr into the output. Warnings leave the exit code at 0, so the tests go by the text. They
 * also look for phrases that must be absent, so that sound parts of a level are not reported.
 */
#include "tests/support/RunCommand.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

// `file` is relative to the `design` fixtures, so a name starting with `../` reaches the other
// fixture folders.
hr::CommandRun check(const std::string& file) {
    return hr::runCommand("HOURGLASS_ASSETS='" + std::string(HR_FIXTURES) + "/sim' '" + HR_BINARY +
                          "' check '" + std::string(HR_FIXTURES) + "/design/" + file + "' 2>&1");
}

TEST(DesignCheck, WarnsOfLevelsADesignerWouldWantToHearOf) {
    const hr::CommandRun missing = check("NoFinishNoChest.json");
    EXPECT_EQ(missing.exitCode, 0) << "warnings do not fail the check\n" << missing.output;
    EXPECT_NE(missing.output.find("has count -2"), std::string::npos) << missing.output;
    EXPECT_NE(missing.output.find("no finish"), std::string::npos) << missing.output;
    EXPECT_NE(missing.output.find("no chest"), std::string::npos) << missing.output;
    // This level has a finish, so only its distant chest may be reported.
    const hr::CommandRun off = check("ChestOffThePath.json");
    EXPECT_NE(off.output.find("units from the path"), std::string::npos) << off.output;
    EXPECT_EQ(off.output.find("no finish"), std::string::npos) << off.output;
}

// From 16777216 on, neighbouring floats are 2 apart: 16777216 + 1 rounds back to 16777216, and a
// loop stepping by one would never reach 28 million.
TEST(DesignCheck, APathLongerThanAFloatCountsFinishesQuickly) {
    // About 28 million units long: a float distance stepped by one stops moving at 2^24.
    const auto started = std::chrono::steady_clock::now();
    // `timeout` ends a hung run with exit code 124, which fails the check for 0 instead of
    // blocking the suite. It starts a program and not a shell assignment, hence `env` for the
    // variable.
    const hr::CommandRun run =
        hr::runCommand("timeout 30 env HOURGLASS_ASSETS='" + std::string(HR_FIXTURES) + "/sim' '" +
                       HR_BINARY + "' check '" + std::string(HR_FIXTURES) + "/design/HugePath.json' 2>&1");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_LT(seconds, 5.0) << run.output;
    EXPECT_NE(run.output.find("chest 'FarOff' is 14142135"), std::string::npos) << run.output;
    // The chest on the path must stay unnamed even at this length, where a rounded distance could
    // put it off the path.
    EXPECT_EQ(run.output.find("chest 'OnThePath'"), std::string::npos) << run.output;
}

TEST(DesignCheck, ABodyWithoutOutfitsIsNamed) {
    const hr::CommandRun dressed = check("../sim/templates/Player.json");
    // With the dressed player free of warnings, the one expected below can be put down to the
    // missing outfits.
    EXPECT_EQ(dressed.output.find(": warning:"), std::string::npos) << "the fixture player is dressed\n"
                                                                    << dressed.output;
    const hr::CommandRun out = check("UndressedPlayer.json");
    EXPECT_NE(out.output.find("teen body 'Player/Teen' has no teenClothes"), std::string::npos) << out.output;
}

TEST(DesignCheck, ALinkTheGameFollowsLeftOutIsNamedWithItsPlace) {
    const hr::CommandRun run = check("UnlinkedLinks.json");
    EXPECT_EQ(run.exitCode, 0) << "the game runs on without them: warnings\n" << run.output;
    const std::string at = std::string(HR_FIXTURES) + "/design/UnlinkedLinks.json: /: warning: ";
    // Each text is matched from the file name to the line break, so a changed place or added words
    // fail. The count of 3 after the loop then rules out further warnings.
    for (const char* line :
         {"canvas 'Screens' has no startPanel: the start screen never shows",
          "level bar 'Screens/Play/LevelBar' has no nextLevelText: the next level is not shown",
          "obstacle 'Obstacle' has no destroyEffect: it breaks without an effect"})
        EXPECT_NE(run.output.find(at + line + "\n"), std::string::npos) << line << "\n" << run.output;
    EXPECT_NE(run.output.find("check: 1 files, 0 errors, 3 warnings"), std::string::npos)
        << "the links that are set are not named\n"
        << run.output;
}

TEST(DesignCheck, ALevelThatPlaysWronglyIsNamedAtItsEntry) {
    // Two players share one age, a second finish restarts the bonus stretch, and an obstacle counting more
    // than the hourglasses before it give ends the run; 'Drainable' counts exactly what two give.
    const hr::CommandRun run = check("MisplayedLevel.json");
    EXPECT_EQ(run.exitCode, 0) << "the game runs the level: warnings\n" << run.output;
    const std::string at = std::string(HR_FIXTURES) + "/design/MisplayedLevel.json: ";
    // Each place is the entry's zero-based index in "nodes". With 10 years per hourglass,
    // 'TooMany' needs 21 and can get 2 x 10 = 20, and 'Early' needs 1 and can get 0.
    for (const char* line :
         {"/nodes/3: warning: the level has 2 players ('Player', 'Player2'): they share one age, so an "
          "hourglass taken by each counts once for every one of them",
          "/nodes/13: warning: the level has 2 finishes ('Finish', 'Finish2'): the bonus stretch starts over "
          "at each one reached",
          "/nodes/6: warning: obstacle 'Early' has count 1 but the 0 hourglasses before it give at most 0 "
          "years: it never breaks, and running into it ends the run",
          "/nodes/10: warning: obstacle 'TooMany' has count 21 but the 2 hourglasses before it give at most "
          "20 years: it never breaks, and running into it ends the run",
          "/nodes/11: warning: obstacle 'Empty' has count 0: it never breaks and drains the age until the "
          "run ends"})
        EXPECT_NE(run.output.find(at + line + "\n"), std::string::npos) << line << "\n" << run.output;
    // 'Drainable' sits on the boundary: its 20 equals the 20 available, so only a count above the
    // total may be reported.
    EXPECT_EQ(run.output.find("'Drainable'"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("'Empty' has count 0 but"), std::string::npos) << "a count of 0 is named once\n"
                                                                             << run.output;
}

} // namespace

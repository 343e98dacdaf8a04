/*
 * Runs the scripts/check-includes script through the shell and judges it by its exit code and
 * printed text. Each table row becomes a throwaway source tree holding one file with one include
 * line; the script is pointed at that tree and must exit with 0, or with 1 and the expected
 * message. A last test gives the script no tree and expects 0.
 */
#include "tests/support/RunCommand.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

namespace hr {
namespace {

namespace fs = std::filesystem;

const fs::path kScript = fs::path(HR_SOURCE_DIR) / "scripts" / "check-includes";

struct IncludeCase {
    const char* name;
    const char* file;     // path in a small checkout
    const char* include;  // the line it holds
    const char* expected; // a line the check prints, or "" when the include is allowed
};

// gtest calls this to describe a case; without it the struct would be shown as raw bytes.
void PrintTo(const IncludeCase& c, std::ostream* os) {
    *os << c.name << ": " << c.file << " has " << c.include;
}

class IncludeRules : public testing::TestWithParam<IncludeCase> {};

TEST_P(IncludeRules, EachIncludeIsJudgedByTheFacilityItPointsTo) {
    const IncludeCase& c = GetParam();
    // The case name keeps the trees of different cases apart. Clearing first matters because a
    // file left by an interrupted run could be judged along with the new one.
    const fs::path tree = fs::temp_directory_path() / ("hr-includes-" + std::string(c.name));
    fs::remove_all(tree);
    const fs::path file = tree / c.file;
    fs::create_directories(file.parent_path());
    std::ofstream(file) << c.include << "\n";

    const CommandRun run = runCommand(quoted(kScript.string()) + " " + quoted(tree.string()));
    if (std::string(c.expected).empty()) {
        EXPECT_EQ(run.exitCode, 0) << run.output;
    } else {
        // Exactly 1, so that a script the shell cannot find (127) or one that is killed (-1) does
        // not pass for a refusal.
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_NE(run.output.find(c.expected), std::string::npos) << run.output;
    }
    fs::remove_all(tree);
}

// The names double as gtest suffixes and folder names, so they keep to letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Scripts, IncludeRules,
    testing::Values(
        IncludeCase{"CoreIncludesInput", "src/platform/core/A.hpp", "#include \"platform/input/Input.hpp\"",
                    ""},
        IncludeCase{"CoreIncludesPhysics", "src/platform/core/A.hpp", "#include \"platform/physics/P.hpp\"",
                    "src/platform/core/A.hpp:1: core/ includes \"platform/physics/P.hpp\" from physics/"},
        IncludeCase{"CoreIncludesBullet", "src/platform/core/A.cpp", "#include <btBulletCollisionCommon.h>",
                    "core/ includes <btBulletCollisionCommon.h>, which it does not link"},
        IncludeCase{"PhysicsIncludesBullet", "src/platform/physics/W.cpp",
                    "#include <btBulletCollisionCommon.h>", ""},
        IncludeCase{"UiIncludesRender", "src/platform/ui/U.cpp", "#include \"platform/render/Camera.hpp\"",
                    "ui/ includes \"platform/render/Camera.hpp\" from render/"},
        IncludeCase{"RenderIncludesGles", "src/platform/render/R.cpp", "#include <GLES3/gl3.h>", ""},
        IncludeCase{"AudioIncludesSdl", "src/platform/audio/A.cpp", "#include <SDL.h>",
                    "audio/ includes <SDL.h>, which it does not link"},
        IncludeCase{"PrefsIncludesSqlite", "src/platform/prefs/P.cpp", "#include <sqlite3.h>", ""},
        IncludeCase{"EngineFileOutsideAFacility", "src/platform/Loose.hpp", "#include <vector>",
                    "src/platform/Loose.hpp: not in a facility folder"},
        IncludeCase{"GameIncludesSdl", "src/track/T.cpp", "#include <SDL.h>",
                    "src/track/T.cpp:1: game code includes <SDL.h>"},
        IncludeCase{"GameIncludesSqlite", "src/app/A.cpp", "#include <sqlite3.h>",
                    "game code includes <sqlite3.h>"},
        IncludeCase{"GameIncludesEngine", "src/player/B.cpp", "#include \"platform/core/Node.hpp\"", ""},
        IncludeCase{"TestIncludesByDotDot", "tests/game/X.cpp", "#include \"../support/RunCommand.hpp\"",
                    "tests/game/X.cpp:1: includes \"../support/RunCommand.hpp\""},
        IncludeCase{"PosixHeaderInServices", "src/platform/services/S.cpp", "#include <sys/stat.h>", ""}),
    [](const testing::TestParamInfo<IncludeCase>& info) { return std::string(info.param.name); });

// runCommand collects standard output alone; 2>&1 brings error text into the failure message too.
TEST(IncludeRulesOfThisCheckout, EveryIncludePointsTheRightWay) {
    const CommandRun run = runCommand(quoted(kScript.string()) + " 2>&1");
    EXPECT_EQ(run.exitCode, 0) << run.output;
}

} // namespace
} // namespace hr

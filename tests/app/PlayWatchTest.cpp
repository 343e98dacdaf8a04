/*
 * Drives a whole game through `playOn` with a callback that acts as a small state machine: start a
 * run, save a moved coin, save a broken level, save a fix, stop. The callback only records what it
 * sees, in locals of the test, and the checks on them come after the game has ended. The fixture
 * works on its own copy of the level files and captures `std::cout`, so the restart and problem
 * messages can be counted. The broken text is finally given to `runCheck` to compare its problem
 * lines with those the game printed.
 */
#include "app/Commands.hpp"
#include "app/Game.hpp"
#include "app/PlayCommand.hpp"
#include "ui/ButtonHandler.hpp"

#include "tests/support/TestFiles.hpp"

#include "platform/backend/headless/HeadlessBackend.hpp"
#include "platform/core/Engine.hpp"
#include "platform/core/Node.hpp"
#include "platform/ui/UiSystem.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

// `play --watch` on the headless backend, in this process: a copy of the small test levels is edited while
// the game runs, the way a designer saves from an editor (a new file renamed over the old one).

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace hr;

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    // Only the first match is replaced. A missing `from` fails the test, so a change in the test
    // levels cannot silently turn an edit into no edit.
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Counts the occurrences of `what` in `text`.
int count(const std::string& text, const std::string& what) {
    int n = 0;
    // Moving on by one character lets matches overlap. Whole-line searches need that: in
    // "\nA\nA\n" the two hits for "\nA\n" share a newline, and skipping past the first would count
    // 1 instead of 2.
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class PlayWatchTest : public ::testing::Test {
protected:
    PlayWatchTest() {
        // The folder name is fixed per test, so leftovers of an interrupted run must go before the
        // copy, which fails on existing files.
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::copy(fs::path(HR_FIXTURES) / "sim", assets, fs::copy_options::recursive);
        options.dataDir = dir / "data";
        options.seed = 1;
        options.watch = true;
        game.assetDir = assets;
        game.dataDir = options.dataDir;
        game.seed = 1;
        saved = std::cout.rdbuf(printed.rdbuf());
    }
    ~PlayWatchTest() override {
        // Must happen before `printed` is destroyed, or `std::cout` would keep a dangling buffer.
        std::cout.rdbuf(saved);
        fs::remove_all(dir);
    }

    // Looked up anew on each call, since a restart replaces the nodes.
    static Node* coin(Game& g) { return g.engine().scene().findWithTag("Coin"); }
    static bool atStartPanel(Game& g) {
        const ButtonHandler* ui = ButtonHandler::instance.get();
        const Node* start = ui ? ui->startPanel.get() : nullptr;
        // Both signs are needed: the panel is visible and game time stands still.
        return start && start->activeInHierarchy() && g.engine().time().timeScale() == 0.0f;
    }

    fs::path dir =
        fs::path(::testing::TempDir()) /
        ("hr-play-watch-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // This path and the two below are built from earlier members, so the declaration order
    // matters.
    fs::path assets = dir / "assets";
    fs::path level = assets / "scenes" / "Level0.json";
    fs::path coinTemplate = assets / "templates" / "Coin.json";
    PlayOptions options;
    GameOptions game;
    std::ostringstream printed;
    std::streambuf* saved = nullptr;
};

TEST_F(PlayWatchTest, EditsRestartTheLevelAtTheStartPanelAndABrokenOneLeavesItRunning) {
    const std::string original = readFile(level);
    HeadlessBackend backend(60, false);
    // Apart from Boot and Done, a step is named after the state the test has just brought about,
    // and its case waits for or checks the result.
    enum class Step { Boot, Running, Moved, Broken, Fixed, Done } step = Step::Boot;
    Clock::time_point edited{};
    // Negative means not seen yet.
    double movedAfter = -1.0, fixedAfter = -1.0;
    float firstZ = 0.0f, movedZ = 0.0f;
    std::uint64_t movedAtFrame = 0;
    NodeRef keptCoin; // the moved level's coin (the handle is only read while the game runs)
    bool coinReplaced = false;
    std::uint64_t framesWhileBroken = 0;
    std::string failure;
    auto seconds = [&] { return std::chrono::duration<double>(Clock::now() - edited).count(); };
    // Restarts the clock as well, so `seconds()` measures from the latest edit and each step gets
    // its own time limit.
    auto edit = [&](const fs::path& file, const std::string& text, Step next) {
        saveFile(file, text);
        edited = Clock::now();
        step = next;
    };

    // Returning false from the callback ends the game; true lets it go on.
    const int code = playOn(backend, options, game, [&](Game& g) {
        // Headless frames are far faster than real ones; this keeps the run from ending while the test waits.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Node* c = coin(g);
        switch (step) {
        case Step::Boot:
            if (backend.frames() > 2 && c && atStartPanel(g) && g.engine().ui().pressAction("StartGame"))
                step = Step::Running;
            return true;
        case Step::Running:
            // Half a second of game time proves the run left the start panel, so finding the panel
            // again later can only come from a restart.
            if (g.engine().time().gameTime() < 0.5) return true;
            if (!c || atStartPanel(g)) failure = "the run did not start";
            firstZ = c ? c->worldPosition().z : 0.0f;
            edit(level, replaced(original, "\"distance\": 110,", "\"distance\": 60,"), Step::Moved);
            return failure.empty();
        case Step::Moved:
            if (movedAfter < 0.0 && c && std::abs(c->worldPosition().z - firstZ) > 1.0f && atStartPanel(g)) {
                movedAfter = seconds();
                movedAtFrame = backend.frames();
            }
            // A few frames on (the restart's own start-up load is done), the next save breaks the file.
            if (movedAfter >= 0.0 && backend.frames() > movedAtFrame + 5) {
                movedZ = c ? c->worldPosition().z : 0.0f;
                keptCoin = c ? c->ref() : NodeRef{};
                // Half of the JSON text cannot parse.
                edit(level, original.substr(0, original.size() / 2), Step::Broken);
            }
            // On a timeout the step stays where it is, and the checks after the run report it.
            return seconds() < 10.0;
        case Step::Broken:
            ++framesWhileBroken;
            // A second of the broken file: the problems print once and the level runs on as it was.
            if (seconds() < 1.0) return true;
            // Exact comparison works because the restarted level waits at the start panel with
            // time stopped. An empty handle would mean that the coin was replaced.
            if (!keptCoin || keptCoin.get()->worldPosition().z != movedZ)
                failure = "the broken save touched the level";
            // The template edit and the restored level are saved in the same callback and are
            // expected to cause one restart together, the second of the two counted below.
            edit(coinTemplate, replaced(readFile(coinTemplate), "\"radius\": 0.6", "\"radius\": 0.9"),
                 Step::Fixed);
            saveFile(level, original);
            return true;
        case Step::Fixed:
            if (c && c->worldPosition().z != movedZ) {
                fixedAfter = seconds();
                // Must be read here, while the game is still running.
                coinReplaced = !keptCoin;
                step = Step::Done;
                return false;
            }
            return seconds() < 10.0;
        case Step::Done:
            return false;
        }
        return false;
    });
    ASSERT_EQ(code, 0);
    ASSERT_TRUE(failure.empty()) << failure;
    const std::string out = printed.str();
    ASSERT_GE(movedAfter, 0.0) << "the moved coin was never seen\n" << out;
    EXPECT_LT(movedAfter, 1.0) << "seen within a second of the save";
    EXPECT_EQ(count(out, "restarted from its files"), 2) << out;

    // The broken save: its problems once, as `check` prints them, while the level ran on untouched.
    EXPECT_EQ(count(out, "does not load"), 1) << out;
    // The fix restored the level, so it is broken again with the same text for `check` to report
    // the same problems.
    saveFile(level, original.substr(0, original.size() / 2));
    std::ostringstream checked;
    std::cout.rdbuf(checked.rdbuf());
    EXPECT_EQ(runCheck({level.string()}), 1);
    // `checked` dies with this test body, so `std::cout` must not be left pointing at it.
    std::cout.rdbuf(printed.rdbuf());
    std::istringstream lines(checked.str());
    int problemLines = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("check: ")) continue;
        ++problemLines;
        // The newlines on both sides make this a whole-line match, so a problem that is part of a
        // longer line does not count.
        EXPECT_EQ(count(out, "\n" + line + "\n"), 1) << line << "\n" << out;
    }
    // Without this, a `check` that printed no problems would pass the loop above unnoticed.
    EXPECT_GT(problemLines, 0);
    EXPECT_GT(framesWhileBroken, 10u);
    EXPECT_TRUE(coinReplaced) << "the fix restarted the level from its files";

    // Has to come before the time check: an unseen fix leaves `fixedAfter` at -1, which is also
    // below 1.
    ASSERT_EQ(step, Step::Done) << "the fixed level was never seen\n" << out;
    EXPECT_LT(fixedAfter, 1.0);
    EXPECT_NE(out.find("Coin.json"), std::string::npos) << "the template edit is named\n" << out;
}

} // namespace

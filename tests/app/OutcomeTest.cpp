/*
 * Runs the built game binary's `sim` and `shot` commands through the shell and judges them from
 * outside: by exit code, standard output, standard error and the preference file left behind.
 * `run` builds the command line and returns an Outcome, whose text the tests parse as a JSON
 * summary or search for messages, and `storedLevel` then reads the level back from disk. Runs
 * within one test share a folder, so each loop pass deletes `data` first; otherwise the level
 * stored by the previous pass would carry over.
 */
#include "tests/support/RunCommand.hpp"

#include "game/PrefKeys.hpp"

#include "platform/prefs/PrefStore.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;
using hr::quoted;

struct Outcome {
    int exitCode = -1;
    std::string out; // standard output: the JSON summary line
    std::string err; // standard error: problems and warnings
};

// Counts newline characters, so a last line without one is not counted.
int lineCount(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

int occurrences(const std::string& text, const std::string& word) {
    int n = 0;
    for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        ++n;
    return n;
}

// Each test gets its own folder for the data dir, a copied asset folder, stderr and shots.
class ToolOutcome : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device seed;
        dir = fs::temp_directory_path() / ("hr-outcome-" + std::to_string(seed()));
        fs::create_directories(dir / "data");
    }
    void TearDown() override { fs::remove_all(dir); }

    // The shipped assets with one template that no longer parses.
    fs::path brokenAssets(const std::string& templateName) const {
        const fs::path assets = dir / "assets";
        // Without an overwrite option the copy throws on files that already exist, so call this at
        // most once per test.
        fs::copy(fs::path(HR_SOURCE_DIR) / "assets", assets, fs::copy_options::recursive);
        // The temporary stream closes at the end of this statement, so the broken text is on disk
        // before a tool starts.
        std::ofstream(assets / "templates" / (templateName + ".json"), std::ios::trunc) << "{broken";
        return assets;
    }

    Outcome run(const std::string& tool, const std::string& args, const fs::path& assets = {}) const {
        // Sanitizer failures get exit codes of their own, because their usual code 1 would pass
        // for the ordinary error a test expects. The setting goes after any options already in the
        // environment, so those are kept and this one wins.
        std::string command = "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}exitcode=86\" "
                              "UBSAN_OPTIONS=\"${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}exitcode=87\" ";
        if (!assets.empty()) command += "HOURGLASS_ASSETS=" + quoted(assets.string()) + " ";
        const fs::path err = dir / "stderr.txt";
        // `args` goes to the shell unquoted so that it can hold several options; callers must
        // quote any path inside it.
        command +=
            quoted(HR_BINARY) + " " + tool + " --data-dir " + quoted((dir / "data").string()) + " " + args;
        if (tool == "shot") command += " --size 135x240 --out " + quoted((dir / "shot.png").string());
        command += " 2>" + quoted(err.string());
        const hr::CommandRun r = hr::runCommand(command);
        std::ifstream in(err);
        return {r.exitCode, r.output, std::string(std::istreambuf_iterator<char>(in), {})};
    }

    int storedLevel() const {
        // Opens the file afresh after the tool has exited, so the value is what was really saved.
        hr::PrefStore prefs = hr::PrefStore::open(dir / "data" / "prefs.db");
        return prefs.getInt(hr::kLevelKey);
    }

    fs::path dir;
};

// Lamp is used from level 3 on (its autumn road) but not by the start scene: the start works and the level's
// own load fails.
TEST_F(ToolOutcome, ALevelThatCannotLoadIsAnErrorWithItsProblemsCapped) {
    const fs::path assets = brokenAssets("Lamp");
    for (const char* tool : {"sim", "shot"}) {
        SCOPED_TRACE(tool);
        fs::remove_all(dir / "data");
        const Outcome o = run(tool, "--level 3 --autopilot", assets);
        EXPECT_EQ(o.exitCode, 1) << o.err;
        EXPECT_EQ(o.out, "") << "no summary of a run that did not happen";
        EXPECT_NE(o.err.find("Lamp.json"), std::string::npos) << o.err;
        // At most 20 problem lines, the count of the rest, and the analytics notice.
        EXPECT_LE(occurrences(o.err, "error:"), 21) << o.err;
        EXPECT_NE(o.err.find("not shown"), std::string::npos) << o.err;
        EXPECT_LE(lineCount(o.err), 23) << o.err;
        // Completing a level stores the next one, so a 4 here would mean the failed run was
        // counted.
        EXPECT_EQ(storedLevel(), 3) << "the level must not count as completed";
    }
}

TEST_F(ToolOutcome, SceneOptionPlaysThatScene) {
    const fs::path file = fs::path(HR_SOURCE_DIR) / "assets" / "scenes" / "Level3.json";
    for (const char* tool : {"sim", "shot"})
        for (const std::string& scene : {std::string("Level3"), quoted(file.string())}) {
            // The scene is given once by name and once by path, and both must report the same
            // scene name. The path is quoted because it passes through the shell.
            SCOPED_TRACE(std::string(tool) + " --scene " + scene);
            fs::remove_all(dir / "data");
            const Outcome o = run(tool, "--scene " + scene + " --autopilot" +
                                            (std::string(tool) == "shot" ? " --at 2" : ""));
            ASSERT_EQ(o.exitCode, 0) << o.err;
            // With exceptions off, bad JSON gives a discarded value, which the `is_object` check
            // below turns into a readable failure.
            const nlohmann::json summary = nlohmann::json::parse(o.out, nullptr, false);
            ASSERT_TRUE(summary.is_object()) << o.out;
            EXPECT_EQ(summary["scene"], "Level3");
            if (std::string(tool) == "sim") {
                EXPECT_EQ(summary["outcome"], "completed");
            }
        }
}

TEST_F(ToolOutcome, StoredLevelBelowOneIsReportedOnceAndCompletingItStoresTwo) {
    for (const int stored : {0, -5}) {
        SCOPED_TRACE(stored);
        fs::remove_all(dir / "data");
        {
            // The inner block destroys this store before the tool opens the same file.
            hr::PrefStore prefs = hr::PrefStore::open(dir / "data" / "prefs.db");
            hr::storeLevelReached(prefs, stored);
            prefs.save();
        }
        const Outcome o = run("sim", "--autopilot");
        ASSERT_EQ(o.exitCode, 0) << o.err;
        const nlohmann::json summary = nlohmann::json::parse(o.out, nullptr, false);
        ASSERT_TRUE(summary.is_object()) << o.out;
        EXPECT_EQ(summary["outcome"], "completed");
        EXPECT_EQ(summary["level"], 1);
        EXPECT_EQ(summary["storedLevel"], 2);
        EXPECT_EQ(occurrences(o.err, "stored level " + std::to_string(stored)), 1) << o.err;
        // Adding one to the stored value would give 1 or -4; a 2 shows that the count went on from
        // level 1, the one played.
        EXPECT_EQ(storedLevel(), 2);
    }
}

} // namespace

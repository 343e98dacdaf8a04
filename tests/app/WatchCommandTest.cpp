#include "tests/support/SpawnLists.hpp"
#include "tests/support/TestFiles.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// `sim --watch` and `report --watch` as a designer runs them: the built game in a child process on a copy of
// the small test levels, its summaries read line by line while the level is saved (renamed over), broken,
// mended, then Ctrl-C.

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using hr::readFile;
using hr::saveFile;

constexpr auto kPatience = std::chrono::seconds(20); // a sanitizer build on a busy machine is slow

// The game with its standard output on a pipe read a line at a time; killed and reaped if still running.
class WatchedCommand {
public:
    WatchedCommand(const std::vector<std::string>& args, const fs::path& assets, const fs::path& errors) {
        int fds[2];
        if (pipe(fds) != 0) return;
        out = fds[0];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Ctrl-C must reach it even when the test runner was started with interrupts ignored.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none, stops;
        sigemptyset(&none);
        sigemptyset(&stops);
        sigaddset(&stops, SIGINT);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &stops);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        std::vector<std::string> argv{HR_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        const hr::SpawnLists lists(std::move(argv), {"HOURGLASS_ASSETS=" + assets.string()});
        if (posix_spawn(&pid, HR_BINARY, &actions, &attr, lists.argv(), lists.envp()) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        close(fds[1]);
    }
    ~WatchedCommand() {
        if (pid > 0 && !exitCode) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (out >= 0) close(out);
    }
    WatchedCommand(const WatchedCommand&) = delete;
    WatchedCommand& operator=(const WatchedCommand&) = delete;

    bool running() const { return pid > 0; }
    // The next line of standard output, or nothing if none came in time.
    std::optional<std::string> nextLine(Clock::duration limit = kPatience) {
        const Clock::time_point end = Clock::now() + limit;
        for (;;) {
            if (const auto nl = pending.find('\n'); nl != std::string::npos) {
                std::string line = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{out, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[4096];
            const ssize_t n = read(out, buffer, sizeof buffer);
            if (n <= 0) return std::nullopt;
            pending.append(buffer, static_cast<std::size_t>(n));
        }
    }
    // Interrupts it as Ctrl-C does and waits for its exit code (-1: it did not exit on its own in time).
    int interrupt() {
        kill(pid, SIGINT);
        const Clock::time_point end = Clock::now() + kPatience;
        int status = 0;
        while (Clock::now() < end) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return *exitCode;
            }
            usleep(10'000);
        }
        return -1;
    }

private:
    pid_t pid = -1;
    int out = -1;
    std::string pending;
    std::optional<int> exitCode;
};

// A copy of the small levels, and the first level's text with its coin on the runner's line and aside.
class WatchCommand : public ::testing::Test {
protected:
    WatchCommand() {
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::copy(fs::path(HR_FIXTURES) / "sim", assets, fs::copy_options::recursive);
        original = readFile(level);
        const std::string onTheLine = "\"distance\": 110,\n    \"lateral\": 0,";
        EXPECT_NE(original.find(onTheLine), std::string::npos);
        aside = original;
        if (const auto at = aside.find(onTheLine); at != std::string::npos)
            aside.replace(at, onTheLine.size(), "\"distance\": 110,\n    \"lateral\": 4,");
    }
    ~WatchCommand() override { fs::remove_all(dir); }

    fs::path dir =
        fs::path(::testing::TempDir()) /
        ("hr-watch-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::path assets = dir / "assets";
    fs::path level = assets / "scenes" / "Level0.json";
    std::string original, aside;
};

TEST_F(WatchCommand, SimRunsTheLevelAgainOnEachSaveABrokenOneWaitsForTheFixAndCtrlCEndsCleanly) {
    // Without input the runner keeps to the middle: it takes the coin there, not the one moved aside.
    WatchedCommand sim({"sim", "--watch", "--level", "1", "--data-dir", (dir / "data").string()}, assets,
                       dir / "stderr.txt");
    ASSERT_TRUE(sim.running());
    auto summary = [&]() -> nlohmann::json {
        const auto line = sim.nextLine();
        if (!line) return nullptr;
        return nlohmann::json::parse(*line, nullptr, false);
    };
    const nlohmann::json first = summary();
    ASSERT_TRUE(first.is_object()) << readFile(dir / "stderr.txt");
    EXPECT_EQ(first["coinsCollected"], 1);

    saveFile(level, aside);
    const Clock::time_point saved = Clock::now();
    const nlohmann::json moved = summary();
    ASSERT_TRUE(moved.is_object()) << readFile(dir / "stderr.txt");
    EXPECT_LT(Clock::now() - saved, std::chrono::seconds(1)) << "the new summary within a second";
    EXPECT_EQ(moved["coinsCollected"], 0);
    EXPECT_EQ(moved["level"], 1) << "the same level again, though the first run stored the next";

    // A broken save prints its problems and no summary; the fix runs again.
    saveFile(level, original.substr(0, original.size() / 2));
    EXPECT_EQ(sim.nextLine(std::chrono::seconds(2)), std::nullopt);
    saveFile(level, original);
    const nlohmann::json mended = summary();
    ASSERT_TRUE(mended.is_object()) << readFile(dir / "stderr.txt");
    EXPECT_EQ(mended["coinsCollected"], 1);
    const std::string errors = readFile(dir / "stderr.txt");
    EXPECT_NE(errors.find(level.string() + ": /nodes/"), std::string::npos) << errors;
    EXPECT_NE(errors.find("malformed JSON"), std::string::npos) << errors;

    EXPECT_EQ(sim.interrupt(), 0);
}

TEST_F(WatchCommand, ReportWritesItsTablesAgainOnEachSave) {
    const fs::path out = dir / "report";
    WatchedCommand report({"report", "--watch", "--level", "1", "--out", out.string()}, assets,
                          dir / "stderr.txt");
    ASSERT_TRUE(report.running());
    auto coinsWithoutInput = [&]() -> nlohmann::json {
        const auto line = report.nextLine();
        if (!line) return "no summary: " + readFile(dir / "stderr.txt");
        const nlohmann::json table = nlohmann::json::parse(readFile(out / "balance.json"), nullptr, false);
        if (!table.is_object()) return "no table";
        return table["levels"][0]["noInput"]["coinsCollected"];
    };
    EXPECT_EQ(coinsWithoutInput(), 1);
    saveFile(level, aside);
    EXPECT_EQ(coinsWithoutInput(), 0);
    EXPECT_EQ(report.interrupt(), 0);
}

} // namespace

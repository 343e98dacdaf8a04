#include "tests/support/RunCommand.hpp"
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
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/render/ImageIo.hpp"

// Plays the real window under a private Xvfb with xdotool, the way a player would: the start screen, a tap,
// a drag, the window hidden (the run pauses and the process sleeps), shown again, closed. Every wait polls
// for what it waits for, with a generous limit; nothing sleeps for a fixed time except the CPU sample.

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using hr::quoted;
using hr::readFile;

constexpr auto kPatience = std::chrono::seconds(30); // a sanitizer build on a busy machine is slow
constexpr int kWidth = 270;
constexpr int kHeight = 480;

bool onPath(const std::string& program) {
    return hr::runCommand("command -v " + quoted(program) + " >/dev/null 2>&1").exitCode == 0;
}

bool waitFor(const std::function<bool()>& done, Clock::duration limit = kPatience) {
    const Clock::time_point end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A child process that is killed (if still running) and reaped when this goes.
class Child {
public:
    // `fd3` (when >= 0) becomes the child's descriptor 3; stdout and stderr go to `log`.
    Child(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv, const fs::path& log,
          int fd3 = -1) {
        const hr::SpawnLists lists(args, extraEnv);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (fd3 >= 0) posix_spawn_file_actions_adddup2(&actions, fd3, 3);
        if (posix_spawnp(&pid, lists.argv()[0], &actions, nullptr, lists.argv(), lists.envp()) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() {
        if (pid > 0 && !exitStatus) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t id() const { return pid; }
    bool running() {
        if (pid <= 0 || exitStatus) return false;
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) exitStatus = status;
        return !exitStatus;
    }
    // The exit code once it ended by itself within the limit; -1 if a signal ended it, nullopt if it did not.
    std::optional<int> waitExit() {
        if (!waitFor([this] { return !running(); })) return std::nullopt;
        return WIFEXITED(*exitStatus) ? WEXITSTATUS(*exitStatus) : -1;
    }
    // Seconds of CPU the process has used (user + system), from /proc.
    double cpuSeconds() const {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::istringstream fields(stat.substr(stat.rfind(')') + 2)); // the name may hold spaces
        std::string field;
        long ticks = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i)
            if (i >= 14) ticks += std::stol(field);
        return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }

private:
    pid_t pid = -1;
    std::optional<int> exitStatus;
};

// The colour a UI file sets on a node of the UI root ("#rrggbb" or "#rrggbbaa"), as 0xRRGGBB.
std::uint32_t uiColour(const std::string& nodePath) {
    std::ifstream in(std::string(HR_SOURCE_DIR) + "/assets/templates/UIRoot.json");
    nlohmann::json node = nlohmann::json::parse(in);
    std::istringstream parts(nodePath);
    for (std::string name; std::getline(parts, name, '/');) {
        nlohmann::json next;
        for (const nlohmann::json& child : node["children"])
            if (child.value("name", "") == name) next = child;
        if (next.is_null()) return 0;
        node = std::move(next);
    }
    for (const nlohmann::json& c : node["components"])
        if (c.value("type", "") == "UiImage" && c.contains("color"))
            return static_cast<std::uint32_t>(
                std::stoul(c["color"].get<std::string>().substr(1, 6), nullptr, 16));
    return 0;
}

// The share of the picture's pixels within a few steps of `colour` in every channel.
double share(const hr::Image& image, std::uint32_t colour) {
    const int want[3] = {int(colour >> 16 & 0xff), int(colour >> 8 & 0xff), int(colour & 0xff)};
    std::size_t hits = 0;
    for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
        bool near = true;
        for (int c = 0; c < 3; ++c)
            near = near && std::abs(int(image.rgba[i + c]) - want[c]) <= 6;
        hits += near ? 1 : 0;
    }
    return image.rgba.empty() ? 0.0 : static_cast<double>(hits) / static_cast<double>(image.rgba.size() / 4);
}

// Mean absolute difference per channel, 0..255; pictures of different sizes are as far apart as can be.
double difference(const hr::Image& a, const hr::Image& b) {
    if (a.width != b.width || a.height != b.height || a.rgba.empty()) return 255.0;
    double sum = 0.0;
    for (std::size_t i = 0; i < a.rgba.size(); ++i)
        if (i % 4 != 3) sum += std::abs(int(a.rgba[i]) - int(b.rgba[i]));
    return sum / static_cast<double>(a.rgba.size() / 4 * 3);
}

// A sanitizer build checks the game for leaks at exit; what system libraries keep is not the game's.
std::string leakSuppressions() {
    const char* given = std::getenv("LSAN_OPTIONS");
    // intercept_tls_get_addr=0: GCC 12's leak checker guesses where a GL driver's dynamic TLS block ends
    // from a header it expects 16 bytes into a page, and crashes at exit when a block merely lands there
    // (a matter of heap layout, so of any change to the game).
    return std::string("LSAN_OPTIONS=") + (given && *given ? std::string(given) + ":" : std::string()) +
           "intercept_tls_get_addr=0:print_suppressions=0:suppressions=" + HR_SOURCE_DIR +
           "/tests/support/window-leaks.supp";
}

class PlayWindow : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* program : {"Xvfb", "xdotool"})
            if (!onPath(program)) GTEST_SKIP() << program << " is not installed (scripts/setup installs it)";
        std::random_device seed;
        dir = fs::temp_directory_path() / ("hr-window-test-" + std::to_string(seed()));
        fs::create_directories(dir / "data");
        // Xvfb picks a free display itself and writes its number to descriptor 3 once it is listening.
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        xvfb.emplace(std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0", "800x1000x24",
                                              "-nolisten", "tcp"},
                     std::vector<std::string>{}, dir / "xvfb.log", fds[1]);
        close(fds[1]);
        std::string number;
        pollfd ready{fds[0], POLLIN, 0};
        char c = 0;
        while (poll(&ready, 1, 10000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (number.empty()) GTEST_SKIP() << "no X server could be started: " << readFile(dir / "xvfb.log");
        display = ":" + number;
    }
    void TearDown() override {
        game.reset();
        xvfb.reset();
        if (!dir.empty()) fs::remove_all(dir);
    }

    std::string xdo(const std::string& args) const {
        return hr::runCommand("DISPLAY=" + display + " xdotool " + args + " 2>/dev/null").output;
    }
    // Asks the game for a screenshot (F12) and reads it once it is written.
    hr::Image screenshot() {
        xdo("windowfocus " + window); // without a window manager the focus goes astray after a hide
        xdo("key F12");
        const fs::path file = dir / "data" / ("screenshot-" + std::to_string(++shots) + ".png");
        hr::Image image;
        if (!waitFor([&] { return fs::exists(file) || !game->running(); })) return image;
        std::string error;
        EXPECT_TRUE(hr::readImage(file.string(), image, error)) << error;
        return image;
    }
    // Screenshots until `shows` holds for one (the game may still be on its way there).
    hr::Image screenshotShowing(const std::function<bool(const hr::Image&)>& shows) {
        hr::Image image;
        waitFor([&] { return !game->running() || shows(image = screenshot()); });
        return image;
    }
    // Waits for the game's window to show and takes its place on the screen; `log` is the game's output.
    void findWindow(const fs::path& log) {
        ASSERT_TRUE(waitFor([&] {
            window = xdo("search --onlyvisible --pid " + std::to_string(game->id()) + " --name .");
            return !window.empty() || !game->running();
        })) << "no window came up";
        ASSERT_TRUE(game->running()) << readFile(log);
        window = window.substr(0, window.find('\n'));
        std::istringstream geometry(xdo("getwindowgeometry --shell " + window));
        for (std::string line; std::getline(geometry, line);) {
            if (line.rfind("X=", 0) == 0) left = std::stoi(line.substr(2));
            if (line.rfind("Y=", 0) == 0) top = std::stoi(line.substr(2));
        }
    }
    void at(int x, int y) const {
        xdo("mousemove " + std::to_string(left + x) + " " + std::to_string(top + y));
    }

    fs::path dir;
    std::string display;
    std::optional<Child> xvfb;
    std::optional<Child> game;
    std::string window;
    int left = 0, top = 0, shots = 0;
};

TEST_F(PlayWindow, StartsPlaysPausesWhenHiddenSleepsAndClosesCleanly) {
    const fs::path log = dir / "game.log";
    game.emplace(std::vector<std::string>{HR_BINARY, "play", "--level", "2", "--size",
                                          std::to_string(kWidth) + "x" + std::to_string(kHeight),
                                          "--data-dir", (dir / "data").string()},
                 std::vector<std::string>{"DISPLAY=" + display, "SDL_AUDIODRIVER=dummy", leakSuppressions()},
                 log);
    ASSERT_NO_FATAL_FAILURE(findWindow(log));
    at(kWidth / 2, kHeight / 2);

    // The start screen: the studio button of the start panel, and what the headless shot draws there.
    const std::uint32_t studio = uiColour("SafeArea/StartPanel/BottomRow/StudioButton");
    const std::uint32_t hud = uiColour("SafeArea/GamePlayPanel/TopBar/PauseButton/BarLeft");
    const std::uint32_t resume = uiColour("SafeArea/PausePanel/Card/ResumeButton");
    const std::uint32_t card = uiColour("SafeArea/PausePanel/Card");
    ASSERT_NE(studio, 0u);
    const hr::Image start = screenshotShowing([&](const hr::Image& i) { return share(i, studio) > 0.01; });
    ASSERT_EQ(start.width, kWidth) << "the window's frame is not its drawable size";
    ASSERT_EQ(start.height, kHeight);
    EXPECT_GT(share(start, studio), 0.01) << "no start panel";

    const fs::path script = dir / "stay.json";
    std::ofstream(script) << R"({"autoStart": false, "events": []})";
    const fs::path headless = dir / "headless.png";
    ASSERT_EQ(hr::runCommand(quoted(HR_BINARY) + " shot --level 2 --at 0.5 --size 270x480 --input " +
                             quoted(script.string()) + " --data-dir " + quoted((dir / "shot").string()) +
                             " --out " + quoted(headless.string()) + " >/dev/null 2>&1")
                  .exitCode,
              0);
    hr::Image reference;
    std::string error;
    ASSERT_TRUE(hr::readImage(headless.string(), reference, error)) << error;

    // A tap starts the run: the start panel goes, the HUD comes; a drag steers.
    at(kWidth / 2, kHeight * 3 / 4);
    xdo("click 1");
    const hr::Image playing = screenshotShowing([&](const hr::Image& i) { return share(i, studio) < 0.001; });
    EXPECT_GT(share(playing, hud), 0.0005) << "no pause button on the HUD";
    // Only the start screen's animations differ (well under 1 step a channel); leaving it is tens of steps.
    EXPECT_LT(difference(start, reference), 5.0)
        << "the window's start screen is not the one the game draws headless";
    EXPECT_GT(difference(start, playing), 20.0) << "the tap changed nothing";
    xdo("mousedown 1");
    for (int dx = 10; dx <= 60; dx += 10)
        at(kWidth / 2 + dx, kHeight * 3 / 4);
    xdo("mouseup 1");

    // Hidden, it pauses and sleeps: next to no CPU while hidden.
    xdo("windowunmap --sync " + window);
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // a frame under way ends
    const double before = game->cpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double hiddenCpu = game->cpuSeconds() - before;
    EXPECT_LT(hiddenCpu, 0.1) << "a hidden window used " << hiddenCpu * 100 << "% of a CPU";

    // Shown again, it draws at once, and the run waits on the pause panel.
    xdo("windowmap --sync " + window);
    const hr::Image paused = screenshotShowing([&](const hr::Image& i) { return share(i, resume) > 0.01; });
    EXPECT_GT(share(paused, resume), 0.01) << "no pause panel after the window came back";
    EXPECT_GT(share(paused, card), 0.05) << "no pause card";

    // Closing (SIGTERM reaches SDL as the same quit event as the window's close button) ends it cleanly.
    kill(game->id(), SIGTERM);
    const std::optional<int> code = game->waitExit();
    ASSERT_TRUE(code.has_value()) << "still running after the close";
    EXPECT_EQ(*code, 0) << readFile(log);
    std::istringstream lines(readFile(log));
    for (std::string line; std::getline(lines, line);)
        EXPECT_EQ(line.rfind("hourglass-road: ", 0), 0u) << "a line that is not the game's: " << line;
}

// A session in the real window, recorded and traced, closed mid-run; sim replays the recording to the same
// run, frame for frame, at whatever rate the window happened to run.
TEST_F(PlayWindow, ARecordedSessionReplaysInSimToTheSameRun) {
    const fs::path log = dir / "game.log";
    const fs::path recording = dir / "session.json";
    const fs::path playTrace = dir / "play.jsonl";
    game.emplace(std::vector<std::string>{HR_BINARY, "play", "--level", "2", "--size",
                                          std::to_string(kWidth) + "x" + std::to_string(kHeight),
                                          "--data-dir", (dir / "data").string(), "--record",
                                          recording.string(), "--trace", playTrace.string()},
                 std::vector<std::string>{"DISPLAY=" + display, "SDL_AUDIODRIVER=dummy", leakSuppressions()},
                 log);
    ASSERT_NO_FATAL_FAILURE(findWindow(log));
    // The start screen is up once a screenshot shows its studio button; then a tap and two drags.
    const std::uint32_t studio = uiColour("SafeArea/StartPanel/BottomRow/StudioButton");
    screenshotShowing([&](const hr::Image& i) { return share(i, studio) > 0.01; });
    at(kWidth / 2, kHeight * 3 / 4);
    xdo("click 1");
    screenshotShowing([&](const hr::Image& i) { return share(i, studio) < 0.001; });
    for (const int side : {1, -1}) {
        at(kWidth / 2, kHeight * 3 / 4);
        xdo("mousedown 1");
        for (int dx = 10; dx <= 50; dx += 10)
            at(kWidth / 2 + side * dx, kHeight * 3 / 4);
        xdo("mouseup 1");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    kill(game->id(), SIGTERM); // the window's close
    const std::optional<int> code = game->waitExit();
    ASSERT_TRUE(code.has_value()) << "still running after the close";
    ASSERT_EQ(*code, 0) << readFile(log);

    const nlohmann::json doc = nlohmann::json::parse(readFile(recording), nullptr, false);
    ASSERT_TRUE(doc.is_object()) << "a closed session's recording is whole";
    const nlohmann::json ending = doc["frames"].back()["end"];
    const fs::path simTrace = dir / "sim.jsonl";
    const hr::CommandRun replay = hr::runCommand(
        quoted(HR_BINARY) + " sim --input " + quoted(recording.string()) + " --trace " +
        quoted(simTrace.string()) + " --data-dir " + quoted((dir / "replay").string()) + " 2>/dev/null");
    ASSERT_EQ(replay.exitCode, 0);
    const nlohmann::json summary = nlohmann::json::parse(replay.output, nullptr, false);
    for (const char* key : {"scene", "level", "outcome", "age", "frames", "simSeconds", "coinsCollected"})
        EXPECT_EQ(summary[key], ending[key]) << key;
    EXPECT_GT(ending["simSeconds"].get<double>(), 0.0) << "the tap started the run";
    EXPECT_EQ(readFile(simTrace), readFile(playTrace)) << "the same trace, row for row";
}

} // namespace

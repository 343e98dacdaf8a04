/*
 * Checks Analytics from the outside, by the result of start(), the text on stderr, the files under
 * a temporary folder and the process's signal and terminate handlers. The base fixture gives a
 * test its own folder and turns log output on, and the parameterised fixtures build on it. Handler
 * tests take a snapshot before, during and after an object's life and compare them. Crash tests
 * die in a forked child, because a fatal signal would otherwise end the whole test run. Stderr
 * capture and handlers are process-wide, so captures must not overlap and changed handlers have to
 * be put back.
 */
#include "platform/services/Analytics.hpp"

#include "platform/core/Log.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <exception>
#include <fstream>
#include <iterator>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace hr {
namespace {

namespace fs = std::filesystem;

constexpr const char* kValidKey = "ABCDEFGHIJ0123456789";
// Order matters: snapshots use the same indexes, and the tests rely on index 0 as the
// representative and on index 2 being SIGFPE.
constexpr std::array<int, 5> kFatalSignals = {SIGSEGV, SIGABRT, SIGFPE, SIGILL, SIGBUS};

AnalyticsOptions everythingOn() {
    return {
        .crashReporting = true, .ownLogging = true, .logLevel = Analytics::kMostVerbose, .messaging = true};
}

// Binary mode keeps the bytes exact for searching. A file that cannot be opened reads as an empty
// string.
std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Directories are walked but not listed, so an empty folder goes unnoticed here. The order is
// unspecified, and a missing dir throws filesystem_error.
std::vector<fs::path> filesUnder(const fs::path& dir) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    return files;
}

// Counts newline characters, so an unfinished last line is not counted: "a\nb" gives 1.
long lineCount(const std::string& text) {
    return std::count(text.begin(), text.end(), '\n');
}

// The view carries its length, so a part with a NUL inside is searched for whole. An empty part is
// found in any text.
bool contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

class AnalyticsTest : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "hr-analytics-XXXXXX").string();
        // mkdtemp overwrites the six X's in place, so pattern must be a writable buffer and holds
        // the real folder name only after this call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        // The log assertions read stderr, so output has to be on whatever ran earlier in this
        // process.
        setLogQuiet(false);
    }
    // Runs after the test body's locals are destroyed, so an Analytics object is gone before its
    // folder is.
    void TearDown() override { fs::remove_all(dir); }

    fs::path dir;
};

// The key is a std::string rather than a C string so that a case can hold a NUL byte in the
// middle.
struct KeyCase {
    const char* name;
    std::string key;
    bool enabled;
    const char* warning; // part of the one warning when off
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const KeyCase& param, std::ostream* out) {
    *out << param.name;
}

class AnalyticsKeyTest : public AnalyticsTest, public testing::WithParamInterface<KeyCase> {};

// Sends one key through start() and checks that the result, validKey(), the log and the disk all
// agree on whether it was accepted.
TEST_P(AnalyticsKeyTest, AcceptsOnlyWellFormedKeysAndNeverWritesTheKey) {
    const KeyCase& param = GetParam();
    testing::internal::CaptureStderr();
    bool enabled = false;
    {
        // The inner scope destroys the object while stderr is still captured, so anything logged
        // on destruction is checked too.
        Analytics analytics;
        enabled = analytics.start(everythingOn(), param.key, dir);
        EXPECT_EQ(analytics.enabled(), enabled);
        // A rejected key still counts as started: started() says that start() ran, enabled() says
        // that it succeeded.
        EXPECT_TRUE(analytics.started());
        EXPECT_EQ(analytics.reportingCrashes(), enabled);
    }
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(enabled, param.enabled);
    EXPECT_EQ(Analytics::validKey(param.key), param.enabled);

    std::vector<fs::path> files = filesUnder(dir);
    // The empty key is left out because an empty string is found in every text, which would fail
    // these checks.
    if (!param.key.empty()) {
        EXPECT_FALSE(contains(log, param.key)) << log;
        for (const fs::path& file : files)
            EXPECT_FALSE(contains(readFile(file), param.key)) << file;
    }
    if (param.enabled) {
        EXPECT_EQ(log,
                  "hourglass-road: analytics: started (crash reporting on, messaging on, log level 5)\n");
        // Must be fatal, since files[0] is read next. An exact match also shows that a normal run
        // leaves no crash report behind.
        ASSERT_EQ(files, std::vector<fs::path>{dir / "analytics" / "startup.json"});
        nlohmann::json record = nlohmann::json::parse(readFile(files[0]));
        EXPECT_EQ(record["keyAccepted"], true);
        // JSON objects compare regardless of field order but need the same set of fields, so an
        // extra option fails here.
        EXPECT_EQ(record["options"],
                  (nlohmann::json{
                      {"crashReporting", true}, {"ownLogging", true}, {"logLevel", 5}, {"messaging", true}}));
        std::time_t now = std::time(nullptr);
        // The difference may go either way, so a clock step or a slow run of up to a minute is
        // tolerated.
        EXPECT_LE(std::abs(record["time"].get<std::int64_t>() - now), 60);
        // Nothing beyond what is listed here: a new field would be the place a key trace creeps in.
        for (const auto& [field, value] : record.items()) {
            EXPECT_TRUE(field == "time" || field == "pid" || field == "keyAccepted" || field == "options")
                << field;
        }
    } else {
        EXPECT_EQ(lineCount(log), 1) << log;
        EXPECT_TRUE(contains(log, std::string("warning: analytics: ") + param.warning)) << log;
        EXPECT_TRUE(contains(log, "analytics is off")) << log;
        EXPECT_TRUE(files.empty());
        // filesUnder() skips directories, so this separate check is what catches an empty folder
        // created for a rejected key.
        EXPECT_FALSE(fs::exists(dir / "analytics"));
    }
}

// The rejected keys sit close to the valid form: 19 and 21 characters bracket the length, and
// others break one character. The NUL case passes its length, 10 + 1 + 9 = 20, because a plain C
// string would end at the NUL; its literal is split because "\012" would be read as one octal
// escape. The names become test names, so they must be alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Forms, AnalyticsKeyTest,
    testing::Values(
        KeyCase{"TwentyValid", kValidKey, true, ""}, KeyCase{"AllDigits", "01234567890123456789", true, ""},
        KeyCase{"Nineteen", "ABCDEFGHIJ012345678", false, "the key from settings is malformed"},
        KeyCase{"TwentyOne", "ABCDEFGHIJ0123456789Z", false, "the key from settings is malformed"},
        KeyCase{"Lowercase", "abcdefghij0123456789", false, "the key from settings is malformed"},
        KeyCase{"OneLowercase", "ABCDEFGHIj0123456789", false, "the key from settings is malformed"},
        KeyCase{"WithSpace", "ABCDEFGHIJ 123456789", false, "the key from settings is malformed"},
        KeyCase{"WithDash", "ABCDEFGHIJ-123456789", false, "the key from settings is malformed"},
        // 18 letters and one two-byte character: twenty bytes, still not twenty A-Z 0-9.
        KeyCase{"UnicodeTwentyBytes", "ABCDEFGHIJ01234567\xc3\x84", false,
                "the key from settings is malformed"},
        KeyCase{"EmbeddedNul",
                std::string("ABCDEFGHIJ\0"
                            "123456789",
                            20),
                false, "the key from settings is malformed"},
        KeyCase{"Empty", "", false, "no key is set"}),
    [](const testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

// The second call differs in options, key and folder, so whichever of them it acted on would show.
TEST_F(AnalyticsTest, SecondStartDoesNothingAndReturnsTheFirstResult) {
    testing::internal::CaptureStderr();
    Analytics analytics;
    EXPECT_FALSE(analytics.started());
    EXPECT_EQ(analytics.startCount(), 0);
    AnalyticsOptions first{.crashReporting = false, .ownLogging = true, .logLevel = 2, .messaging = false};
    EXPECT_TRUE(analytics.start(first, kValidKey, dir));
    fs::path record = dir / "analytics" / "startup.json";
    // Deleting the record makes a second write visible: the file would come back.
    fs::remove(record);
    // "bad" is malformed, yet true comes back, because the call repeats the first result without
    // looking at the key.
    EXPECT_TRUE(analytics.start(everythingOn(), "bad", dir / "elsewhere"));
    std::string log = testing::internal::GetCapturedStderr();
    // Two calls give a count of 1: a call that does nothing is not counted.
    EXPECT_EQ(analytics.startCount(), 1);
    EXPECT_EQ(analytics.options().logLevel, 2);
    EXPECT_FALSE(analytics.options().crashReporting);
    EXPECT_FALSE(analytics.reportingCrashes());
    EXPECT_FALSE(fs::exists(record));
    EXPECT_FALSE(fs::exists(dir / "elsewhere"));
    EXPECT_EQ(log, "hourglass-road: analytics: started (crash reporting off, messaging off, log level 2)\n");
}

// A failure uses up the single attempt, so a valid key given afterwards still yields false. The
// one log line also shows that the missing-key warning appears with default options, under which a
// successful start is silent.
TEST_F(AnalyticsTest, FailedStartIsNotRetried) {
    testing::internal::CaptureStderr();
    Analytics analytics;
    EXPECT_FALSE(analytics.start({}, "", dir));
    EXPECT_FALSE(analytics.start({}, kValidKey, dir));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(lineCount(log), 1) << log;
    EXPECT_TRUE(analytics.started());
    EXPECT_FALSE(analytics.enabled());
    EXPECT_EQ(analytics.startCount(), 1);
}

TEST_F(AnalyticsTest, WithoutOwnLoggingStartIsSilentAndLogLevelIsClamped) {
    Analytics quiet;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(quiet.start({}, kValidKey, dir));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // Out-of-range levels go to the nearest end: -3 becomes 0 and 9 becomes kMostVerbose.
    for (auto [given, used] : {std::pair{-3, 0}, std::pair{9, Analytics::kMostVerbose}}) {
        Analytics analytics;
        testing::internal::CaptureStderr();
        analytics.start({.logLevel = given}, kValidKey, dir);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(analytics.options().logLevel, used);
        EXPECT_EQ(lineCount(log), 1) << log;
        // The warning quotes the level as given, while options() holds the clamped one.
        EXPECT_TRUE(contains(log, "log level " + std::to_string(given))) << log;
    }
}

TEST_F(AnalyticsTest, UnwritableDataDirKeepsAnalyticsOnWithoutCrashReports) {
    fs::path blocker = dir / "file";
    // A regular file where the folder should be makes creation fail even for root, which
    // permission bits would not. The temporary stream is flushed and closed at the end of this
    // statement.
    std::ofstream(blocker) << "not a folder";
    Analytics analytics;
    testing::internal::CaptureStderr();
    // Losing the crash folder is not fatal: start() still succeeds and only crash reporting is
    // dropped.
    EXPECT_TRUE(analytics.start(everythingOn(), kValidKey, blocker));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(analytics.reportingCrashes());
    EXPECT_TRUE(contains(log, "warning: analytics: cannot create")) << log;
    EXPECT_TRUE(contains(log, "crash reporting off")) << log;
}

// Signal actions and the terminate handler belong to the whole process, while the alternate signal
// stack belongs to the calling thread, so snapshots to be compared must come from the same thread.
struct HandlerSnapshot {
    std::array<struct sigaction, kFatalSignals.size()> actions{};
    std::terminate_handler terminate = nullptr;
    stack_t signalStack{};
};

// Passing null as the new value makes sigaction and sigaltstack report the current state without
// changing it.
HandlerSnapshot snapshot() {
    HandlerSnapshot shot;
    for (std::size_t i = 0; i < kFatalSignals.size(); ++i)
        sigaction(kFatalSignals[i], nullptr, &shot.actions[i]);
    shot.terminate = std::get_terminate();
    sigaltstack(nullptr, &shot.signalStack);
    return shot;
}

void* handlerOf(const struct sigaction& action) {
    // The two handler fields may share storage, and SA_SIGINFO tells which one is valid. As void*
    // the default and ignore markers can be compared as well.
    return (action.sa_flags & SA_SIGINFO) != 0 ? reinterpret_cast<void*>(action.sa_sigaction)
                                               : reinterpret_cast<void*>(action.sa_handler);
}

// The C library adds flags of its own when a handler is set, so only the ones a caller chooses are compared.
int userFlags(const struct sigaction& action) {
    return action.sa_flags & (SA_SIGINFO | SA_ONSTACK | SA_RESETHAND | SA_NODEFER | SA_RESTART);
}

// Never called in these tests; its address serves as a recognisable value. The same holds for
// customTerminate, which aborts because a terminate handler must not return.
void customSignalHandler(int) {}
void customTerminate() {
    std::abort();
}

TEST_F(AnalyticsTest, DestructorPutsBackTheHandlersThatWereThere) {
    struct sigaction custom {};
    custom.sa_handler = &customSignalHandler;
    sigemptyset(&custom.sa_mask);
    struct sigaction saved {};
    // With a custom handler on SIGFPE, resetting everything to the default would not pass as
    // restoring it.
    sigaction(SIGFPE, &custom, &saved);
    std::terminate_handler savedTerminate = std::set_terminate(&customTerminate);

    // Taken after the custom handlers are in, so they are part of the state that must come back.
    HandlerSnapshot before = snapshot();
    {
        Analytics analytics;
        ASSERT_TRUE(analytics.start({.crashReporting = true}, kValidKey, dir));
        ASSERT_TRUE(analytics.reportingCrashes());
        HandlerSnapshot during = snapshot();
        for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
            EXPECT_NE(handlerOf(during.actions[i]), handlerOf(before.actions[i])) << kFatalSignals[i];
            // All five signals must share one handler, which lets other tests look at index 0
            // alone.
            EXPECT_EQ(handlerOf(during.actions[i]), handlerOf(during.actions[0])) << kFatalSignals[i];
        }
        EXPECT_NE(during.terminate, &customTerminate);
        // A cleared SS_DISABLE means an alternate stack is set, which lets a handler run even when
        // the normal stack has overflowed.
        EXPECT_EQ(during.signalStack.ss_flags & SS_DISABLE, 0);
    }
    HandlerSnapshot after = snapshot();
    for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
        EXPECT_EQ(handlerOf(after.actions[i]), handlerOf(before.actions[i])) << kFatalSignals[i];
        EXPECT_EQ(userFlags(after.actions[i]), userFlags(before.actions[i])) << kFatalSignals[i];
    }
    // Index 2 is SIGFPE. Comparing with the function itself does not depend on the first snapshot
    // being right.
    EXPECT_EQ(handlerOf(after.actions[2]), reinterpret_cast<void*>(&customSignalHandler));
    EXPECT_EQ(after.terminate, &customTerminate);
    EXPECT_EQ(after.signalStack.ss_sp, before.signalStack.ss_sp);
    EXPECT_EQ(after.signalStack.ss_flags, before.signalStack.ss_flags);

    // Later tests share this process, so the handlers found at the start are put back.
    std::set_terminate(savedTerminate);
    sigaction(SIGFPE, &saved, nullptr);
}

// Analytics is enabled here but crash reporting is off by default, and the second snapshot is
// taken while the object is alive.
TEST_F(AnalyticsTest, WithoutCrashReportingNoHandlerIsTouched) {
    HandlerSnapshot before = snapshot();
    Analytics analytics;
    ASSERT_TRUE(analytics.start({}, kValidKey, dir));
    HandlerSnapshot during = snapshot();
    for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
        EXPECT_EQ(handlerOf(during.actions[i]), handlerOf(before.actions[i])) << kFatalSignals[i];
    }
    EXPECT_EQ(during.terminate, before.terminate);
    EXPECT_FALSE(analytics.reportingCrashes());
}

TEST_F(AnalyticsTest, OnlyOneObjectHoldsTheCrashHandlers) {
    HandlerSnapshot before = snapshot();
    {
        Analytics first;
        ASSERT_TRUE(first.start({.crashReporting = true}, kValidKey, dir));
        HandlerSnapshot installed = snapshot();
        {
            Analytics second;
            testing::internal::CaptureStderr();
            // The second object still starts and returns true; it goes without crash reporting and
            // logs one line about it, even with own logging off.
            EXPECT_TRUE(second.start({.crashReporting = true}, kValidKey, dir / "second"));
            std::string log = testing::internal::GetCapturedStderr();
            EXPECT_FALSE(second.reportingCrashes());
            EXPECT_EQ(lineCount(log), 1) << log;
        }
        // The second object's destruction must not have pulled the first one's handlers.
        HandlerSnapshot still = snapshot();
        EXPECT_EQ(handlerOf(still.actions[0]), handlerOf(installed.actions[0]));
        EXPECT_EQ(still.terminate, installed.terminate);
    }
    // Once the owner itself is destroyed, the handler from before both objects is back.
    EXPECT_EQ(handlerOf(snapshot().actions[0]), handlerOf(before.actions[0]));
}

// Crash cases run in a forked child, which starts analytics and then dies; the parent checks how it died
// and what it left behind.
enum class Fatal { Raise, UncaughtException };

// signal is what the child must die of. It is raised directly for Raise; for UncaughtException it
// is the SIGABRT that ends std::terminate.
struct CrashCase {
    const char* name;
    Fatal fatal;
    int signal;
    const char* signalLine;
    const char* reasonLine; // nullptr: no reason line expected
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const CrashCase& param, std::ostream* out) {
    *out << param.name;
}

void throwRuntimeError(const std::string& message) {
    throw std::runtime_error(message);
}

// An exception leaving a noexcept function calls std::terminate, so no catch block further up,
// such as the test framework's own, can swallow it.
void callWithoutExceptions(const std::string& message) noexcept {
    throwRuntimeError(message);
}

class AnalyticsCrashTest : public AnalyticsTest, public testing::WithParamInterface<CrashCase> {};

TEST_P(AnalyticsCrashTest, ChildWritesAReportAndDiesOfTheSignal) {
    const CrashCase& param = GetParam();
    // Read before the fork, so it is a lower bound for the time in the report's name.
    std::time_t before = std::time(nullptr);
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // A core limit of zero keeps these deliberate crashes from leaving core files.
        rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        Analytics analytics;
        // _exit skips destructors and TearDown, which would delete the folder the parent still has
        // to read. Status 90 means start() failed; 91 below means the child outlived its crash.
        if (!analytics.start({.crashReporting = true}, kValidKey, dir)) _exit(90);
        if (param.fatal == Fatal::Raise) {
            raise(param.signal);
        } else {
            callWithoutExceptions("boom from the test");
        }
        _exit(91);
    }
    int status = 0;
    // The parent must wait before it looks at the folder, since the report is complete only once
    // the child is dead.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The report is named from CLOCK_REALTIME; std::time() may read the coarse clock, which lags it by a
    // tick and so can still show the previous second.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const std::time_t after = now.tv_sec;
    // The child has to die of the signal itself; a handler that wrote the report and then exited
    // normally would fail here.
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    EXPECT_EQ(WTERMSIG(status), param.signal);

    std::vector<fs::path> reports;
    for (const fs::path& file : filesUnder(dir)) {
        // A successful start also writes startup.json, so it is set aside before the reports are
        // counted.
        if (file.filename() != "startup.json") reports.push_back(file);
    }
    ASSERT_EQ(reports.size(), 1u);
    // crash-<unix time>-<pid>.txt
    const std::string name = reports[0].filename().string();
    long stamp = 0, pid = 0;
    char tail[8] = {};
    // All three conversions must succeed: "crash-1700000000-4242.txt" gives 1700000000, 4242 and
    // "txt". %3s stores at most three characters and a NUL, which fits tail.
    ASSERT_EQ(std::sscanf(name.c_str(), "crash-%ld-%ld.%3s", &stamp, &pid, tail), 3) << name;
    EXPECT_STREQ(tail, "txt");
    EXPECT_EQ(reports[0].parent_path(), dir / "analytics");
    EXPECT_EQ(pid, child);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);

    std::string report = readFile(reports[0]);
    EXPECT_TRUE(contains(report, param.signalLine)) << report;
    if (param.reasonLine != nullptr) {
        EXPECT_TRUE(contains(report, param.reasonLine)) << report;
    }
    EXPECT_TRUE(contains(report, "pid: " + std::to_string(child) + "\n")) << report;
    std::size_t trace = report.find("backtrace:\n");
    ASSERT_NE(trace, std::string::npos) << report;
    // The count includes the "backtrace:" heading, so 3 means at least two lines follow it.
    EXPECT_GE(lineCount(report.substr(trace)), 3) << report;
    EXPECT_FALSE(contains(report, kValidKey));
}

// The numbers in the expected lines follow Linux, where SIGBUS is 7. The Terminate case also
// expects the exception's own text in the reason line.
INSTANTIATE_TEST_SUITE_P(
    Causes, AnalyticsCrashTest,
    testing::Values(CrashCase{"Segv", Fatal::Raise, SIGSEGV, "signal: SIGSEGV (11)\n", nullptr},
                    CrashCase{"Abort", Fatal::Raise, SIGABRT, "signal: SIGABRT (6)\n", nullptr},
                    CrashCase{"Fpe", Fatal::Raise, SIGFPE, "signal: SIGFPE (8)\n", nullptr},
                    CrashCase{"Ill", Fatal::Raise, SIGILL, "signal: SIGILL (4)\n", nullptr},
                    CrashCase{"Bus", Fatal::Raise, SIGBUS, "signal: SIGBUS (7)\n", nullptr},
                    CrashCase{"Terminate", Fatal::UncaughtException, SIGABRT, "signal: SIGABRT (6)\n",
                              "reason: std::terminate (uncaught exception: boom from the test)\n"}),
    [](const testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace hr

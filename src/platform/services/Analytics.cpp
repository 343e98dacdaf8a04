/*
 * Switches a local analytics record on once per object and, when asked, leaves a crash report on
 * disk before the process dies. start() checks the key, writes the start-up record and hands the
 * folder to installCrashHandlers(), which prepares the report path ahead of time and calls
 * install(). From then on a fatal signal enters onSignal() and std::terminate enters
 * onTerminate(); both reach the reporter through the shared active pointer, let the first event
 * write through writeReport(), and end in dieOf(). The destructor undoes the installation before
 * the reporter is freed, because process-wide state points into it.
 */
#include "platform/services/Analytics.hpp"
#include "platform/core/Engine.hpp"

#include "platform/core/Log.hpp"

#include <nlohmann/json.hpp>

#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>
#include <exception>
#include <fstream>
#include <system_error>
#include <vector>

namespace hr {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kKeyLength = 20;
// Deeper stacks are cut here: backtrace() fills the array from the innermost frame outwards, so
// the outermost callers are the ones lost.
constexpr int kMaxFrames = 64;
// Room for "<unix time>-<pid>.txt" after the prefix built at start().
constexpr std::size_t kCrashNameRoom = 64;
// A deep stack overflow leaves no stack for the handler, so it runs on its own.
constexpr std::size_t kMinSignalStackBytes = 64 * 1024;

struct FatalSignal {
    int number;
    const char* name;
};
// install() and uninstall() walk this table by index, and previousActions takes its size from it,
// so a signal added here needs no change elsewhere.
constexpr std::array<FatalSignal, 5> kFatalSignals = {{
    {SIGSEGV, "SIGSEGV"},
    {SIGABRT, "SIGABRT"},
    {SIGFPE, "SIGFPE"},
    {SIGILL, "SIGILL"},
    {SIGBUS, "SIGBUS"},
}};

// Rethrows the active exception to learn its type, as an exception_ptr cannot be inspected
// directly. std::terminate can also be called with no exception at all, for example when a
// joinable std::thread is destroyed, and the first return covers that.
std::string describeCurrentException() {
    std::exception_ptr current = std::current_exception();
    if (!current) return "no active exception";
    try {
        std::rethrow_exception(current);
    } catch (const std::exception& e) {
        return std::string("uncaught exception: ") + e.what();
    } catch (...) {
        return "uncaught exception of a type not derived from std::exception";
    }
}

std::string onOff(bool on) {
    return on ? "on" : "off";
}

// From here on, and in writeReport and onSignal, code runs inside a signal handler: no allocation, no
// stdio, no locks; only open/write/close and plain loops.

const char* signalName(int number) {
    for (const FatalSignal& signal : kFatalSignals) {
        if (signal.number == number) return signal.name;
    }
    return "unknown signal";
}

std::size_t textLength(const char* text) {
    std::size_t length = 0;
    while (text[length] != '\0')
        ++length;
    return length;
}

// write() may take only part of the data, so the loop moves on by what was accepted. An
// interrupted call is retried; any other failure drops the rest silently, since a dying process
// has nobody to tell.
void writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

void writeText(int fd, const char* text) {
    writeAll(fd, text, textLength(text));
}

// Formats value in base 10 or 16 into out (at least 21 bytes), NUL-terminated; returns the length.
std::size_t formatNumber(std::uintmax_t value, unsigned base, char* out) {
    char reversed[24];
    std::size_t count = 0;
    // Digits come out lowest first and are turned round below: 26 in base 16 gives 'a', then '1',
    // and ends as "1a". The do-while lets 0 still produce one digit.
    do {
        unsigned digit = static_cast<unsigned>(value % base);
        reversed[count++] = static_cast<char>(digit < 10 ? '0' + digit : 'a' + (digit - 10));
        value /= base;
    } while (value > 0);
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = reversed[count - 1 - i];
    }
    out[count] = '\0';
    return count;
}

void writeNumber(int fd, std::uintmax_t value, unsigned base = 10) {
    char digits[24];
    writeAll(fd, digits, formatNumber(value, base, digits));
}

// Back to the default action, unblocked, then raised again: the process dies of the original signal, so
// the parent, shell or crash collector sees the true cause.
[[noreturn]] void dieOf(int number) {
    // The default action has to be in place before raise(), or the signal would enter onSignal()
    // again instead of ending the process.
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    sigaction(number, &byDefault, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, number);
    // A signal is blocked while its own handler runs, so without this the raise() below would stay
    // pending and not kill the process there.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(number);
    // Reached only if raise() returns. The status follows the shell convention for death by
    // signal: SIGSEGV, number 11, gives 139.
    _exit(128 + number);
}

} // namespace

// Holds what a report needs, prepared before any crash, so that the handler has no strings or
// buffers to allocate. The object must stay at one address while installed, because active and the
// signal stack refer to it.
struct Analytics::CrashHandlers {
    // Signal handlers receive no user pointer: the one installed reporter is reachable only through
    // process-wide state. Lock-free, so reading it in a handler is safe.
    static std::atomic<CrashHandlers*> active;
    static_assert(std::atomic<CrashHandlers*>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

    std::array<char, PATH_MAX> pathPrefix{}; // ".../analytics/crash-", NUL-terminated
    std::size_t prefixLength = 0;
    std::atomic<bool> reporting{false}; // the first fatal event writes the report, later ones just die
    // Kept for uninstall() alone; a crash does not pass through these earlier handlers, as dieOf()
    // goes straight to the default action.
    std::array<struct sigaction, kFatalSignals.size()> previousActions{};
    std::terminate_handler previousTerminate = nullptr;
    std::vector<char> signalStack;
    stack_t previousSignalStack{};
    bool ownsSignalStack = false;

    static void onSignal(int number, siginfo_t* info, void* context);
    [[noreturn]] static void onTerminate();

    void writeReport(int number, const siginfo_t* info, const char* reason) const;
    void install();
    void uninstall();
};

std::atomic<Analytics::CrashHandlers*> Analytics::CrashHandlers::active{nullptr};

// Builds the file name by hand, then writes the report piece by piece with the signal-safe helpers
// above. A null info leaves out the address and a null reason leaves out the reason line, so both
// a signal and std::terminate can use it.
void Analytics::CrashHandlers::writeReport(int number, const siginfo_t* info, const char* reason) const {
    // The prefix takes at most PATH_MAX - 1 characters. Two numbers of up to 20 digits, the dash,
    // ".txt" and the terminator add at most 46 more, which fits kCrashNameRoom.
    char path[PATH_MAX + kCrashNameRoom];
    std::size_t length = prefixLength;
    for (std::size_t i = 0; i < length; ++i) {
        path[i] = pathPrefix[i];
    }
    // Read once, so the time in the file name and the one in the report agree. With time 1000 and
    // pid 42 the name ends in "crash-1000-42.txt".
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    length += formatNumber(static_cast<std::uintmax_t>(now.tv_sec), 10, path + length);
    path[length++] = '-';
    length += formatNumber(static_cast<std::uintmax_t>(getpid()), 10, path + length);
    const char* suffix = ".txt";
    for (std::size_t i = 0; suffix[i] != '\0'; ++i) {
        path[length++] = suffix[i];
    }
    path[length] = '\0';

    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // Without a file there is no report, but the caller still goes on to dieOf(), so the process
    // ends with the same signal either way.
    if (fd < 0) return;
    writeText(fd, "Hourglass Road crash report\n");
    if (reason != nullptr) {
        writeText(fd, "reason: ");
        writeText(fd, reason);
        writeText(fd, "\n");
    }
    writeText(fd, "signal: ");
    writeText(fd, signalName(number));
    writeText(fd, " (");
    writeNumber(fd, static_cast<std::uintmax_t>(number));
    writeText(fd, ")\n");
    // si_code > 0: raised by the kernel for a fault, so the address means something.
    if (info != nullptr && info->si_code > 0 && number != SIGABRT) {
        writeText(fd, "address: 0x");
        writeNumber(fd, reinterpret_cast<std::uintptr_t>(info->si_addr), 16);
        writeText(fd, "\n");
    }
    writeText(fd, "pid: ");
    writeNumber(fd, static_cast<std::uintmax_t>(getpid()));
    writeText(fd, "\ntime: ");
    writeNumber(fd, static_cast<std::uintmax_t>(now.tv_sec));
    writeText(fd, "\nbacktrace:\n");
    void* frames[kMaxFrames];
    int count = backtrace(frames, kMaxFrames);
    // Writes the symbols straight to the descriptor; backtrace_symbols() would allocate its
    // result, which a signal handler must not do.
    backtrace_symbols_fd(frames, count, fd);
    ::close(fd);
}

void Analytics::CrashHandlers::onSignal(int number, siginfo_t* info, void* /*context*/) {
    CrashHandlers* self = active.load();
    // exchange() returns the old value, so just one caller sees false and writes. A different
    // fatal signal raised by writeReport() itself finds true and goes straight to dieOf() rather
    // than looping.
    if (self != nullptr && !self->reporting.exchange(true)) self->writeReport(number, info, nullptr);
    dieOf(number);
}

void Analytics::CrashHandlers::onTerminate() {
    CrashHandlers* self = active.load();
    if (self != nullptr && !self->reporting.exchange(true)) {
        // Not a signal context: the exception may be asked for its message.
        std::string reason = "std::terminate (" + describeCurrentException() + ")";
        self->writeReport(SIGABRT, nullptr, reason.c_str());
    }
    // dieOf() resets SIGABRT before raising it, so onSignal() does not run for this death and the
    // report is not attempted twice.
    dieOf(SIGABRT);
}

void Analytics::CrashHandlers::install() {
    // backtrace() loads its unwinder on first use, which allocates: do it now, not in the handler.
    void* frame = nullptr;
    backtrace(&frame, 1);

    // Keep a signal stack someone else (a sanitizer) set up; add ours only when the thread has none.
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0) {
        // SIGSTKSZ can be a runtime value in glibc, hence the cast and the max. The floor leaves
        // room for writeReport(), whose path buffer and frame array both live on this stack.
        signalStack.resize(std::max(kMinSignalStackBytes, static_cast<std::size_t>(SIGSTKSZ)));
        stack_t ours{};
        ours.ss_sp = signalStack.data();
        ours.ss_size = signalStack.size();
        // Set only when the switch worked, so uninstall() does not put back a stack that was never
        // replaced. An alternate stack belongs to the calling thread, so uninstall() has to run on
        // the same one.
        ownsSignalStack = sigaltstack(&ours, &previousSignalStack) == 0;
    }

    // Published before the first handler goes in: a signal arriving during the loop below then
    // already finds the reporter. The path prefix must therefore be filled in before install() is
    // called.
    active.store(this);
    for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
        struct sigaction action {};
        action.sa_sigaction = &CrashHandlers::onSignal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        sigaction(kFatalSignals[i].number, &action, &previousActions[i]);
    }
    previousTerminate = std::set_terminate(&CrashHandlers::onTerminate);
}

// Takes the handlers out first and clears active afterwards, the reverse of install(), so a signal
// arriving midway still finds a reporter if it reaches onSignal().
void Analytics::CrashHandlers::uninstall() {
    std::set_terminate(previousTerminate);
    for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
        sigaction(kFatalSignals[i].number, &previousActions[i], nullptr);
    }
    active.store(nullptr);
    if (ownsSignalStack) sigaltstack(&previousSignalStack, nullptr);
}

Analytics::Analytics() = default;

Analytics::~Analytics() {
    // Must come before the members are destroyed: the signal stack is memory owned by
    // crashHandlers, and active points at that object.
    if (crashHandlers) crashHandlers->uninstall();
}

bool Analytics::validKey(std::string_view key) {
    // The length test also rejects an empty key, for which all_of alone would be true. Plain range
    // comparisons keep the result independent of the locale.
    return key.size() == kKeyLength && std::all_of(key.begin(), key.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
           });
}

bool Analytics::start(const AnalyticsOptions& options, const std::string& key,
                      const std::filesystem::path& dataDir) {
    if (starts > 0) return isEnabled;
    // Counted before the key is looked at, so a refused key uses up the one attempt too, and a
    // later call with a good key still returns false.
    starts = 1;
    chosen = options;
    if (chosen.logLevel < 0 || chosen.logLevel > kMostVerbose) {
        // With a maximum of 5, a level of 9 becomes 5 and a level of -2 becomes 0; the warning
        // names both the given and the used value.
        int clamped = std::clamp(chosen.logLevel, 0, kMostVerbose);
        logWarning("analytics: log level " + std::to_string(chosen.logLevel) + " is outside 0.." +
                   std::to_string(kMostVerbose) + "; using " + std::to_string(clamped));
        chosen.logLevel = clamped;
    }

    // The key itself never reaches a message or a file: only whether it was accepted.
    if (key.empty()) {
        logWarning("analytics: no key is set (HOURGLASS_ANALYTICS_KEY or analyticsKey in settings.json); "
                   "analytics is off");
        return false;
    }
    if (!validKey(key)) {
        logWarning("analytics: the key from settings is malformed (expected 20 characters A-Z 0-9); "
                   "analytics is off");
        return false;
    }
    // Stays true even if the folder or the record below cannot be written: the result tells
    // whether the key was accepted, not whether files exist.
    isEnabled = true;

    fs::path folder = dataDir / "analytics";
    std::error_code error;
    // A folder left from an earlier run is not an error, so this only fails when the folder cannot
    // be had.
    fs::create_directories(folder, error);
    if (error) {
        logWarning("analytics: cannot create " + folder.string() + " (" + error.message() +
                   "); no start-up record, no crash reports");
    } else {
        nlohmann::json record = {
            {"time", static_cast<std::int64_t>(std::time(nullptr))},
            {"pid", static_cast<std::int64_t>(getpid())},
            {"keyAccepted", true},
            {"options",
             {{"crashReporting", chosen.crashReporting},
              {"ownLogging", chosen.ownLogging},
              {"logLevel", chosen.logLevel},
              {"messaging", chosen.messaging}}},
        };
        fs::path file = folder / "startup.json";
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << record.dump(2) << '\n';
        // Closing flushes the buffer, so a late write error shows in the stream state tested next.
        // Such a failure only warns; crash handlers are still installed.
        out.close();
        if (!out) logWarning("analytics: cannot write " + file.string());
        if (chosen.crashReporting) installCrashHandlers(folder);
    }

    if (chosen.ownLogging) {
        // Asks reportingCrashes() rather than the option, so the line says "off" when installation
        // was requested but refused.
        logInfo("analytics: started (crash reporting " + onOff(reportingCrashes()) + ", messaging " +
                onOff(chosen.messaging) + ", log level " + std::to_string(chosen.logLevel) + ")");
    }
    return true;
}

void Analytics::installCrashHandlers(const std::filesystem::path& folder) {
    // The signal handlers can serve one reporter only. Installing a second would redirect active
    // and save the first one's handlers as the previous ones.
    if (CrashHandlers::active.load() != nullptr) {
        logWarning("analytics: another Analytics object already reports crashes; this one does not");
        return;
    }
    std::string prefix = (folder / "crash-").string();
    auto handlers = std::make_unique<CrashHandlers>();
    // A prefix exactly as long as the array is refused as well, because one byte must remain for
    // the terminator that the zero-filled array supplies.
    if (prefix.size() >= handlers->pathPrefix.size()) {
        logWarning("analytics: the data folder path is too long for crash reports; crash reporting is off");
        return;
    }
    std::copy(prefix.begin(), prefix.end(), handlers->pathPrefix.begin());
    handlers->prefixLength = prefix.size();
    handlers->install();
    // Moving the unique_ptr leaves the object where it is, so the address stored in active stays
    // valid.
    crashHandlers = std::move(handlers);
}

} // namespace hr

namespace hr {

Analytics& Engine::analytics() {
    // The factory builds an Analytics that has installed nothing; it stays idle until start() is
    // called on it.
    return systemOr<Analytics>(EngineSlot::Analytics, [&] { return std::make_unique<Analytics>(); });
}

} // namespace hr

#include "app/RerunWatch.hpp"

#include "platform/core/FileWatch.hpp"
#include "platform/core/Log.hpp"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <string>

namespace hr {

namespace {

// Holds SIGINT and SIGTERM for as long as it lives: they wait, pending, to be taken by stopRequested().
class HeldStopSignals {
public:
    HeldStopSignals() {
        sigemptyset(&stops);
        sigaddset(&stops, SIGINT);
        sigaddset(&stops, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &stops, &saved);
    }
    ~HeldStopSignals() {
        // A stop taken already is gone; one that came after it must not kill the process on the way out.
        timespec none{};
        while (sigtimedwait(&stops, nullptr, &none) > 0) {}
        pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    }
    HeldStopSignals(const HeldStopSignals&) = delete;
    HeldStopSignals& operator=(const HeldStopSignals&) = delete;

    /// Waits up to `limit` for a stop; true once one came.
    bool stopRequested(std::chrono::nanoseconds limit) {
        limit = std::max(limit, std::chrono::nanoseconds(0));
        timespec wait{};
        wait.tv_sec = static_cast<std::time_t>(limit.count() / 1'000'000'000);
        wait.tv_nsec = static_cast<long>(limit.count() % 1'000'000'000);
        // Another signal may cut the wait short: the caller just looks at the files early.
        return sigtimedwait(&stops, nullptr, &wait) > 0;
    }

private:
    sigset_t stops{};
    sigset_t saved{};
};

} // namespace

int rerunOnChange(const std::function<int(std::vector<std::filesystem::path>& files)>& run) {
    using Clock = FileWatch::Clock;
    HeldStopSignals signals;
    FileWatch watch;
    for (bool first = true;; first = false) {
        std::vector<std::filesystem::path> files;
        const auto runStarted = std::chrono::system_clock::now();
        const int code = run(files);
        if (files.empty()) return code;
        // A save made while the run went is caught even if the run read the file before it.
        watch.watch(files, Clock::now(), runStarted);
        if (first)
            logInfo("watching " + std::to_string(files.size()) +
                    " files; a change runs again (Ctrl-C to stop)");
        while (!watch.poll(Clock::now()))
            if (signals.stopRequested(watch.nextLook() - Clock::now())) return 0;
        if (signals.stopRequested(std::chrono::nanoseconds(0))) return 0;
        logInfo(watch.changedList() + " changed: running again");
    }
}

} // namespace hr

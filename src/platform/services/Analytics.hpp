#pragma once

#include "platform/core/EngineSystem.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace hr {

/// What Analytics does once started with a valid key; everything is off unless asked for.
struct AnalyticsOptions {
    bool crashReporting = false; ///< write a crash report on fatal signals and std::terminate
    bool ownLogging = false;     ///< log one info line when started
    int logLevel = 0;            ///< 0 quiet .. Analytics::kMostVerbose; out-of-range values are clamped
    bool messaging = false;      ///< in-app messaging (recorded in the start-up record only)
};

/// Local stand-in for a crash-reporting/analytics SDK: writes under dataDir/analytics, sends nothing.
/// Main thread only; at most one object at a time holds the process's crash handlers.
class Analytics final : public EngineSystem {
public:
    /// The most verbose logLevel.
    static constexpr int kMostVerbose = 5;

    /// Not started; installs nothing.
    Analytics();
    /// Not copyable: the crash handlers belong to one object.
    Analytics(const Analytics&) = delete;
    /// Not copyable: the crash handlers belong to one object.
    Analytics& operator=(const Analytics&) = delete;
    /// Restores the signal handlers, terminate handler and signal stack that were in place at start().
    ~Analytics() override;

    /// Turns analytics on when key has the right form (see validKey); otherwise one warning that never
    /// shows the key, and it stays off. Only the first call does anything; later ones return its result.
    /// When on, writes dataDir/analytics/startup.json (no trace of the key) and, with crashReporting,
    /// installs handlers that write dataDir/analytics/crash-<unix time>-<pid>.txt before the process dies.
    bool start(const AnalyticsOptions& options, const std::string& key, const std::filesystem::path& dataDir);

    /// True once start() has been called, whatever its result.
    [[nodiscard]] bool started() const { return startCount() > 0; }
    /// True when start() accepted the key.
    [[nodiscard]] bool enabled() const { return isEnabled; }
    /// The options given to the first start(), logLevel clamped; defaults before it.
    [[nodiscard]] const AnalyticsOptions& options() const { return chosen; }
    /// How many times start() did its work: 0 or 1.
    [[nodiscard]] int startCount() const { return starts; }
    /// True when the crash handlers of this object are installed.
    [[nodiscard]] bool reportingCrashes() const { return crashHandlers != nullptr; }

    /// True for exactly 20 characters, each A-Z or 0-9 (ASCII). Allocates nothing.
    static bool validKey(std::string_view key);

private:
    struct CrashHandlers;

    void installCrashHandlers(const std::filesystem::path& folder);

    AnalyticsOptions chosen;
    int starts = 0;
    bool isEnabled = false;
    std::unique_ptr<CrashHandlers> crashHandlers; // null: this object reports no crashes
};

} // namespace hr

#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace hr {

struct AnalyticsOptions {
    bool crashReporting = false;
    bool ownLogging = false;
    int logLevel = 0;
    bool messaging = false;
};

/// A local analytics and crash-report service, started once with its options and a key from settings.
class Analytics {
public:
    static constexpr int kMostVerbose = 5;
    bool start(const AnalyticsOptions& options, const std::string& key, const std::filesystem::path& dataDir);
    bool started() const { return starts > 0; }
    bool enabled() const { return on; }
    const AnalyticsOptions& options() const { return opts; }
    int startCount() const { return starts; }
    static bool validKey(std::string_view key);

private:
    AnalyticsOptions opts;
    int starts = 0;
    bool on = false;
};

} // namespace hr

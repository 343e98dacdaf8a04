#pragma once

#include "platform/core/EngineSystem.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace hr {

/// Values that are not level content: service keys and links, from settings.json and the environment.
class Settings final : public EngineSystem {
public:
    /// Used when neither settings.json nor HOURGLASS_STUDIO_LINK gives a studio link.
    static constexpr std::string_view kDefaultStudioLink = "instagram://user?username=hourglassroad";

    /// Analytics key; "" when none is given (analytics then stays off). Secret: never print it.
    std::string analyticsKey;
    /// Link opened by the studio button; never empty after load().
    std::string studioLink{kDefaultStudioLink};

    /// Reads dataDir/settings.json (optional), then HOURGLASS_ANALYTICS_KEY and HOURGLASS_STUDIO_LINK, which
    /// win; an empty variable counts as unset. Problems are appended to warnings (nothing is logged) and the
    /// value concerned is ignored; never throws on bad data. Main thread only (reads the environment).
    static Settings load(const std::filesystem::path& dataDir, std::vector<std::string>& warnings);
};

} // namespace hr

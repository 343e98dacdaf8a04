/*
 * Fills the settings from two environment variables; an unset one leaves its member as the class
 * initialised it.
 */
#include "platform/Settings.hpp"

#include <cstdlib>

namespace hr {

Settings Settings::load(const std::filesystem::path& dataDir, std::vector<std::string>& warnings) {
    (void)dataDir;
    (void)warnings;
    Settings s;
    if (const char* key = std::getenv("HOURGLASS_ANALYTICS_KEY")) s.analyticsKey = key;
    if (const char* link = std::getenv("HOURGLASS_STUDIO_LINK")) s.studioLink = link;
    return s;
}

} // namespace hr

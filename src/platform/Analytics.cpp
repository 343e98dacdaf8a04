/*
 * Turns the service on or off once, by the form of its key. Only the first start counts; later
 * calls return its result and ignore their arguments.
 */
#include "platform/Analytics.hpp"

#include <algorithm>

namespace hr {

bool Analytics::validKey(std::string_view key) {
    return key.size() == 20 && std::all_of(key.begin(), key.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
           });
}

bool Analytics::start(const AnalyticsOptions& options, const std::string& key,
                      const std::filesystem::path& dataDir) {
    (void)dataDir;
    if (starts++ > 0) return on;
    opts = options;
    on = validKey(key);
    return on;
}

} // namespace hr

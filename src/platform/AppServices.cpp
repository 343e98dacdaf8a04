/*
 * Records links that begin with an accepted prefix, matched by case, and turns down others.
 */
#include "platform/AppServices.hpp"

namespace hr {

bool AppServices::openUrl(std::string_view url) {
    if (!(url.starts_with("instagram://") || url.starts_with("https://"))) return false;
    opened.emplace_back(url);
    return true;
}

} // namespace hr

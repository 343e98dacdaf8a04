/*
 * Holds the version text, a literal callers must not free.
 */
#include "app/AppVersion.hpp"

namespace hr {

const char* appVersion() {
    return "0.1.0";
}

} // namespace hr

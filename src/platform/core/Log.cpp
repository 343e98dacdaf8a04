#include "platform/core/Log.hpp"

#include <cstdio>

namespace hr {
namespace {
bool& quietFlag() {
    static bool quiet = false;
    return quiet;
}
void writeLine(const char* prefix, std::string_view message) {
    std::fprintf(stderr, "hourglass-road: %s%.*s\n", prefix, static_cast<int>(message.size()),
                 message.data());
}
} // namespace

void logWarning(std::string_view message) {
    writeLine("warning: ", message);
}
void logError(std::string_view message) {
    writeLine("error: ", message);
}
void logInfo(std::string_view message) {
    if (!quietFlag()) writeLine("", message);
}
void setLogQuiet(bool quiet) {
    quietFlag() = quiet;
}

} // namespace hr

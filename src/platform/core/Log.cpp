/*
 * Prints one prefixed line per message on standard error and escapes text from files for use in
 * such lines. The log functions share writeLine, and only the info one heeds the quiet flag.
 * quotedText picks its quotes by comparing the result of escapedText with its input.
 */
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
std::string escapedText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Unsigned, so the bytes of UTF-8 text, 0x80 and up, are not negative and do not pass for
        // control characters below.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char hex[7];
                std::snprintf(hex, sizeof hex, "\\u%04x", c);
                out += hex;
            } else {
                out += ch;
            }
        }
    }
    return out;
}

std::string quotedText(std::string_view text) {
    // Each escape is longer than the byte it replaces, so equal sizes mean nothing was escaped.
    const std::string escaped = escapedText(text);
    // A plain name keeps the familiar single quotes; one with a quote of its own is shown as a JSON string.
    if (escaped.size() == text.size() && text.find('\'') == std::string_view::npos)
        return "'" + escaped + "'";
    return "\"" + escaped + "\"";
}

void setLogQuiet(bool quiet) {
    quietFlag() = quiet;
}

} // namespace hr

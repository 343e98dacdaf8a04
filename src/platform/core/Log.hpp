#pragma once

#include <string>
#include <string_view>

namespace hr {

/// Writes one line "hourglass-road: warning: MESSAGE" to standard error. Main thread only.
void logWarning(std::string_view message);
/// Writes one line "hourglass-road: error: MESSAGE" to standard error. Main thread only.
void logError(std::string_view message);
/// Writes one line "hourglass-road: MESSAGE" to standard error unless quiet mode is on.
void logInfo(std::string_view message);
/// Text from a file made safe for a log line: JSON string escaping (control characters, quote, backslash),
/// no quotes added. Ordinary text comes back unchanged.
std::string escapedText(std::string_view text);
/// A name from a file for a message: 'Name' when nothing in it needs escaping, else "escaped" (JSON string).
std::string quotedText(std::string_view text);
/// Silences logInfo (used by tests and benchmarks); warnings and errors still print.
void setLogQuiet(bool quiet);

} // namespace hr

#pragma once

#include <string_view>

namespace hr {

/// Writes one line "hourglass-road: warning: MESSAGE" to standard error. Main thread only.
void logWarning(std::string_view message);
/// Writes one line "hourglass-road: error: MESSAGE" to standard error. Main thread only.
void logError(std::string_view message);
/// Writes one line "hourglass-road: MESSAGE" to standard error unless quiet mode is on.
void logInfo(std::string_view message);
/// Silences logInfo (used by tests and benchmarks); warnings and errors still print.
void setLogQuiet(bool quiet);

} // namespace hr

#pragma once

#include "app/LevelReport.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace hr {

/// Options of `hourglass-road report`.
struct ReportOptions {
    std::vector<int> levels;   ///< empty: every shipped level
    std::filesystem::path out; ///< folder for the pictures and the tables
    int fps = 60;
    bool watch = false; ///< report again whenever a file the runs read changes, until interrupted
};

/// The balance report: plays each level with the autopilot and without input, writes a picture per level
/// (OUT/<scene>.png) and one table of all of them (OUT/balance.md, OUT/balance.json), then prints a one-line
/// JSON summary. Returns the exit code: 2 for a level that is not shipped, 1 when a run or a write failed.
int runReport(const ReportOptions& options);

/// The table of all levels as Markdown (one row per level, then what the columns mean).
std::string balanceMarkdown(const std::vector<LevelReport>& levels, int fps);
/// The table of all levels as a JSON document.
std::string balanceJson(const std::vector<LevelReport>& levels, int fps);

} // namespace hr

#pragma once

#include "app/LevelReport.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace hr {

/// One headless run of a level for the balance report, sampled every frame: the autopilot's or one without
/// any input.
class ReportRun {
public:
    /// Plays level `level` at `fps` in a fresh data folder (removed afterwards) and fills `run`. With
    /// `survey`, also fills the report's things, path and lengths from the level as it started. False with
    /// `error` when the run could not start or the level could not be read. `files`, when given, gets the
    /// files the run's scenes were read from (or tried to be) added, each once, either way.
    static bool play(int level, bool autopilot, int fps, LevelReport::Run& run, LevelReport* survey,
                     std::string& error, std::vector<std::filesystem::path>* files = nullptr);
};

} // namespace hr

#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace hr {

/// Options of `hourglass-road sim` (and the simulated run behind `shot`).
struct SimOptions {
    int level = 0;               ///< 0: as stored; otherwise play level N as if reached
    std::string scene;           ///< a scene name of the build or a scene file
    std::filesystem::path input; ///< scripted input
    bool autopilot = false;
    double seconds = 300.0;        ///< game time after which the run stops
    std::filesystem::path trace;   ///< JSON lines, one per frame
    std::filesystem::path profile; ///< Trace Event JSON of the frames' time (see Profiler)
    std::filesystem::path dataDir;
    std::uint64_t seed = 1;
    int fps = 60;
    int width = 1080;
    int height = 1920;
    bool watch = false; ///< run again whenever a file the run read changes, until interrupted
};

/// Runs the game headless and prints the one-line JSON summary. Returns the process exit code.
int runSim(const SimOptions& options);
/// Prints a command's one-line JSON summary on standard output and flushes it; false once a failed write
/// (a full disk behind a redirect) has been reported on standard error.
bool printSummary(const std::string& line);
/// Validates scene and template files (all shipped ones when `paths` is empty). Returns the exit code.
int runCheck(const std::vector<std::string>& paths);

} // namespace hr

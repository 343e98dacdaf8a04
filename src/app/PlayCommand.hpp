#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace hr {

/// Options of `hourglass-road play`.
struct PlayOptions {
    int level = 0;                 ///< 0: as stored; otherwise play level N as if reached
    std::string scene;             ///< a scene name of the build or a scene file ("" = the stored level)
    std::filesystem::path dataDir; ///< the player's data folder
    std::uint64_t seed = 0;        ///< 0: a new seed every launch
    int width = 540;               ///< window size in screen points (portrait)
    int height = 960;
    bool fullscreen = false;
    bool startupTimes = false; ///< print how long the window and the first frame took, as one JSON line
};

/// Opens the game in a window and runs it until the player closes it or presses Escape. Without a display it
/// prints one line pointing to `sim` and `shot` and returns 1. Returns the process exit code.
int runPlay(const PlayOptions& options);

} // namespace hr

#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace hr {

class Backend;
class Game;
struct GameOptions;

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
    bool watch = false;        ///< restart the running level from its files when they change
};

/// Opens the game in a window and runs it until the player closes it or presses Escape. Without a display it
/// prints one line pointing to `sim` and `shot` and returns 1. Returns the process exit code.
int runPlay(const PlayOptions& options);

/// The play loop on any backend (tests run it on the headless one): builds the game from `game`, boots it as
/// `play` does, then runs frames until the backend ends the run or `afterFrame` (when given) returns false.
/// Returns the process exit code.
int playOn(Backend& backend, const PlayOptions& options, const GameOptions& game,
           const std::function<bool(Game&)>& afterFrame = {});

} // namespace hr

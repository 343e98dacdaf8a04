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
    bool startupTimes = false;     ///< print how long the window and the first frame took, as one JSON line
    bool watch = false;            ///< restart the running level from its files when they change
    std::filesystem::path record;  ///< write the session as an input script that `sim --input` replays
    std::filesystem::path trace;   ///< JSON lines, one per frame, as `sim --trace` writes them
    std::filesystem::path profile; ///< Trace Event JSON of the frames' time, as `sim --profile` writes it
    bool stats = false;            ///< show the stats readout from the start (the window; F3 toggles it)
};

/// Opens the game in a window and runs it until the player closes it or presses Escape. Without a display it
/// prints one line pointing to `sim` and `shot` and returns 1. Returns the process exit code.
int runPlay(const PlayOptions& options);

/// The play loop on any backend (runPlay runs it on the window, tests on the headless backend): builds the
/// game from `game`, boots it as `play` does, attaches `backend` and runs frames until its pumpEvents() says
/// stop or `afterFrame` (when given) returns false, recording, tracing and watching as the options ask.
/// Returns the process exit code (1 once a problem has been reported, also a recording or trace that
/// failed).
int playOn(Backend& backend, const PlayOptions& options, const GameOptions& game,
           const std::function<bool(Game&)>& afterFrame = {});
/// The same for a screen of `width` x `height` pixels, with the game's options as `play` sets them (its
/// assets from `assetDir`, the seed from the options or the clock).
int playOn(Backend& backend, const PlayOptions& options, const std::filesystem::path& assetDir, int width,
           int height);

} // namespace hr

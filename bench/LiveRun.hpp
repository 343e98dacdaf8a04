#pragma once

#include "app/SimRun.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace hr {

class Engine;

/// How a benchmark plays a shipped level: by the autopilot, as `sim --level N --autopilot` does.
struct LiveRunOptions {
    int level = 1;      ///< 1-based, as `sim --level`
    int fps = 60;       ///< fixed frames per second
    bool drawn = false; ///< Engine::drawing() on, as for `shot` and a window
    int copies = 1;     ///< the level's coins, obstacles, walls and hourglasses this many times over
};

/// Where a run stands, to tell a game in motion from a frozen one.
struct RunMark {
    double gameTime = 0.0;
    double travelled = 0.0; ///< the character's distance along the road, world units
    std::uint64_t frames = 0;
};

/// A shipped level in play for benchmarks. The game's shared state (static fields) belongs to one run
/// at a time and a game's destructor resets it: destroy the old run before starting the next (replace()
/// does), or the new one is timed frozen.
class LiveRun {
public:
    /// Starts the level and plays `warmSeconds` of game time into it (past the start panel, the
    /// character running). nullptr with `error` set when it did not start or, with a warm-up or copies,
    /// when the character is not moving after it. With neither the run stands at its first frame.
    static std::unique_ptr<LiveRun> begin(const LiveRunOptions& options, double warmSeconds,
                                          std::string& error);
    /// Destroys `slot`'s run first, then begins a new one in it; false with `error` set as begin().
    static bool replace(std::unique_ptr<LiveRun>& slot, const LiveRunOptions& options, double warmSeconds,
                        std::string& error);
    /// For a run that finished: replaces it when it was in play since `before`. Empty then; otherwise why
    /// not (the run frozen, or the new one not begun: "restart: " and begin()'s error).
    static std::string replaceFinished(std::unique_ptr<LiveRun>& slot, const RunMark& before,
                                       const LiveRunOptions& options, double warmSeconds);
    ~LiveRun();
    LiveRun(const LiveRun&) = delete;
    LiveRun& operator=(const LiveRun&) = delete;

    /// One frame, as sim plays it.
    void step() { sim.step(); }
    /// The sim's stopping rule: an outcome, the game time used up, or a frozen game's real-time limit.
    bool finished() const { return sim.finished(); }
    Engine& engine() { return sim.engine(); }
    SimRun& simRun() { return sim; }
    /// "completed", "game_over" or "unfinished", as the sim summary says.
    static std::string outcome();
    /// The tagged objects in the live scene, copies included.
    std::size_t objects() const { return objectCount; }

    RunMark mark();
    /// Empty when the character moved and game time advanced from `before` to `after`; otherwise why not.
    static std::string stalled(const RunMark& before, const RunMark& after);

private:
    explicit LiveRun(const LiveRunOptions& options);
    bool copyObjects(int copies);

    // The player's data folder of this run, removed after the game that uses it (declared first: it goes
    // last). Named after the process, so benchmarks running side by side keep to their own.
    struct DataFolder {
        std::filesystem::path path;
        ~DataFolder();
    };
    DataFolder data;
    SimRun sim;
    std::size_t objectCount = 0;
};

} // namespace hr

#pragma once

#include "app/Commands.hpp"
#include "app/InputScript.hpp"

#include "platform/backend/headless/HeadlessBackend.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace hr {

class Autopilot;
class Engine;
class Game;
class OutputFile;

/// One headless run as `sim` plays it: the game booted with the run's options on the headless backend
/// (scripted input fed at its real times, fixed frames of 1 / fps) and, when asked, one trace line per
/// frame. `shot` drives the same run, with frames drawn, and renders its last frame.
class SimRun {
public:
    /// `drawn`: the frames are drawn (Engine::drawing()), as for `shot`.
    explicit SimRun(SimOptions options, bool drawn = false);
    ~SimRun();
    SimRun(const SimRun&) = delete;
    SimRun& operator=(const SimRun&) = delete;

    /// Reads the input script (once); a recorded session's level, scene, seed and screen size then replace
    /// the options' (see options()), with one warning naming what was given otherwise. False once the problem
    /// has been reported on standard error. start() calls it; `shot` calls it first to size its picture.
    bool load();
    /// The run's options, as a recording has set them.
    const SimOptions& options() const { return opts; }
    /// Reads the input script, opens the trace, builds and boots the game. False once the problem has been
    /// reported on standard error.
    bool start();
    /// One frame: the script events that are due, the autopilot, Engine::frame(1 / fps), the trace line.
    /// After start().
    void step();
    /// The sim's stopping rule, checked after a step: the run has an outcome, the game time is used up, or
    /// the real-time limit for frozen games has passed. A script's frame times are the run instead: it ends
    /// when they are used up (or at --seconds of game time, when that was given).
    bool finished() const;
    /// After a recording has been replayed to its end: one warning when the run ended otherwise than the
    /// recorded session did (outcome, age, coins, obstacles broken, frames).
    void compareWithRecording() const;
    /// True once the script's frame times have all run.
    bool framesUsedUp() const { return backend.framesUsedUp(); }
    /// Completes the trace and profile files (if any); false once a write failure has been reported on
    /// standard error.
    bool finish();
    /// True once a scene the run asked for could not be loaded (its problems are already logged).
    bool failed() const { return loadFailed; }
    /// Seconds of real (unscaled) time simulated so far.
    double realTime() const { return backend.realTime(); }
    std::uint64_t frames() const { return backend.frames(); }
    /// The booted game; only after a successful start().
    Game& game() { return *session; }
    /// Whether start() got as far as building the game (its boot may still have failed).
    bool hasGame() const { return session != nullptr; }
    /// The level played: the one asked for, else the one stored at start (after start()).
    int level() const { return opts.level > 0 ? opts.level : playedLevel; }
    Engine& engine();
    /// The one-line JSON summary `sim` prints (wall time measured from start() to this call).
    std::string summary() const;

private:
    void useRecording(const InputScript::Recording& run);

    SimOptions opts;
    HeadlessBackend backend;
    bool autoStart = true;
    bool loaded = false;
    bool framesGiven = false;
    std::optional<InputScript::Ending> ending;
    std::unique_ptr<OutputFile> trace;
    std::unique_ptr<Game> session;
    std::unique_ptr<Autopilot> autopilot;
    std::chrono::steady_clock::time_point wallStart;
    double realLimit = 0.0;
    bool loadFailed = false;
    bool startPressed = false;
    int playedLevel = 0;
};

} // namespace hr

/*
 * Plays one headless run of the game, from its options to a one-line JSON summary. load() turns
 * the input script into backend events, frame times and, for a recording, replaced options;
 * start() then builds the game from those options, so loading has to come first. The caller
 * repeats step() until finished() says stop, then compares with the recording, lets finish()
 * complete the output files and prints summary(). The methods share the options, the backend's
 * clock and the session, which stays null until start() has built it.
 */
#include "app/SimRun.hpp"

#include "app/Autopilot.hpp"
#include "app/Game.hpp"
#include "app/InputScript.hpp"
#include "app/SimStatus.hpp"

#include "game/GameController.hpp"
#include "game/PrefKeys.hpp"
#include "ui/ButtonHandler.hpp"

#include "platform/core/Log.hpp"
#include "platform/core/OutputFile.hpp"
#include "platform/core/ProfileScope.hpp"
#include "platform/prefs/PrefStore.hpp"
#include "platform/ui/UiSystem.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <iostream>

namespace hr {

// The backend reads the member opts, not the parameter, which has been moved from by then. This
// works because opts is declared before backend in the class, and members are initialised in
// declaration order.
SimRun::SimRun(SimOptions options, bool drawn) : opts(std::move(options)), backend(opts.fps, drawn) {}

// Defaulted here rather than in the header, where Autopilot, Game and OutputFile are only
// declared: unique_ptr needs their full types to destroy them.
SimRun::~SimRun() = default;

// Dereferences the session unchecked, so call it only once start() has built the game.
Engine& SimRun::engine() {
    return session->engine();
}

bool SimRun::load() {
    // The flag is set only on success: an early call by `shot` and the later one by start() read
    // the file once, while a failed read would be tried again.
    if (loaded || opts.input.empty()) return true;
    InputScript script;
    std::vector<std::string> errors;
    // The size passed is the one asked for; a recording's own size replaces it only afterwards.
    if (!InputScript::load(opts.input, static_cast<float>(opts.width), static_cast<float>(opts.height),
                           script, errors)) {
        for (const auto& e : errors)
            std::cerr << "hourglass-road: error: " << e << "\n";
        return false;
    }
    for (const auto& w : script.warnings)
        logWarning(w);
    if (script.recording) useRecording(*script.recording);
    autoStart = script.autoStart;
    ending = script.ending;
    // Without given frame times the backend keeps its fixed frames, and finished() goes by the
    // outcome and the time limits.
    if (!script.frameTimes.empty()) {
        framesGiven = true;
        backend.setFrameTimes(std::move(script.frameTimes));
    }
    backend.setInput(std::move(script.events));
    loaded = true;
    return true;
}

// A recording is one run: its own level, scene, seed and screen replay it, whatever else was asked for.
void SimRun::useRecording(const InputScript::Recording& run) {
    // Default options stand for "not given": an option typed with its default value looks the same
    // as one left out and gets no warning.
    const SimOptions plain;
    std::vector<std::string> ignored;
    // With --level 7 and a recording of level 3 the list gets "--level 7"; with a recording of
    // level 7 nothing is lost, so nothing is said.
    if (opts.level != plain.level && opts.level != run.level)
        ignored.push_back("--level " + std::to_string(opts.level));
    if (opts.scene != plain.scene && opts.scene != run.scene)
        ignored.push_back("--scene " + quotedText(opts.scene));
    if (opts.seed != plain.seed && opts.seed != run.seed)
        ignored.push_back("--seed " + std::to_string(opts.seed));
    if ((opts.width != plain.width || opts.height != plain.height) &&
        (opts.width != run.width || opts.height != run.height))
        ignored.push_back("--size " + std::to_string(opts.width) + "x" + std::to_string(opts.height));
    // The recording has no fps to compare with, as it brings its own frame times, so a value other
    // than the default is reported.
    if (opts.fps != plain.fps) ignored.push_back("--fps " + std::to_string(opts.fps));
    if (opts.autopilot) ignored.push_back("--autopilot");
    if (!ignored.empty()) {
        std::string list;
        for (const std::string& option : ignored)
            list += (list.empty() ? "" : ", ") + option;
        logWarning(opts.input.string() +
                   " is a recording: its own level, scene, seed, screen size and frame times replay the run; "
                   "ignoring " +
                   list);
    }
    // opts.seconds is not replaced, so finished() can still cut a replay short by it.
    opts.level = run.level;
    opts.scene = run.scene;
    opts.seed = run.seed;
    opts.width = run.width;
    opts.height = run.height;
    opts.autopilot = false;
}

bool SimRun::start() {
    if (!load()) return false;
    std::string error;
    if (!opts.trace.empty()) {
        // Opened before the game is built, so a path that cannot be written fails without booting
        // anything.
        trace = std::make_unique<OutputFile>(opts.trace);
        if (!trace->ok()) {
            logError("trace " + trace->error());
            return false;
        }
    }

    GameOptions gameOptions;
    gameOptions.assetDir = Game::defaultAssetDir();
    gameOptions.dataDir = opts.dataDir;
    gameOptions.seed = opts.seed;
    gameOptions.screenWidth = static_cast<float>(opts.width);
    gameOptions.screenHeight = static_cast<float>(opts.height);
    session = std::make_unique<Game>(gameOptions);
    Engine& eng = session->engine();
    if (!opts.profile.empty() && !eng.profiler().writeTo(opts.profile, error)) {
        logError(error);
        return false;
    }
    // The prefs must be in place before the level is stored through them and before boot(), which
    // is handed only a scene, not a level.
    eng.setPrefs(std::make_unique<PrefStore>(PrefStore::open(opts.dataDir / "prefs.db")));
    if (opts.level > 0) {
        // Play level N as if the player had reached it.
        storeLevelReached(eng.prefs(), opts.level);
        eng.prefs().save();
    }
    SimStatus::reset();
    if (opts.autopilot) autopilot = std::make_unique<Autopilot>();

    // Taken before boot(), so wallSeconds in the summary includes building the scene.
    wallStart = std::chrono::steady_clock::now();
    if (!session->boot(opts.scene, error)) {
        logError(error);
        return false;
    }
    backend.attach(eng);
    // The UI hears taps from the first frame on, as in play, even in a scene where nothing has asked for it.
    eng.ui();
    // The level played is the one stored at launch (a completion raises the stored one).
    playedLevel = ButtonHandler::playedLevel(eng.prefs().getInt(kLevelKey));
    // Frozen game time (a panel waiting for a tap) must not run forever.
    realLimit = std::max(opts.seconds * 2.0, opts.seconds + 60.0);
    return true;
}

// Input and autopilot act before Engine::frame(), so the frame already sees their steering. The
// tap on Start comes after it and is tried again in later frames until pressAction() accepts it.
// The trace line is written last and shows the state the whole step left behind.
void SimRun::step() {
    Engine& eng = session->engine();
    Profiler& profiler = eng.profiler();
    profiler.beginFrame();
    {
        const ProfileScope mark(profiler, "input");
        backend.pumpEvents(eng);
    }
    if (autopilot) {
        const ProfileScope mark(profiler, "autopilot");
        autopilot->beforeFrame(eng);
    }
    eng.frame(backend.frameSeconds());
    // A level that cannot be built leaves the old scene running: that is no run of the level.
    if (!eng.lastSceneError().empty()) loadFailed = true;
    backend.present(eng);
    // Like a player at the start screen: one tap on Start as soon as it is shown.
    if (autoStart && !startPressed && eng.ui().pressAction("StartGame")) startPressed = true;
    profiler.counter("live nodes", static_cast<double>(eng.scene().liveNodeCount()));
    profiler.endFrame();
    if (trace) trace->write(SimStatus::traceLine(eng, backend.frames()));
}

bool SimRun::finished() const {
    if (loadFailed) return true;
    // A trace that can no longer be written ends the run: the rest would be lost.
    if (trace && !trace->ok()) return true;
    // Given frames are the run (a recorded session went on after its outcome); --seconds may cut it short.
    if (framesGiven)
        return backend.framesUsedUp() || (opts.seconds != SimOptions().seconds &&
                                          session->engine().time().gameTime() >= opts.seconds - 1e-9);
    if (SimStatus::outcome() != "unfinished") return true;
    if (session->engine().time().gameTime() >= opts.seconds - 1e-9) return true;
    // For 90 seconds of game time the limit is max(180, 150) = 180 real seconds; for 10 it is
    // max(20, 70) = 70.
    return backend.realTime() >= realLimit;
}

// A failed trace does not stop the profile from being finished: both are tried and both problems
// reported. The session may be null here if start() failed early.
bool SimRun::finish() {
    bool ok = true;
    if (trace && !trace->commit()) {
        logError("trace " + trace->error());
        ok = false;
    }
    std::string error;
    if (session && !session->engine().profiler().finish(error)) {
        logError(error);
        ok = false;
    }
    return ok;
}

void SimRun::compareWithRecording() const {
    // A replay cut short by --seconds has frames left over, and comparing its state with the
    // recorded ending would mean nothing.
    if (!ending || !backend.framesUsedUp()) return;
    Engine& eng = session->engine();
    const std::string outcome = SimStatus::outcome();
    const long long coins = eng.counters().get("coinsCollected");
    const long long broken = eng.counters().get("obstaclesBroken");
    // Both sides go through the same formatter, so one text comparison covers all five values and
    // the warning can print the very texts that differed.
    const auto describe = [](const std::string& o, int age, long long c, long long b, std::uint64_t f) {
        return o + ", age " + std::to_string(age) + ", " + std::to_string(c) + " coins, " +
               std::to_string(b) + " obstacles broken, " + std::to_string(f) + " frames";
    };
    const std::string recorded = describe(ending->outcome, ending->age, ending->coinsCollected,
                                          ending->obstaclesBroken, ending->frames);
    const std::string replayed = describe(outcome, GameController::age, coins, broken, backend.frames());
    if (recorded != replayed)
        logWarning("the replay of " + opts.input.string() + " ended otherwise than the recorded session: " +
                   recorded + " recorded; " + replayed + " replayed");
}

std::string SimRun::summary() const {
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    Engine& eng = session->engine();
    nlohmann::ordered_json out;
    out["scene"] = eng.activeSceneName();
    // The same choice as level(). It can be lower than storedLevel further on, which is read after
    // the run.
    out["level"] = opts.level > 0 ? opts.level : playedLevel;
    out["outcome"] = SimStatus::outcome();
    SimStatus::addStateKeys(eng, out);
    out["frames"] = backend.frames();
    // Rounded to milliseconds: 12.34567 becomes 12.346. The wall time below keeps microseconds, as
    // a short run may take very little.
    out["simSeconds"] = std::round(eng.time().gameTime() * 1000.0) / 1000.0;
    out["wallSeconds"] = std::round(wall * 1e6) / 1e6;
    SimStatus::addCountKeys(eng, out);
    return out.dump();
}

} // namespace hr

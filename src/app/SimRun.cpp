#include "app/SimRun.hpp"

#include "app/Autopilot.hpp"
#include "app/Game.hpp"
#include "app/InputScript.hpp"
#include "app/SimStatus.hpp"

#include "game/PrefKeys.hpp"
#include "ui/ButtonHandler.hpp"

#include "platform/core/Log.hpp"
#include "platform/core/OutputFile.hpp"
#include "platform/prefs/PrefStore.hpp"
#include "platform/ui/UiSystem.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <iostream>

namespace hr {

SimRun::SimRun(SimOptions options, bool drawn) : opts(std::move(options)), backend(opts.fps, drawn) {}

SimRun::~SimRun() = default;

Engine& SimRun::engine() {
    return session->engine();
}

bool SimRun::start() {
    if (!opts.input.empty()) {
        InputScript script;
        std::vector<std::string> errors;
        if (!InputScript::load(opts.input, static_cast<float>(opts.width), static_cast<float>(opts.height),
                               script, errors)) {
            for (const auto& e : errors)
                std::cerr << "hourglass-road: error: " << e << "\n";
            return false;
        }
        autoStart = script.autoStart;
        backend.setInput(std::move(script.events));
    }
    if (!opts.trace.empty()) {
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
    eng.setPrefs(std::make_unique<PrefStore>(PrefStore::open(opts.dataDir / "prefs.db")));
    if (opts.level > 0) {
        // Play level N as if the player had reached it.
        storeLevelReached(eng.prefs(), opts.level);
        eng.prefs().save();
    }
    SimStatus::reset();
    if (opts.autopilot) autopilot = std::make_unique<Autopilot>();

    wallStart = std::chrono::steady_clock::now();
    std::string error;
    if (!session->boot(opts.scene, error)) {
        logError(error);
        return false;
    }
    backend.attach(eng);
    // The level played is the one stored at launch (a completion raises the stored one).
    playedLevel = ButtonHandler::playedLevel(eng.prefs().getInt(kLevelKey));
    // Frozen game time (a panel waiting for a tap) must not run forever.
    realLimit = std::max(opts.seconds * 2.0, opts.seconds + 60.0);
    return true;
}

void SimRun::step() {
    Engine& eng = session->engine();
    backend.pumpEvents(eng);
    if (autopilot) autopilot->beforeFrame(eng);
    eng.frame(backend.frameSeconds());
    // A level that cannot be built leaves the old scene running: that is no run of the level.
    if (!eng.lastSceneError().empty()) loadFailed = true;
    backend.present(eng);
    // Like a player at the start screen: one tap on Start as soon as it is shown.
    if (autoStart && !startPressed && eng.ui().pressAction("StartGame")) startPressed = true;
    if (trace) {
        nlohmann::json line;
        line["frame"] = backend.frames();
        line["t"] = std::round(eng.time().gameTime() * 1e6) / 1e6;
        SimStatus::addTraceKeys(eng, line);
        trace->write(line.dump() + '\n');
    }
}

bool SimRun::finished() const {
    if (loadFailed) return true;
    // A trace that can no longer be written ends the run: the rest would be lost.
    if (trace && !trace->ok()) return true;
    if (SimStatus::outcome() != "unfinished") return true;
    if (session->engine().time().gameTime() >= opts.seconds - 1e-9) return true;
    return backend.realTime() >= realLimit;
}

bool SimRun::finish() {
    if (!trace || trace->commit()) return true;
    logError("trace " + trace->error());
    return false;
}

std::string SimRun::summary() const {
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    Engine& eng = session->engine();
    nlohmann::ordered_json out;
    out["scene"] = eng.activeSceneName();
    out["level"] = opts.level > 0 ? opts.level : playedLevel;
    out["outcome"] = SimStatus::outcome();
    SimStatus::addStateKeys(eng, out);
    out["frames"] = backend.frames();
    out["simSeconds"] = std::round(eng.time().gameTime() * 1000.0) / 1000.0;
    out["wallSeconds"] = std::round(wall * 1e6) / 1e6;
    SimStatus::addCountKeys(eng, out);
    return out.dump();
}

} // namespace hr

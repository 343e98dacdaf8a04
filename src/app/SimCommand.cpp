#include "app/Commands.hpp"
#include "app/Game.hpp"
#include "app/InputScript.hpp"
#include "app/SimStatus.hpp"

#include "platform/Log.hpp"
#include "platform/PrefStore.hpp"
#include "platform/UiSystem.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <fstream>
#include <iostream>

namespace hr {

namespace {

void applyEvent(Engine& engine, const InputEvent& e) {
    switch (e.kind) {
    case InputEvent::Kind::PointerDown:
        engine.input().feedPointerDown(e.x, e.y);
        break;
    case InputEvent::Kind::PointerMove:
        engine.input().feedPointerMove(e.x, e.y);
        break;
    case InputEvent::Kind::PointerUp:
        engine.input().feedPointerUp();
        break;
    case InputEvent::Kind::AppPause:
        engine.notifyApplicationPause(e.paused);
        break;
    case InputEvent::Kind::Button:
        logWarning("button '" + e.button + "' pressed, but this build has no UI yet");
        break;
    }
}

} // namespace

int runSim(const SimOptions& options) {
    InputScript script;
    if (!options.input.empty()) {
        std::vector<std::string> errors;
        if (!InputScript::load(options.input, static_cast<float>(options.width),
                               static_cast<float>(options.height), script, errors)) {
            for (const auto& e : errors)
                std::cerr << "hourglass-road: error: " << e << "\n";
            return 1;
        }
    }
    std::ofstream trace;
    if (!options.trace.empty()) {
        trace.open(options.trace, std::ios::trunc);
        if (!trace) {
            logError(options.trace.string() + ": cannot write the trace file");
            return 1;
        }
    }

    GameOptions gameOptions;
    gameOptions.assetDir = Game::defaultAssetDir();
    gameOptions.dataDir = options.dataDir;
    gameOptions.seed = options.seed;
    gameOptions.screenWidth = static_cast<float>(options.width);
    gameOptions.screenHeight = static_cast<float>(options.height);
    Game game(gameOptions);
    Engine& engine = game.engine();
    engine.setPrefs(std::make_unique<PrefStore>(PrefStore::open(options.dataDir / "prefs.db")));
    if (options.level > 0) {
        // Play level N as if the player had reached it.
        engine.prefs().setInt("Level", options.level);
        engine.prefs().setInt("PlayerPrefsInitialized", 1);
        engine.prefs().save();
    }
    SimStatus::reset();

    const auto wallStart = std::chrono::steady_clock::now();
    std::string error;
    if (!game.boot(options.scene, error)) {
        logError(error);
        return 1;
    }
    const double dt = 1.0 / options.fps;
    // Frozen game time (a panel waiting for a tap) must not run forever.
    const double realLimit = std::max(options.seconds * 2.0, options.seconds + 60.0);
    std::size_t nextEvent = 0;
    std::uint64_t frames = 0;
    double realTime = 0.0;
    while (true) {
        while (nextEvent < script.events.size() && script.events[nextEvent].t <= realTime + 1e-9)
            applyEvent(engine, script.events[nextEvent++]);
        engine.frame(dt);
        ++frames;
        realTime += dt;
        if (trace) {
            nlohmann::json line;
            line["frame"] = frames;
            line["t"] = std::round(engine.time().gameTime() * 1e6) / 1e6;
            SimStatus::addTraceKeys(engine, line);
            trace << line.dump() << '\n';
        }
        if (SimStatus::outcome() != "unfinished") break;
        if (engine.time().gameTime() >= options.seconds - 1e-9) break;
        if (realTime >= realLimit) break;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();

    nlohmann::ordered_json summary;
    summary["scene"] = engine.activeSceneName();
    summary["level"] = options.level > 0 ? options.level : engine.prefs().getInt("Level");
    summary["outcome"] = SimStatus::outcome();
    summary["frames"] = frames;
    summary["simSeconds"] = std::round(engine.time().gameTime() * 1000.0) / 1000.0;
    summary["wallSeconds"] = std::round(wall * 1e6) / 1e6;
    SimStatus::addSummaryKeys(engine, summary);
    std::cout << summary.dump() << std::endl;
    return 0;
}

} // namespace hr

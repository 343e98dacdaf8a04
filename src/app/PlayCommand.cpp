#include "app/PlayCommand.hpp"

#include "app/Game.hpp"
#include "game/PrefKeys.hpp"

#include "platform/backend/sdl/SdlBackend.hpp"
#include "platform/core/Log.hpp"
#include "platform/prefs/PrefStore.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <iostream>
#include <memory>
#include <string>

namespace hr {

namespace {

void printNoDisplay(const std::string& why) {
    std::cerr << "hourglass-road: no display to open a window on (" << why
              << "); run `hourglass-road sim` for a headless run or `hourglass-road shot --out FILE.png` for "
                 "a screenshot\n";
}

} // namespace

int runPlay(const PlayOptions& options) {
    SdlWindowOptions window;
    window.title = "Hourglass Road";
    window.width = options.width;
    window.height = options.height;
    window.fullscreen = options.fullscreen;
    window.assetDir = Game::defaultAssetDir();
    window.screenshotDir = options.dataDir;
    std::string error;
    SdlBackend::Failure failure = SdlBackend::Failure::Other;
    std::unique_ptr<SdlBackend> backend = SdlBackend::open(window, error, failure);
    if (!backend) {
        if (failure == SdlBackend::Failure::NoDisplay)
            printNoDisplay(error);
        else
            logError(error);
        return 1;
    }

    GameOptions gameOptions;
    gameOptions.assetDir = window.assetDir;
    gameOptions.dataDir = options.dataDir;
    gameOptions.seed =
        options.seed != 0
            ? options.seed
            : static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    const glm::ivec2 drawable = backend->drawableSize();
    gameOptions.screenWidth = static_cast<float>(drawable.x);
    gameOptions.screenHeight = static_cast<float>(drawable.y);
    Game game(gameOptions);
    Engine& engine = game.engine();
    engine.setPrefs(std::make_unique<PrefStore>(PrefStore::open(options.dataDir / "prefs.db")));
    if (options.level > 0) {
        storeLevelReached(engine.prefs(), options.level);
        engine.prefs().save();
    }
    backend->attach(engine);
    if (!game.boot(options.scene, error)) {
        logError(error);
        return 1;
    }

    bool timesPrinted = !options.startupTimes;
    while (backend->pumpEvents(engine)) {
        engine.frame(backend->frameSeconds());
        backend->present(engine);
        if (!timesPrinted && backend->startupTimes().firstFrameSeconds > 0.0) {
            timesPrinted = true;
            const SdlBackend::StartupTimes& times = backend->startupTimes();
            nlohmann::ordered_json line;
            line["windowMs"] = std::lround(times.windowSeconds * 1000.0);
            line["firstFrameMs"] = std::lround(times.firstFrameSeconds * 1000.0);
            std::cout << line.dump() << std::endl;
        }
    }
    return 0;
}

} // namespace hr

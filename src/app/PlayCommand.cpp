#include "app/PlayCommand.hpp"

#include "app/Game.hpp"
#include "app/PlayWatch.hpp"
#include "game/PrefKeys.hpp"

#include "platform/backend/sdl/SdlBackend.hpp"
#include "platform/core/Log.hpp"
#include "platform/prefs/PrefStore.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <iostream>
#include <memory>
#include <optional>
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
    bool timesPrinted = !options.startupTimes;
    const SdlBackend& sdl = *backend;
    return playOn(*backend, options, gameOptions, [&timesPrinted, &sdl](Game&) {
        if (!timesPrinted && sdl.startupTimes().firstFrameSeconds > 0.0) {
            timesPrinted = true;
            const SdlBackend::StartupTimes& times = sdl.startupTimes();
            nlohmann::ordered_json line;
            line["windowMs"] = std::lround(times.windowSeconds * 1000.0);
            line["firstFrameMs"] = std::lround(times.firstFrameSeconds * 1000.0);
            std::cout << line.dump() << std::endl;
        }
        return true;
    });
}

int playOn(Backend& backend, const PlayOptions& options, const GameOptions& gameOptions,
           const std::function<bool(Game&)>& afterFrame) {
    Game game(gameOptions);
    Engine& engine = game.engine();
    engine.setPrefs(std::make_unique<PrefStore>(PrefStore::open(options.dataDir / "prefs.db")));
    if (options.level > 0) {
        storeLevelReached(engine.prefs(), options.level);
        engine.prefs().save();
    }
    backend.attach(engine);
    std::string error;
    if (!game.boot(options.scene, error)) {
        logError(error);
        return 1;
    }

    std::optional<PlayWatch> watch;
    if (options.watch) watch.emplace(std::cout);
    while (backend.pumpEvents(engine)) {
        engine.frame(backend.frameSeconds());
        backend.present(engine);
        if (watch) watch->afterFrame(game, FileWatch::Clock::now());
        if (afterFrame && !afterFrame(game)) break;
    }
    return 0;
}

} // namespace hr

/*
 * Runs the game in a window, from opening it to the exit code. One entry point opens the SDL
 * backend and passes it on; the others play on a backend that is already open. The last playOn
 * does the work: it opens the output files, boots the game, then loops over input, simulation and
 * drawing until the backend or the callback ends it. The recorder, the trace and the profiler
 * follow that loop frame by frame and are closed after it, and a failure there turns the exit code
 * to 1.
 */
#include "app/PlayCommand.hpp"

#include "app/Game.hpp"
#include "app/InputRecorder.hpp"
#include "app/PlayWatch.hpp"
#include "app/SimStatus.hpp"
#include "game/PrefKeys.hpp"
#include "ui/ButtonHandler.hpp"

#include "platform/backend/sdl/SdlBackend.hpp"
#include "platform/core/Log.hpp"
#include "platform/core/OutputFile.hpp"
#include "platform/core/ProfileScope.hpp"
#include "platform/prefs/PrefStore.hpp"
#include "platform/ui/UiSystem.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

namespace hr {

namespace {

// Goes to stderr, which leaves stdout to the JSON lines.
void printNoDisplay(const std::string& why) {
    std::cerr << "hourglass-road: no display to open a window on (" << why
              << "); run `hourglass-road sim` for a headless run or `hourglass-road shot --out FILE.png` for "
                 "a screenshot\n";
}

// The game's options as `play` sets them.
GameOptions playGameOptions(const PlayOptions& options, const std::filesystem::path& assetDir, int width,
                            int height) {
    GameOptions game;
    game.assetDir = assetDir;
    game.dataDir = options.dataDir;
    // Seed 0 means none was chosen, so the clock supplies one; the recording later stores the seed
    // actually used, which keeps such a run repeatable.
    game.seed = options.seed != 0
                    ? options.seed
                    : static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    game.screenWidth = static_cast<float>(width);
    game.screenHeight = static_cast<float>(height);
    return game;
}

} // namespace

int runPlay(const PlayOptions& options) {
    std::string error;
    // A recording that cannot be written fails before a window opens.
    if (!options.record.empty() && !InputRecorder::checkPath(options.record, error)) {
        logError(error);
        return 1;
    }
    SdlWindowOptions window;
    window.title = "Hourglass Road";
    window.width = options.width;
    window.height = options.height;
    window.fullscreen = options.fullscreen;
    window.assetDir = Game::defaultAssetDir();
    window.screenshotDir = options.dataDir;
    window.stats = options.stats;
    SdlBackend::Failure failure = SdlBackend::Failure::Other;
    std::unique_ptr<SdlBackend> backend = SdlBackend::open(window, error, failure);
    if (!backend) {
        if (failure == SdlBackend::Failure::NoDisplay)
            printNoDisplay(error);
        else
            logError(error);
        return 1;
    }

    // The game is laid out for the pixels that can be drawn on, which can differ from the window
    // size asked for, as in fullscreen or on a high-density display.
    const glm::ivec2 drawable = backend->drawableSize();
    // Starts out true when the times were not asked for, so the callback below then prints
    // nothing.
    bool timesPrinted = !options.startupTimes;
    const SdlBackend& sdl = *backend;
    return playOn(*backend, options, playGameOptions(options, window.assetDir, drawable.x, drawable.y),
                  [&timesPrinted, &sdl](Game&) {
                      // Polled after each frame until the backend has a time for its first frame,
                      // then printed once as a single JSON line.
                      if (!timesPrinted && sdl.startupTimes().firstFrameSeconds > 0.0) {
                          timesPrinted = true;
                          const SdlBackend::StartupTimes& times = sdl.startupTimes();
                          nlohmann::ordered_json line;
                          line["windowMs"] = std::lround(times.windowSeconds * 1000.0);
                          line["firstFrameMs"] = std::lround(times.firstFrameSeconds * 1000.0);
                          std::cout << line.dump() << std::endl;
                      }
                      // Never ends the session; only the backend does that here.
                      return true;
                  });
}

int playOn(Backend& backend, const PlayOptions& options, const std::filesystem::path& assetDir, int width,
           int height) {
    return playOn(backend, options, playGameOptions(options, assetDir, width, height));
}

int playOn(Backend& backend, const PlayOptions& options, const GameOptions& gameOptions,
           const std::function<bool(Game&)>& afterFrame) {
    std::string error;
    // Before the game: the engine's input hears through it until the end.
    InputRecorder recorder;
    if (!options.record.empty() && !recorder.open(options.record, error)) {
        logError(error);
        return 1;
    }
    std::unique_ptr<OutputFile> trace;
    if (!options.trace.empty()) {
        // Opened before the game is built, so a bad path fails before any loading.
        trace = std::make_unique<OutputFile>(options.trace);
        if (!trace->ok()) {
            logError("trace " + trace->error());
            return 1;
        }
    }

    Game game(gameOptions);
    Engine& engine = game.engine();
    Profiler& profiler = engine.profiler();
    if (!options.profile.empty() && !profiler.writeTo(options.profile, error)) {
        logError(error);
        return 1;
    }
    engine.setPrefs(std::make_unique<PrefStore>(PrefStore::open(options.dataDir / "prefs.db")));
    // A level given on the command line is written to the stored progress before the boot and
    // saved, so it outlasts this session.
    if (options.level > 0) {
        storeLevelReached(engine.prefs(), options.level);
        engine.prefs().save();
    }
    backend.attach(engine);
    if (!game.boot(options.scene, error)) {
        logError(error);
        return 1;
    }
    // The UI hears taps from the first frame on, not only once drawing has asked for it: a replay's does.
    engine.ui();
    // The level the boot settled on (a first launch starts at 1), as `sim --level` would play it.
    const int level = ButtonHandler::playedLevel(engine.prefs().getInt(kLevelKey));
    if (recorder.isOpen()) {
        std::error_code ec;
        // The error code overload makes a failed lookup count as "not a file" instead of throwing.
        const bool sceneFile = !options.scene.empty() && std::filesystem::is_regular_file(options.scene, ec);
        // A scene file is recorded by its absolute path, so a replay started from another
        // directory still finds it; anything else is kept as typed.
        recorder.begin({level,
                        sceneFile ? std::filesystem::absolute(options.scene, ec).string() : options.scene,
                        gameOptions.seed, static_cast<int>(gameOptions.screenWidth),
                        static_cast<int>(gameOptions.screenHeight)});
        // Set after begin(), so no event reaches the recorder before the run's description does.
        engine.input().setListener(&recorder);
    }

    std::optional<PlayWatch> watch;
    if (options.watch) watch.emplace(std::cout);
    std::uint64_t frames = 0;
    for (;;) {
        profiler.beginFrame();
        bool running = false;
        {
            const ProfileScope mark(profiler, "input");
            running = backend.pumpEvents(engine);
        }
        if (!running) {
            // The pass that sees the end of input is neither simulated nor drawn, so it is left
            // out of the profile, the recording and the frame count.
            profiler.discardFrame();
            break;
        }
        const double seconds = backend.frameSeconds();
        // The recorder and the engine get the same length, and the recorder gets it first, ahead
        // of what the simulation does with the frame.
        if (recorder.isOpen()) recorder.frame(engine, seconds);
        engine.frame(seconds);
        backend.present(engine);
        profiler.counter("live nodes", static_cast<double>(engine.scene().liveNodeCount()));
        profiler.endFrame();
        ++frames;
        // The count has already gone up, so the first line is for frame 1.
        if (trace) trace->write(SimStatus::traceLine(engine, frames));
        if (watch) watch->afterFrame(game, FileWatch::Clock::now());
        // Asked last, so the frame the callback stops on is already drawn, counted and traced.
        if (afterFrame && !afterFrame(game)) break;
    }
    // From here on the recorder is being closed and must hear no more input.
    engine.input().setListener(nullptr);

    // Each output is finished even when an earlier one failed; one failure is enough for exit code
    // 1.
    int code = 0;
    if (recorder.isOpen()) {
        // How the session ended, in the keys of sim's summary, for the replay to compare itself with.
        nlohmann::ordered_json ending;
        ending["scene"] = engine.activeSceneName();
        ending["level"] = level;
        ending["outcome"] = SimStatus::outcome();
        SimStatus::addStateKeys(engine, ending);
        // Rounded to milliseconds: 12.34567 becomes 12346 / 1000 = 12.346.
        ending["simSeconds"] = std::round(engine.time().gameTime() * 1000.0) / 1000.0;
        SimStatus::addCountKeys(engine, ending);
        if (!recorder.close(ending)) code = 1;
    }
    if (trace && !trace->commit()) {
        logError("trace " + trace->error());
        code = 1;
    }
    if (!profiler.finish(error)) {
        logError(error);
        code = 1;
    }
    return code;
}

} // namespace hr

#include "app/Game.hpp"

#include "game/GameController.hpp"
#include "ui/ButtonHandler.hpp"
#include "ui/CanvasesController.hpp"
#include "ui/GamePlayPanelController.hpp"
#include "ui/ImageController.hpp"
#include "ui/LevelSliderController.hpp"

#include "platform/core/Log.hpp"
#include "platform/core/Node.hpp"
#include "platform/motion/PathFollower.hpp"
#include "platform/prefs/Settings.hpp"
#include "platform/scene/PlatformComponents.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace hr {

void registerGameComponents(ComponentRegistry& registry);

void registerAllComponents(ComponentRegistry& registry) {
    registerPlatformComponents(registry);
    registerGameComponents(registry);
}

// A controller that gains static state needs its reset added here, or a value from one Game
// carries over into the next.
void resetGameStatics() {
    GameController::resetStatics();
    ImageController::resetStatics();
    GamePlayPanelController::resetStatics();
    LevelSliderController::resetStatics();
    ButtonHandler::resetStatics();
    CanvasesController::resetStatics();
}

Game::Game(GameOptions options) : opts(std::move(options)) {
    // A new game in this process: the shared state of an earlier one (tests, benchmarks, soaks) must not leak
    // in.
    resetGameStatics();
    registerAllComponents(types);
    eng = std::make_unique<Engine>();
    eng->random().seed(opts.seed);
    eng->setScreenSize(opts.screenWidth, opts.screenHeight);
    // The folder is set before the settings are read from that same folder.
    eng->setDataDir(opts.dataDir);
    std::vector<std::string> warnings;
    eng->settings() = Settings::load(opts.dataDir, warnings);
    for (const std::string& w : warnings)
        logWarning(w);
    types.install(eng->scene());
    // The engine keeps a pointer to the registry member. Members are destroyed in reverse order of
    // declaration, so types outlives both the engine and the loader.
    eng->setRegistry(&types);
    sceneLoader = std::make_unique<SceneLoader>(types, opts.assetDir / "templates");
    // The callback captures this, which stays valid because Game can be neither copied nor moved.
    eng->setSceneBuilder([this](Engine& engine, const std::string& name, std::string& error) {
        return buildScene(engine, name, error);
    });
}

// The body runs before any member is destroyed, so the handles are dropped while the engine and
// its scene still exist.
Game::~Game() {
    // The handles in the shared fields name this game's scene; none may outlive it.
    resetGameStatics();
}

namespace {

// A folder has the assets when it has the levels; a missing template is reported by the load that needs it.
bool hasAssets(const std::filesystem::path& dir) {
    std::error_code ec;
    return std::filesystem::is_directory(dir / "scenes", ec);
}

// The folder this program is in, or empty with `error` saying why. Linux names it in /proc; argv[0] would
// not do, as a program started through PATH gets only its name there.
std::filesystem::path programFolder(std::string& error) {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || self.empty()) {
        error = "cannot tell which folder this program is in (/proc/self/exe: " + ec.message() + ")";
        return {};
    }
    return self.parent_path();
}

} // namespace

std::filesystem::path Game::findAssetDir(const char* envAssets, const std::filesystem::path& programDir,
                                         std::string& error) {
    namespace fs = std::filesystem;
    // An asset folder asked for by name is used or reported, never silently replaced by another. It may
    // hold only templates (check on files of its own), so only being a folder is asked of it.
    if (envAssets && *envAssets) {
        std::error_code ec;
        if (fs::is_directory(envAssets, ec)) return envAssets;
        error = "no asset folder: HOURGLASS_ASSETS is " + quotedText(envAssets) + ", which is not a folder";
        return {};
    }
    std::string looked = "HOURGLASS_ASSETS (not set)";
    if (programDir.empty()) {
        error = "no asset folder: looked at " + looked;
        return {};
    }
    const fs::path installed = (programDir / ".." / "share" / "hourglass-road" / "assets").lexically_normal();
    if (hasAssets(installed)) return installed;
    looked += ", " + installed.string();

    // A build folder names the source tree's assets in a file CMake writes, relative to that folder, so the
    // program itself holds no source path and a moved checkout with its build folder still works.
    const fs::path marker = programDir / "source-assets";
    std::ifstream in(marker);
    std::string named;
    if (in && std::getline(in, named)) {
        while (!named.empty() && (named.back() == '\r' || named.back() == ' '))
            named.pop_back();
        const fs::path source = named.empty() ? fs::path() : (programDir / named).lexically_normal();
        if (!source.empty() && hasAssets(source)) return source;
        looked += ", " + (source.empty() ? marker.string() + " (empty)"
                                         : source.string() + " (from " + marker.string() + ")");
    } else {
        looked += ", " + marker.string() + " (none)";
    }
    error = "no asset folder (one with scenes/ and templates/) found; looked at " + looked +
            "; set HOURGLASS_ASSETS to the game's asset folder";
    return {};
}

std::filesystem::path Game::findAssetDir(std::string& error) {
    const char* env = std::getenv("HOURGLASS_ASSETS");
    if (env && *env) return findAssetDir(env, {}, error);
    const std::filesystem::path dir = programFolder(error);
    if (dir.empty()) {
        error = "no asset folder: HOURGLASS_ASSETS is not set and " + error;
        return {};
    }
    return findAssetDir(nullptr, dir, error);
}

std::filesystem::path Game::defaultAssetDir() {
    std::string error;
    return findAssetDir(error);
}

// The first variable is used as it stands, while the others get a subfolder for the game. With
// none set, the result is relative to the working directory.
std::filesystem::path Game::defaultDataDir() {
    if (const char* env = std::getenv("HOURGLASS_DATA_DIR"); env && *env) return env;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        return std::filesystem::path(xdg) / "hourglass-road";
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home) / ".local" / "share" / "hourglass-road";
    return std::filesystem::path(".hourglass-road");
}

std::vector<std::string> Game::findScenes(const std::filesystem::path& assetDir, std::string& error) {
    std::vector<int> numbers;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(assetDir / "scenes", ec)) {
        // "Level" + a number without leading zeros + ".json"
        const std::string file = entry.path().filename().string();
        if (!file.starts_with("Level") || !file.ends_with(".json")) continue;
        // The prefix and the suffix cannot overlap, so the name has at least 10 characters and the
        // length never wraps. "Level12.json" has 12, which leaves the 2 characters "12";
        // "Level.json" leaves none and is skipped below.
        const std::string digits = file.substr(5, file.size() - 10);
        const bool number =
            !digits.empty() && digits.size() <= 4 &&
            std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
            (digits.size() == 1 || digits[0] != '0');
        // At most four digits keep stoi within range. Names such as Level01.json are passed over
        // without an error.
        if (number) numbers.push_back(std::stoi(digits));
    }
    if (ec) {
        error = (assetDir / "scenes").string() + ": cannot list the scenes (" + ec.message() + ")";
        return {};
    }
    std::sort(numbers.begin(), numbers.end());
    std::vector<std::string> names;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        // After sorting, each number must equal its index. With 0, 1, 3 the check fails at index 2
        // and reports Level2.json as missing.
        if (numbers[i] != static_cast<int>(i)) {
            error = (assetDir / "scenes").string() + ": scene Level" + std::to_string(i) +
                    ".json is missing; the levels must be numbered from 0 without gaps";
            return {};
        }
        names.push_back("Level" + std::to_string(i));
    }
    if (names.empty()) error = (assetDir / "scenes").string() + ": no level scenes (Level0.json ...) found";
    return names;
}

bool Game::buildScene(Engine& engine, const std::string& name, std::string& error) {
    std::filesystem::path file;
    if (!sceneFileOverride.empty() && name == sceneFileOverride.stem().string()) {
        file = sceneFileOverride;
    } else {
        const auto& list = engine.sceneList();
        // Only names of the build's scene list are ever turned into file paths.
        if (std::find(list.begin(), list.end(), name) == list.end()) {
            error = "scene " + quotedText(name) + " is not in the build (it has " +
                    std::to_string(list.size()) + " scenes)";
            return false;
        }
        file = opts.assetDir / "scenes" / (name + ".json");
    }
    std::vector<LoadProblem> problems;
    ++loads;
    const bool loaded = sceneLoader->load(engine.scene(), file, problems);
    noteFilesLoaded();
    if (!loaded) {
        // One broken template repeats its problem at every use: show the first few and count the rest.
        constexpr std::size_t kShownProblems = 20;
        const std::size_t shown = std::min(problems.size(), kShownProblems);
        for (std::size_t i = 0; i < shown; ++i)
            logError(problems[i].text());
        error = file.string() + ": the scene could not be loaded (" + std::to_string(problems.size()) +
                (problems.size() == 1 ? " problem" : " problems");
        if (problems.size() > shown) error += ", " + std::to_string(problems.size() - shown) + " not shown";
        error += ")";
        return false;
    }
    runningFiles.assign(sceneLoader->stagedFiles().begin(), sceneLoader->stagedFiles().end());
    for (const LoadProblem& p : problems)
        logWarning(p.text());
    return true;
}

void Game::noteFilesLoaded() {
    for (const std::filesystem::path& f : sceneLoader->stagedFiles())
        if (std::none_of(loadedFiles.begin(), loadedFiles.end(),
                         [&f](const std::filesystem::path& l) { return l.native() == f.native(); }))
            loadedFiles.push_back(f);
}

bool Game::restartScene(std::vector<LoadProblem>& problems) {
    if (runningFiles.empty()) return false;
    const std::filesystem::path file = runningFiles.front();
    Scene& scene = eng->scene();
    std::vector<Node*> roots;
    ++loads;
    const bool staged = sceneLoader->stage(scene, file, roots, problems);
    noteFilesLoaded();
    if (!staged) return false;
    runningFiles.assign(sceneLoader->stagedFiles().begin(), sceneLoader->stagedFiles().end());
    // The old run goes whole first, its components' last hooks seeing the state they ran with; the new one
    // starts from the shared fields a launch starts from. The templates staged for it stay cached.
    scene.forgetPersistent();
    sceneLoader->commit(scene, {});
    resetGameStatics();
    sceneLoader->commit(scene, roots);
    for (const LoadProblem& p : problems)
        logWarning(p.text());
    return true;
}

// The build needs at least one level even when a separate scene file is asked for. On failure,
// error holds the reason.
bool Game::boot(const std::string& sceneOverride, std::string& error) {
    std::vector<std::string> scenes = findScenes(opts.assetDir, error);
    if (scenes.empty()) return false;
    eng->setSceneList(scenes);
    std::string first = scenes.front();
    if (!sceneOverride.empty()) {
        if (std::find(scenes.begin(), scenes.end(), sceneOverride) != scenes.end()) {
            first = sceneOverride;
        } else {
            // A scene name of the build wins over a file of the same name. The error code overload
            // makes an unreadable path count as no file instead of throwing.
            std::error_code ec;
            if (!std::filesystem::is_regular_file(sceneOverride, ec)) {
                error = "--scene '" + sceneOverride + "' is neither a scene of the build (" + scenes.front() +
                        " ... " + scenes.back() + ") nor a scene file";
                return false;
            }
            // Must be stored before the load, since buildScene recognises the file by this stem:
            // "levels/Trial.json" is loaded under the name "Trial".
            sceneFileOverride = sceneOverride;
            first = sceneFileOverride.stem().string();
        }
    }
    // The UI root of the scene asked for must not switch to the stored level's scene.
    if (!sceneOverride.empty()) eng->setPinnedScene(first);
    return eng->loadSceneNow(first, error);
}

} // namespace hr

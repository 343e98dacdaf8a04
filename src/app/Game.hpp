#pragma once

#include "platform/core/ComponentRegistry.hpp"
#include "platform/core/Engine.hpp"
#include "platform/scene/SceneLoader.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace hr {

/// Where the game's files are and how it runs.
struct GameOptions {
    std::filesystem::path assetDir; ///< holds scenes/ and templates/
    std::filesystem::path dataDir;  ///< the player's data folder (preferences, crash reports)
    std::uint64_t seed = 1;
    float screenWidth = 1080.0f;
    float screenHeight = 1920.0f;
};

/// The assembled game: the engine with every component type registered, the scene loader and the
/// build's scene list. The subcommands (play, sim, shot) drive its frames.
class Game {
public:
    explicit Game(GameOptions options);
    ~Game();
    Game(const Game&) = delete;
    Game& operator=(const Game&) = delete;

    Engine& engine() { return *eng; }
    SceneLoader& loader() { return *sceneLoader; }
    const ComponentRegistry& registry() const { return types; }
    const GameOptions& options() const { return opts; }

    /// Opens the first scene of the build (or `sceneOverride`, a scene name of the build or a scene file).
    bool boot(const std::string& sceneOverride, std::string& error);

    /// Builds the running scene again from its files as if the game had just been launched on it: every
    /// node goes (the persistent UI root too) and the shared fields are reset, so the run starts over at the
    /// start panel. When the files do not load, nothing changes and their problems are in `problems`.
    bool restartScene(std::vector<LoadProblem>& problems);
    /// The files the running scene was built from (its scene file first, then its templates); empty before
    /// the first scene loads.
    const std::vector<std::filesystem::path>& sceneFiles() const { return runningFiles; }
    /// Every file a scene load of this game read or tried to read, each once, in the order first read.
    const std::vector<std::filesystem::path>& filesLoaded() const { return loadedFiles; }
    /// Counts scene loads, failed ones included: sceneFiles(), filesLoaded() and loader().stagedFiles()
    /// change only when this does.
    std::uint64_t sceneLoads() const { return loads; }

    /// The scenes of the build found under assetDir/scenes: "Level0" ... in number order, no gaps.
    static std::vector<std::string> findScenes(const std::filesystem::path& assetDir, std::string& error);
    /// The asset folder: $HOURGLASS_ASSETS when set, else the installed one (<program folder>/../share/
    /// hourglass-road/assets), else the source tree's named by the `source-assets` file a build folder holds
    /// beside its programs. Empty when none has the assets, with `error` one line naming every place looked.
    static std::filesystem::path findAssetDir(std::string& error);
    /// findAssetDir() for this program: `programDir` is the folder holding it, `envAssets` the value of
    /// $HOURGLASS_ASSETS (null when not set).
    static std::filesystem::path findAssetDir(const char* envAssets, const std::filesystem::path& programDir,
                                              std::string& error);
    /// findAssetDir(), empty when it finds none (main reports that before any command runs).
    static std::filesystem::path defaultAssetDir();
    /// The default data folder: $HOURGLASS_DATA_DIR, else $XDG_DATA_HOME/hourglass-road, else
    /// ~/.local/share/hourglass-road.
    static std::filesystem::path defaultDataDir();

private:
    bool buildScene(Engine& engine, const std::string& name, std::string& error);
    void noteFilesLoaded();

    GameOptions opts;
    ComponentRegistry types;
    std::unique_ptr<Engine> eng;
    std::unique_ptr<SceneLoader> sceneLoader;
    std::filesystem::path sceneFileOverride;
    std::vector<std::filesystem::path> runningFiles;
    std::vector<std::filesystem::path> loadedFiles;
    std::uint64_t loads = 0;
};

/// Puts every shared (static) field of the game back to its initial value.
void resetGameStatics();

/// Registers every component type of the game and the engine.
void registerAllComponents(ComponentRegistry& registry);

} // namespace hr

#pragma once

#include "platform/core/Counters.hpp"
#include "platform/core/EngineSystem.hpp"
#include "platform/core/Profiler.hpp"
#include "platform/core/Random.hpp"
#include "platform/core/Scene.hpp"
#include "platform/core/TaskScheduler.hpp"
#include "platform/core/Time.hpp"
#include "platform/input/Input.hpp"

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace hr {

class Analytics;
class AppServices;
class Audio;
class Camera;
class ComponentRegistry;
class MaterialLibrary;
class PhysicsSystem;
class PrefStore;
class Settings;
class UiSystem;

/// One running game: the scene, its clocks, timed tasks, input and the services components reach
/// through Component::engine(). The core holds the facilities above it (physics, UI, sound, preferences,
/// ...) only as EngineSystem slots: each accessor below is defined in its facility's library, which creates
/// the default on first use, so calling one links that facility in. frame() runs one frame in the fixed
/// order: input -> pending scene load -> UI pointer -> clock -> start -> physics steps (0.02 s of scaled
/// time each, with trigger dispatch) -> update -> timed tasks -> removals; the backend then presents it.
class Engine {
public:
    Engine();
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    Scene& scene() { return *world; }
    Time& time() { return clock; }
    const Time& time() const { return clock; }
    TaskScheduler& tasks() { return *scheduler; }
    Input& input() { return pointer; }
    Random& random() { return rng; }
    /// Shared materials by name (render).
    MaterialLibrary& materials();
    /// Event counters of the running game.
    Counters& counters() { return eventCounters; }
    /// Where the frames' time goes (off unless a profile or the stats readout asked for it).
    Profiler& profiler() { return profiling; }
    PhysicsSystem& physics();
    /// Sound effects and the master volume (silent until a backend opens a device).
    Audio& audio();
    void setAudio(std::unique_ptr<Audio> value);
    /// The UI model: canvases, buttons, the selected element, the safe area.
    UiSystem& ui();
    /// Settings that are not level content (analytics key, studio link).
    Settings& settings();
    /// Opening links, and other services of the device.
    AppServices& services();
    Analytics& analytics();
    /// The player's data folder (preferences, crash reports).
    const std::filesystem::path& dataDir() const { return dataFolder; }
    void setDataDir(std::filesystem::path value) { dataFolder = std::move(value); }

    /// The player's preference store (an in-memory one until the app opens the real file).
    PrefStore& prefs();
    void setPrefs(std::unique_ptr<PrefStore> store);

    /// The registered component types (for UI actions); set by the app, may be null in small tests.
    const ComponentRegistry* registry() const { return types; }
    void setRegistry(const ComponentRegistry* value) { types = value; }

    /// The main camera: the first enabled camera tagged "MainCamera", else the first enabled one; or nullptr.
    Camera* mainCamera() const;
    /// Cameras tell the engine when they are enabled and disabled.
    void registerCamera(Camera& camera, bool enabled);

    /// The facility in `slot`, or nullptr before its first use.
    EngineSystem* system(EngineSlot slot) const { return systems[static_cast<std::size_t>(slot)].get(); }
    /// Installs `value` in `slot` (replacing what was there) and returns it.
    EngineSystem& setSystem(EngineSlot slot, std::unique_ptr<EngineSystem> value);
    /// The facility of type T in `slot`, created by `make()` (a std::unique_ptr to it) on first use. For the
    /// facilities' own accessors, which know T.
    template <class T, class Make> T& systemOr(EngineSlot slot, Make&& make) {
        EngineSystem* held = system(slot);
        if (!held) held = &setSystem(slot, make());
        return static_cast<T&>(*held);
    }

    /// Whether frames are drawn (a window, an offscreen shot), as the backend set it when it attached. Purely
    /// visual motion (particles, procedural animation, spinning coins, flying pieces) is skipped when nothing
    /// is drawn, so headless runs spend their time on the game.
    bool drawing() const { return drawn; }
    void setDrawing(bool value) { drawn = value; }

    /// Screen size in pixels (sim: 1080 x 1920 unless told otherwise; the window: its drawable size).
    float screenWidth() const { return screenW; }
    float screenHeight() const { return screenH; }
    void setScreenSize(float width, float height) {
        screenW = width;
        screenH = height;
    }

    /// Starts a timed task owned by `owner`, running it to its first wait inside this call.
    TaskHandle startTask(Component& owner, Task task) { return scheduler->start(owner, std::move(task)); }
    void stopTask(TaskHandle handle) { scheduler->stop(handle); }

    /// Runs one frame of `realSeconds` (sim and tests: exactly 1/60 s).
    void frame(double realSeconds);

    // Scene list and loading.
    /// Names of the scenes in the build, in order ("Level0", "Level1", ...).
    void setSceneList(std::vector<std::string> names) { sceneNames = std::move(names); }
    const std::vector<std::string>& sceneList() const { return sceneNames; }
    int sceneCount() const { return static_cast<int>(sceneNames.size()); }
    const std::string& activeSceneName() const { return activeScene; }
    /// Builds scene `name` into the (already emptied) scene; returns false and an error line on failure.
    using SceneBuilder = std::function<bool(Engine&, const std::string& name, std::string& error)>;
    void setSceneBuilder(SceneBuilder builder) { sceneBuilder = std::move(builder); }
    /// Requests a scene change; it takes effect at the start of the next frame, the caller finishes first.
    void loadScene(const std::string& name);
    /// Loads a scene right now (start-up and tests). Returns false with the error if it could not be built;
    /// a scene that fails to build leaves nothing of itself behind.
    bool loadSceneNow(const std::string& name, std::string& error);
    /// The error of the last failed scene load ("" if none).
    const std::string& lastSceneError() const { return sceneError; }
    /// A scene the command line asked for (sim/shot --scene): the game plays it instead of the stored
    /// level's.
    void setPinnedScene(std::string name) { pinned = std::move(name); }
    const std::string& pinnedScene() const { return pinned; }

    /// Tells every component of the live scene that the app went to / came back from the background (and the
    /// input's listener first, if it has one).
    void notifyApplicationPause(bool paused);

private:
    Time clock;
    Input pointer;
    Random rng;
    Counters eventCounters;
    Profiler profiling;
    std::array<std::unique_ptr<EngineSystem>, static_cast<std::size_t>(EngineSlot::Count)> systems;
    std::filesystem::path dataFolder;
    const ComponentRegistry* types = nullptr;
    bool drawn = false;
    float screenW = 1080.0f;
    float screenH = 1920.0f;
    std::unique_ptr<TaskScheduler> scheduler;
    std::unique_ptr<Scene> world;
    std::vector<std::string> sceneNames;
    std::string activeScene;
    std::string pendingScene;
    std::string sceneError;
    std::string pinned;
    SceneBuilder sceneBuilder;
    double physicsAccumulator = 0.0;
};

} // namespace hr

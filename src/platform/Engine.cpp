#include "platform/Engine.hpp"

#include "platform/Analytics.hpp"
#include "platform/AppServices.hpp"
#include "platform/Audio.hpp"
#include "platform/Camera.hpp"
#include "platform/Log.hpp"
#include "platform/Node.hpp"
#include "platform/PhysicsSystem.hpp"
#include "platform/PrefStore.hpp"
#include "platform/Settings.hpp"
#include "platform/UiSystem.hpp"

#include <algorithm>

namespace hr {

Engine::Engine()
    : preferences(std::make_unique<PrefStore>(PrefStore::inMemory())), sound(Audio::silent()),
      gameSettings(std::make_unique<Settings>()), appServices(std::make_unique<AppServices>()),
      analyticsService(std::make_unique<Analytics>()), scheduler(std::make_unique<TaskScheduler>(clock)),
      world(std::make_unique<Scene>(*this)), physicsSystem(std::make_unique<PhysicsSystem>(*this)),
      uiSystem(std::make_unique<UiSystem>(*this)) {
    appServices->setHeadless(true);
}

void Engine::setAudio(std::unique_ptr<Audio> value) {
    if (!value) return;
    const float volume = sound->masterVolume();
    sound = std::move(value);
    sound->setMasterVolume(volume);
}

void Engine::setPrefs(std::unique_ptr<PrefStore> store) {
    if (store) preferences = std::move(store);
}

Engine::~Engine() {
    // Nodes go first (their components may hold task handles), then physics and the task frames.
    world.reset();
    physicsSystem.reset();
    scheduler.reset();
}

void Engine::loadScene(const std::string& name) {
    pendingScene = name;
}

bool Engine::loadSceneNow(const std::string& name, std::string& error) {
    if (!sceneBuilder) {
        error = "no scene builder is installed";
        return false;
    }
    // The builder stages the new scene and swaps it in only when it loaded whole.
    if (!sceneBuilder(*this, name, error)) {
        sceneError = error;
        return false;
    }
    activeScene = name;
    sceneError.clear();
    return true;
}

void Engine::frame(double realSeconds) {
    pointer.beginFrame();
    if (!pendingScene.empty()) {
        std::string name;
        name.swap(pendingScene);
        std::string error;
        if (!loadSceneNow(name, error)) logError(error);
    }
    // After the load: a button's action that loads a scene takes effect at the next frame.
    uiSystem->handlePointer(pointer);
    clock.advance(realSeconds);
    world->runPendingStarts();
    if (clock.timeScale() > 0.0f) {
        physicsAccumulator += clock.deltaTime();
        // Tolerance so that 0.02 s steps land on the same frames run after run.
        while (physicsAccumulator >= Time::kFixedStep - 1e-9) {
            physicsAccumulator -= Time::kFixedStep;
            ++stepCount;
            physicsSystem->step();
        }
    }
    world->runUpdates();
    scheduler->resumeDue();
    world->flushRemovals(clock.gameTime());
    if (renderHook) renderHook(*this);
}

void Engine::notifyApplicationPause(bool paused) {
    // Collect first: a hook may change the scene while we walk it.
    std::vector<ComponentRef> targets;
    struct Walk {
        static void run(const Node& n, std::vector<ComponentRef>& out) {
            if (!n.activeInHierarchy()) return;
            for (std::size_t i = 0; i < n.componentCount(); ++i)
                out.push_back(n.componentAt(i)->selfRef());
            for (const Node* c : n.children())
                run(*c, out);
        }
    };
    for (const Node* root : world->roots())
        Walk::run(*root, targets);
    for (const ComponentRef& ref : targets)
        if (Component* c = ref.get(); c && c->enabledInHierarchy()) c->onApplicationPause(paused);
}

} // namespace hr

namespace hr {

Camera* Engine::mainCamera() const {
    for (Camera* c : cameras)
        if (c->node().compareTag("MainCamera")) return c;
    return cameras.empty() ? nullptr : cameras.front();
}

void Engine::registerCamera(Camera& camera, bool enabled) {
    std::erase(cameras, &camera);
    if (enabled) cameras.push_back(&camera);
}

} // namespace hr

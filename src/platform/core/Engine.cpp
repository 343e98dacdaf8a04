#include "platform/core/Engine.hpp"

#include "platform/core/Log.hpp"
#include "platform/core/Node.hpp"
#include "platform/core/ProfileScope.hpp"
#include "platform/input/InputListener.hpp"

#include <cassert>

namespace hr {

Engine::Engine() : scheduler(std::make_unique<TaskScheduler>(clock)), world(std::make_unique<Scene>(*this)) {}

Engine::~Engine() {
    // Nodes go first (their components may hold task handles), then physics and the task frames, then the
    // other facilities, newest slot first.
    world.reset();
    systems[static_cast<std::size_t>(EngineSlot::Physics)].reset();
    scheduler.reset();
    for (auto it = systems.rbegin(); it != systems.rend(); ++it)
        it->reset();
}

EngineSystem& Engine::setSystem(EngineSlot slot, std::unique_ptr<EngineSystem> value) {
    assert(value && slot != EngineSlot::Count);
    auto& held = systems[static_cast<std::size_t>(slot)];
    held = std::move(value);
    return *held;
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
    const ProfileScope mark(profiling, "engine");
    pointer.beginFrame();
    if (!pendingScene.empty()) {
        const ProfileScope loadMark(profiling, "scene load");
        std::string name;
        name.swap(pendingScene);
        std::string error;
        if (!loadSceneNow(name, error)) logError(error);
    }
    // After the load: a button's action that loads a scene takes effect at the next frame.
    for (const auto& system : systems)
        if (system) system->onPointer(pointer);
    clock.advance(realSeconds);
    world->runPendingStarts();
    if (clock.timeScale() > 0.0f) {
        const ProfileScope physicsMark(profiling, "physics");
        physicsAccumulator += clock.deltaTime();
        // Tolerance so that 0.02 s steps land on the same frames run after run.
        while (physicsAccumulator >= Time::kFixedStep - 1e-9) {
            physicsAccumulator -= Time::kFixedStep;
            for (const auto& system : systems)
                if (system) system->onFixedStep();
        }
    }
    for (const auto& system : systems)
        if (system) system->beforeUpdates();
    world->runUpdates();
    {
        const ProfileScope tasksMark(profiling, "tasks");
        scheduler->resumeDue();
    }
    world->flushRemovals(clock.gameTime());
}

void Engine::notifyApplicationPause(bool paused) {
    if (InputListener* listener = pointer.listener()) listener->applicationPause(paused);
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

/*
 * Holds the engine's shared materials and enabled cameras in one system, created on demand by
 * materials() and registerCamera(); the const mainCamera() only looks it up and returns null
 * without one.
 */
#include "platform/render/RenderState.hpp"

#include "platform/core/Engine.hpp"
#include "platform/core/Node.hpp"
#include "platform/render/Camera.hpp"

#include <algorithm>

namespace hr {

Camera* RenderState::mainCamera() const {
    for (Camera* c : cameras)
        if (c->node().compareTag("MainCamera")) return c;
    return cameras.empty() ? nullptr : cameras.front();
}

void RenderState::registerCamera(Camera& camera, bool enabled) {
    // Erasing first keeps a camera from being listed twice, and enabling it again moves it behind
    // the others in mainCamera()'s order.
    std::erase(cameras, &camera);
    if (enabled) cameras.push_back(&camera);
}

namespace {

RenderState& renderState(Engine& engine) {
    return engine.systemOr<RenderState>(EngineSlot::Render, [&] { return std::make_unique<RenderState>(); });
}

} // namespace

MaterialLibrary& Engine::materials() {
    return renderState(*this).materials();
}

Camera* Engine::mainCamera() const {
    const auto* state = static_cast<const RenderState*>(system(EngineSlot::Render));
    return state ? state->mainCamera() : nullptr;
}

void Engine::registerCamera(Camera& camera, bool enabled) {
    renderState(*this).registerCamera(camera, enabled);
}

} // namespace hr

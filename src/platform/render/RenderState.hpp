#pragma once

#include "platform/core/EngineSystem.hpp"
#include "platform/render/MaterialLibrary.hpp"

#include <vector>

namespace hr {

class Camera;

/// What the scene's renderers share through the engine: the named materials and the enabled cameras.
/// Reached through Engine::materials(), mainCamera() and registerCamera().
class RenderState final : public EngineSystem {
public:
    MaterialLibrary& materials() { return library; }
    /// The first enabled camera tagged "MainCamera", else the first enabled one; or nullptr.
    Camera* mainCamera() const;
    void registerCamera(Camera& camera, bool enabled);

private:
    MaterialLibrary library;
    std::vector<Camera*> cameras; // enabled ones, in enable order; removed on disable
};

} // namespace hr

#pragma once

#include "platform/core/EngineSystem.hpp"
#include "platform/render/MaterialLibrary.hpp"
#include "platform/render/ViewSleepers.hpp"

#include <vector>

namespace hr {

class Camera;

/// What the scene's renderers share through the engine: the named materials, the enabled cameras and what
/// sleeps until a camera could see it. Reached through Engine::materials(), mainCamera() and
/// registerCamera(), and ViewRange.
class RenderState final : public EngineSystem {
public:
    MaterialLibrary& materials() { return library; }
    /// The first enabled camera tagged "MainCamera", else the first enabled one; or nullptr.
    Camera* mainCamera() const;
    void registerCamera(Camera& camera, bool enabled);
    ViewSleepers& sleepers() { return asleep; }

    void beforeUpdates() override { asleep.beforeUpdates(mainCamera()); }

private:
    MaterialLibrary library;
    ViewSleepers asleep;
    std::vector<Camera*> cameras; // enabled ones, in enable order; removed on disable
};

} // namespace hr

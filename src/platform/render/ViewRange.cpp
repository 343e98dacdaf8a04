/*
 * Compares an object's distance from the main camera with the far plane plus a margin. contains
 * only answers, using squared lengths to spare a square root; near needs the real distance,
 * because the excess over the reach is how long the component may sleep.
 */
#include "platform/render/ViewRange.hpp"

#include "platform/core/Component.hpp"
#include "platform/core/Engine.hpp"
#include "platform/core/Node.hpp"
#include "platform/render/Camera.hpp"
#include "platform/render/RenderState.hpp"

namespace hr {

bool ViewRange::contains(const Engine& engine, const glm::vec3& position, float margin) {
    const Camera* camera = engine.mainCamera();
    if (!camera) return true;
    const float reach = camera->farPlane + margin;
    const glm::vec3 offset = position - camera->node().worldPosition();
    return glm::dot(offset, offset) <= reach * reach;
}

bool ViewRange::near(Component& self, float margin) {
    Engine& engine = self.engine();
    const Camera* camera = engine.mainCamera();
    if (!camera) return true;
    // A camera is registered in the render state, so it is there.
    ViewSleepers& sleepers = static_cast<RenderState*>(engine.system(EngineSlot::Render))->sleepers();
    glm::vec3 eye;
    const bool judged = sleepers.cameraAtFrameStart(eye);
    if (!judged) eye = camera->node().worldPosition();
    const float reach = camera->farPlane + margin;
    const float distance = glm::length(self.node().worldPosition() - eye);
    if (distance <= reach) return true;
    // Sleep is counted from the camera's place at frame start, so without one nothing is put to
    // sleep. Reach 520 and distance 700 give 180 units of travel.
    if (judged) sleepers.sleepFor(self, distance - reach);
    return false;
}

} // namespace hr

#include "platform/render/ViewRange.hpp"

#include "platform/core/Engine.hpp"
#include "platform/core/Node.hpp"
#include "platform/render/Camera.hpp"

namespace hr {

bool ViewRange::contains(const Engine& engine, const glm::vec3& position, float margin) {
    const Camera* camera = engine.mainCamera();
    if (!camera) return true;
    const float reach = camera->farPlane + margin;
    const glm::vec3 offset = position - camera->node().worldPosition();
    return glm::dot(offset, offset) <= reach * reach;
}

} // namespace hr

/*
 * Builds the matrices that take a world point through view and clip space to the screen. The
 * projection and worldToScreen share one aspect-dependent field of view, so points placed on
 * screen agree with what the projection draws. Enabling and disabling tell the engine whether to
 * count this camera.
 */
#include "platform/render/Camera.hpp"

#include "platform/core/Engine.hpp"
#include "platform/core/Node.hpp"

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <cmath>

namespace hr {

glm::mat4 Camera::viewMatrix() const {
    const Node& n = node();
    return glm::lookAtLH(n.worldPosition(), n.worldPosition() + n.forward(), n.up());
}

float Camera::verticalFieldOfView(float aspect) const {
    if (!(minHorizontalFieldOfView > 0.0f) || !(aspect > 0.0f)) return fieldOfView;
    // Hold the horizontal field: a tall phone sees as much of the road's width as a square screen would.
    const float halfWidth = std::tan(glm::radians(std::min(minHorizontalFieldOfView, 170.0f)) * 0.5f);
    // With a minimum of 60 degrees and an aspect of 0.5, tan(30) is 0.577, which the division
    // doubles to 1.155, so about 98.2 degrees are needed vertically.
    const float needed = glm::degrees(2.0f * std::atan(halfWidth / aspect));
    return std::clamp(std::max(fieldOfView, needed), 1.0f, 170.0f);
}

glm::mat4 Camera::projectionMatrix(float aspect) const {
    return glm::perspectiveLH_NO(glm::radians(verticalFieldOfView(aspect)), aspect, nearPlane, farPlane);
}

glm::vec3 Camera::worldToScreen(const glm::vec3& world, float screenWidth, float screenHeight) const {
    const glm::vec4 view = viewMatrix() * glm::vec4(world, 1.0f);
    const glm::vec4 clip = projectionMatrix(screenWidth / screenHeight) * view;
    const float w = clip.w != 0.0f ? clip.w : 1e-6f;
    const glm::vec3 ndc = glm::vec3(clip) / w;
    return {(ndc.x * 0.5f + 0.5f) * screenWidth, (0.5f - ndc.y * 0.5f) * screenHeight, view.z};
}

void Camera::onEnable() {
    engine().registerCamera(*this, true);
}
void Camera::onDisable() {
    engine().registerCamera(*this, false);
}

} // namespace hr

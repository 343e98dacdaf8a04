#include "platform/motion/CameraFollow.hpp"

#include "platform/core/Node.hpp"
#include "platform/core/Time.hpp"
#include "platform/motion/PathFollower.hpp"

#include <cmath>

namespace hr {

void CameraFollow::start() {
    follow(1.0f);
}

void CameraFollow::update() {
    // Game time: while the time scale is 0 the view stands still with the rest of the world (start() has
    // framed the target already).
    const float dt = time().deltaTime();
    if (dt <= 0.0f) return;
    follow(smoothing <= 0.0f ? 1.0f : 1.0f - std::exp(-smoothing * dt));
}

void CameraFollow::follow(float blend) {
    const Node* t = target.get();
    if (!t) return;
    // Only the target's heading counts, so a body's tilt never rolls the camera.
    glm::vec3 fwd = t->forward();
    fwd.y = 0.0f;
    if (glm::length(fwd) < 1e-4f) fwd = glm::vec3(0, 0, 1);
    fwd = glm::normalize(fwd);
    const glm::vec3 right = glm::normalize(glm::cross(glm::vec3(0, 1, 0), fwd));
    const glm::vec3 base = t->worldPosition();
    const glm::vec3 wantPos = base + right * offset.x + glm::vec3(0, offset.y, 0) + fwd * offset.z;
    const glm::vec3 wantLook = base + right * lookAt.x + glm::vec3(0, lookAt.y, 0) + fwd * lookAt.z;
    Node& self = node();
    const glm::vec3 pos = glm::mix(self.worldPosition(), wantPos, blend);
    self.setWorldPosition(pos);
    const glm::vec3 currentLook = pos + self.forward() * glm::length(wantLook - pos);
    const glm::vec3 look = glm::mix(currentLook, wantLook, blend);
    self.setWorldRotation(facing(look - pos));
}

} // namespace hr

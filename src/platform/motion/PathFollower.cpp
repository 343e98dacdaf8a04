/*
 * Moves a node by arc length along a spline built from another node's children. awake() builds the
 * curve before placing the node; update() advances the distance and places it again. Child
 * positions are read only in rebuild().
 */
#include "platform/motion/PathFollower.hpp"

#include "platform/core/Node.hpp"
#include "platform/core/Time.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace hr {

void buildPathSpline(const Node& path, Spline& out) {
    std::vector<glm::vec3> points;
    points.reserve(path.childCount());
    for (const Node* c : path.children())
        points.push_back(c->worldPosition());
    out.build(points);
}

glm::quat facing(const glm::vec3& direction) {
    const float len = glm::length(direction);
    // Written negated so that a NaN length also yields the identity rotation.
    if (!(len > 1e-6f)) return glm::quat(1, 0, 0, 0);
    const glm::vec3 d = direction / len;
    const float yaw = std::atan2(d.x, d.z);
    // Turning +Z about +X by a positive angle tips it down, hence the minus: d.y = 1 gives -90
    // degrees, facing straight up.
    const float pitch = std::asin(std::clamp(-d.y, -1.0f, 1.0f));
    return glm::angleAxis(yaw, glm::vec3(0, 1, 0)) * glm::angleAxis(pitch, glm::vec3(1, 0, 0));
}

void PathFollower::rebuild() {
    if (Node* p = path.get()) buildPathSpline(*p, spline);
}

void PathFollower::awake() {
    rebuild();
    place();
}

void PathFollower::update() {
    if (spline.empty() || speed == 0.0f) return;
    distance = std::clamp(distance + speed * time().deltaTime(), 0.0f, spline.length());
    place();
}

void PathFollower::place() {
    if (spline.empty()) return;
    node().setWorldPosition(spline.positionAt(distance));
    node().setWorldRotation(facing(spline.tangentAt(distance)));
}

} // namespace hr

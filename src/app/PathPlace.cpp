/*
 * Projects a world point onto a spline by repeated tangent steps in the ground plane, then
 * measures offset and half-width at the distance it settled on.
 */
#include "app/PathPlace.hpp"

#include "platform/core/Node.hpp"
#include "platform/motion/Spline.hpp"

#include <glm/geometric.hpp>
#include <glm/vec2.hpp>

#include <cmath>

namespace hr {

PathPlace placeOnPath(const Spline& path, float from, const glm::vec3& position, const Node& thing) {
    const glm::vec3& p = position;
    float at = from;
    // On a straight, level path, starting at 10 for a thing at 14, the first step is 4 and the
    // second 0, which ends the loop; twelve steps bound it on curves.
    for (int i = 0; i < 12; ++i) {
        const glm::vec3 q = path.positionAt(at);
        const glm::vec3 t = path.tangentAt(at);
        const float step = glm::dot(glm::vec2(p.x - q.x, p.z - q.z), glm::vec2(t.x, t.z));
        at += step;
        if (std::abs(step) < 1e-3f) break;
    }
    const glm::vec3 q = path.positionAt(at);
    const glm::vec3 t = path.tangentAt(at);
    // Up cross forward: facing +Z this is +X, so positive laterals lie to the right.
    const glm::vec3 right = glm::normalize(glm::cross(glm::vec3(0, 1, 0), glm::vec3(t.x, 0, t.z)));
    PathPlace place;
    place.distance = at;
    place.lateral = glm::dot(p - q, right);
    place.halfWidth = std::abs(glm::dot(thing.right(), right)) * 0.5f * thing.lossyScale().x +
                      std::abs(glm::dot(thing.forward(), right)) * 0.5f * thing.lossyScale().z;
    return place;
}

} // namespace hr

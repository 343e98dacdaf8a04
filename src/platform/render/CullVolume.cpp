#include "platform/render/CullVolume.hpp"

#include <cmath>

namespace hr {

CullVolume::CullVolume(const glm::mat4& worldToClip) {
    // Rows of the matrix: a clip coordinate is dot(row, p); inside is -w <= x, y, z <= w.
    const glm::mat4 m = glm::transpose(worldToClip);
    planes = {m[3] + m[0], m[3] - m[0], m[3] + m[1], m[3] - m[1], m[3] + m[2], m[3] - m[2]};
}

bool CullVolume::touches(glm::vec3 centre, glm::vec3 halfExtent) const {
    for (const glm::vec4& plane : planes) {
        const glm::vec3 normal(plane);
        // The box corner furthest along the plane's normal.
        const float reach = glm::dot(glm::abs(normal), halfExtent);
        if (glm::dot(normal, centre) + plane.w + reach < 0.0f) return false;
    }
    return true;
}

} // namespace hr

#pragma once

#include <array>

#include <glm/glm.hpp>

namespace hr {

/// The six planes of a clip volume (a perspective frustum or an orthographic box), taken from its world ->
/// clip matrix (GL's -1..1 depth). Tells whether an axis-aligned box can reach into it.
class CullVolume {
public:
    CullVolume() = default;
    explicit CullVolume(const glm::mat4& worldToClip);

    /// False only when the box (centre, half extents, in world units) lies wholly outside one plane.
    bool touches(glm::vec3 centre, glm::vec3 halfExtent) const;

private:
    std::array<glm::vec4, 6> planes{}; // xyz inward normal, w offset: inside where dot(n, p) + w >= 0
};

} // namespace hr

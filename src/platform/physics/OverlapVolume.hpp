#pragma once

#include "platform/physics/PhysicsTypes.hpp"

#include <glm/mat3x3.hpp>
#include <glm/vec3.hpp>

namespace hr {

/// A collider volume placed in the world, for the yes/no overlap test triggers need: a core (a point, a
/// segment along local Y, or a box) swollen by a radius. A box's radius rounds its edges and corners
/// against spheres and capsules; two boxes meet as sharp boxes (core plus radius on every side).
struct OverlapVolume {
    /// Which core: Sphere a point, Capsule a segment, Box a box.
    ShapeKind kind = ShapeKind::Box;
    /// The core's centre in world space.
    glm::vec3 centre{0.f};
    /// Columns: the volume's local X, Y and Z axes in world space (orthonormal).
    glm::mat3 axes{1.f};
    /// Box only: the core's half extents, rounding excluded.
    glm::vec3 halfExtents{0.f};
    /// Distance the volume reaches past its core.
    float radius = 0.f;
    /// Capsule only: half the length of the core segment.
    float segmentHalf = 0.f;

    /// True when the two volumes share a point (touching counts). Exact; allocates nothing.
    static bool overlap(const OverlapVolume& a, const OverlapVolume& b);
};

} // namespace hr

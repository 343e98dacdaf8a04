#pragma once

#include <glm/vec3.hpp>

#include <cstdint>

namespace hr {

/// The collider volumes the physics world understands.
enum class ShapeKind { Box, Sphere, Capsule };

/// A collider volume in its node's local space, before the node's scale; metres.
struct ColliderShape {
    /// Which volume this is; picks which of the fields below are read.
    ShapeKind kind = ShapeKind::Box;
    /// Offset of the volume's centre from the node origin, in local axes.
    glm::vec3 center{0.f};
    /// Box only: full extents along local X, Y, Z.
    glm::vec3 size{1.f};
    /// Sphere and capsule radius.
    float radius = 0.5f;
    /// Capsule only: total height along local Y, caps included.
    float height = 2.f;
};

/// Handle to a collider or body: a slot plus its version, so handles of removed objects go stale.
struct PhysicsId {
    /// Slot in the world's table.
    uint32_t index = 0;
    /// Version of that slot this handle refers to; 0 is the null handle.
    uint32_t generation = 0;
    /// True for a handle the world returned (it may still be stale).
    explicit operator bool() const { return generation != 0; }
    /// Handles are equal when they name the same version of the same slot.
    bool operator==(const PhysicsId&) const = default;
};

/// The nearest collider along a ray.
struct RayHit {
    /// Metres from the ray origin to the hit surface.
    float distance = 0.f;
    /// The userData the hit collider was added with.
    uint64_t userData = 0;
};

/// Whether a trigger pair started overlapping in this step or was already overlapping.
enum class ContactPhase { Enter, Stay };

/// One overlapping pair in a step; at least one of the two colliders is a trigger.
struct TriggerContact {
    /// userData of the collider with the lower slot index.
    uint64_t a = 0;
    /// userData of the other collider.
    uint64_t b = 0;
    /// Enter on the first overlapping step, Stay on every further one.
    ContactPhase phase = ContactPhase::Enter;
};

} // namespace hr

#pragma once

#include "platform/physics/PhysicsTypes.hpp"

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace hr {

/// Kinematic colliders, triggers and ray casts over Bullet, and debris boxes that fly and land on the solid
/// colliders; Y up, metres, seconds. One thread.
class PhysicsWorld {
public:
    /// Colliders on this layer are invisible to raycast; they still collide and trigger.
    static constexpr int kIgnoreRaycastLayer = 2;

    /// Creates an empty world with gravity -9.81 m/s² on Y.
    PhysicsWorld();
    /// Releases every collider and body; outstanding ids simply stop mattering.
    ~PhysicsWorld();
    /// Not copyable or movable; own it through a unique_ptr if it has to move.
    PhysicsWorld(const PhysicsWorld&) = delete;
    /// Not assignable.
    PhysicsWorld& operator=(const PhysicsWorld&) = delete;

    /// Adds an enabled collider (scale = the node's world scale) that stays put; null id on bad input.
    /// Allocates only when no removed collider's Bullet object is kept for reuse (the first few dozen
    /// removed are).
    PhysicsId addCollider(const ColliderShape& shape, glm::vec3 position, glm::quat rotation, glm::vec3 scale,
                          bool isTrigger, int layer, uint64_t userData);
    /// Removes a collider; its open contacts end with no further event. Ignores stale and null ids.
    void removeCollider(PhysicsId id);
    /// Moves or rescales a collider (scale = the node's world scale); nearly free when nothing changed.
    void setColliderTransform(PhysicsId id, glm::vec3 position, glm::quat rotation, glm::vec3 scale);
    /// Takes a collider out of the world (no rays, no contacts) or back in, where a new Enter follows.
    void setColliderEnabled(PhysicsId id, bool enabled);

    /// Nearest collider within maxDistance metres along direction, skipping any that contains origin. No
    /// allocation.
    std::optional<RayHit> raycast(glm::vec3 origin, glm::vec3 direction, float maxDistance) const;

    /// Adds a falling debris box (half extents in m, mass in kg > 0): it bounces and slides on solid
    /// colliders, settles on a face and sleeps, and touches nothing else. Null id on bad input. Allocates.
    PhysicsId addDynamicBox(glm::vec3 halfExtents, glm::vec3 position, glm::quat rotation, float mass,
                            uint64_t userData);
    /// Removes a debris box. Ignores stale and null ids.
    void removeBody(PhysicsId id);
    /// Writes a debris box's pose; false (outputs untouched) on a stale or null id.
    bool bodyTransform(PhysicsId id, glm::vec3& position, glm::quat& rotation) const;
    /// True once the box has come to rest and is no longer moved; false on a stale id. A solid collider that
    /// moves, goes away or is switched off wakes every box.
    bool bodySleeping(PhysicsId id) const;
    /// Pushes boxes within radius m away from center: impulse strength N·s at the centre, linear to 0 at
    /// radius.
    void applyBlast(glm::vec3 center, float radius, float strength);

    /// Runs exactly one step of dt seconds and appends its trigger contacts to out, sorted by slot pair. The
    /// first step after 16 or more colliders were added or switched on (a scene load) also rebuilds the
    /// broadphase and allocates; other steps allocate nothing, whatever moved, came or went before them.
    void step(float dt, std::vector<TriggerContact>& out);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace hr

#pragma once

#include "platform/core/EngineSystem.hpp"
#include "platform/core/NodeRef.hpp"
#include "platform/core/Ref.hpp"

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace hr {

class Collider;
class Engine;
class Node;
class PhysicsWorld;
class RigidBody;
struct TriggerContact;

/// The nearest thing a ray met: its distance from the origin and its node (a loan for the current call).
struct RaycastHit {
    float distance;
    Node* node;
};

/// The engine's physics: colliders follow their nodes every 0.02 s step, trigger contacts are collected
/// during the step and dispatched after it (both sides, enter then stay; none for a node marked for removal,
/// which stays live until the end of the frame but touches nothing more), rigid bodies (fracture pieces)
/// move their nodes. Ray casts see triggers too, skip inactive nodes, the ignore-raycast layer, debris
/// and any collider that contains the ray's origin.
class PhysicsSystem final : public EngineSystem {
public:
    explicit PhysicsSystem(Engine& engine);
    ~PhysicsSystem() override;
    PhysicsSystem(const PhysicsSystem&) = delete;
    PhysicsSystem& operator=(const PhysicsSystem&) = delete;

    /// Nearest hit along a unit direction within maxDistance (world units).
    std::optional<RaycastHit> raycast(const glm::vec3& origin, const glm::vec3& direction, float maxDistance);
    /// One fixed step of 0.02 s: follow nodes, step the world, dispatch trigger contacts, move rigid bodies.
    void step();
    void onFixedStep() override { step(); }
    /// Outward impulse on rigid bodies within `radius` of `center`.
    void blast(const glm::vec3& center, float radius, float strength);

    // Components register themselves.
    void addCollider(Collider& collider);
    void removeCollider(Collider& collider);
    void addBody(RigidBody& body);
    void removeBody(RigidBody& body);
    bool worldSleeping(const RigidBody& body) const;
    /// Rigid bodies in the world now (fracture pieces in flight or at rest).
    std::size_t bodyCount() const { return bodies.size(); }

private:
    Engine& owner;
    std::unique_ptr<PhysicsWorld> world;
    std::vector<Collider*> colliders;
    std::vector<RigidBody*> bodies;
    std::vector<TriggerContact> contacts;
    struct Pending {
        ComponentRef a, b;
        bool enter;
    };
    std::vector<Pending> dispatch;
    std::vector<NodeRef> moved;
    // The registered collider of each node (by node slot), so a moved node finds its collider without a
    // search through its components; nullptr when the node has none or several.
    struct NodeColliders {
        Collider* only = nullptr;
        std::uint32_t generation = 0;
        std::uint32_t count = 0;
    };
    std::vector<NodeColliders> byNode;
    void follow(Collider& collider);
};

} // namespace hr

#include "platform/physics/PhysicsSystem.hpp"

#include "platform/core/Engine.hpp"
#include "platform/core/Node.hpp"
#include "platform/core/ProfileScope.hpp"
#include "platform/physics/Collider.hpp"
#include "platform/physics/PhysicsWorld.hpp"
#include "platform/physics/RigidBody.hpp"

#include <algorithm>

namespace hr {

namespace {
std::uint64_t pack(const ComponentRef& ref) {
    return (static_cast<std::uint64_t>(ref.generation()) << 32) | ref.slotIndex();
}
ShapeKind shapeOf(const std::string& name) {
    if (name == "Sphere") return ShapeKind::Sphere;
    if (name == "Capsule") return ShapeKind::Capsule;
    return ShapeKind::Box;
}
} // namespace

PhysicsSystem::PhysicsSystem(Engine& engine) : owner(engine), world(std::make_unique<PhysicsWorld>()) {
    colliders.reserve(512);
    moved.reserve(256);
    bodies.reserve(128);
    contacts.reserve(128);
    dispatch.reserve(256);
    byNode.reserve(4096);
}

PhysicsSystem::~PhysicsSystem() = default;

void PhysicsSystem::addCollider(Collider& c) {
    if (c.registered) return;
    const Node& n = c.node();
    ColliderShape shape;
    shape.kind = shapeOf(c.shape);
    shape.center = c.center;
    shape.size = c.size;
    shape.radius = c.radius;
    shape.height = c.height;
    const PhysicsId id = world->addCollider(shape, n.worldPosition(), n.worldRotation(), n.lossyScale(),
                                            c.isTrigger, n.layer(), pack(c.selfRef()));
    c.bodyIndex = id.index;
    c.bodyGeneration = id.generation;
    c.sphere = shape.kind == ShapeKind::Sphere &&
               shape.center == glm::vec3(0.0f); // an offset centre turns with the node
    c.syncedPosition = n.worldPosition();
    c.syncedScale = n.lossyScale();
    c.registered = true;
    colliders.push_back(&c);
    const NodeRef ref = n.ref();
    if (byNode.size() <= ref.slotIndex()) byNode.resize(ref.slotIndex() + 1);
    NodeColliders& entry = byNode[ref.slotIndex()];
    if (entry.generation != ref.generation()) entry = {nullptr, ref.generation(), 0};
    ++entry.count;
    entry.only = entry.count == 1 ? &c : nullptr;
    owner.scene().watchMoves(c.node(), true);
}

void PhysicsSystem::removeCollider(Collider& c) {
    if (!c.registered) return;
    world->removeCollider(PhysicsId{c.bodyIndex, c.bodyGeneration});
    c.registered = false;
    std::erase(colliders, &c);
    const NodeRef ref = c.node().ref();
    if (ref.slotIndex() < byNode.size()) {
        NodeColliders& entry = byNode[ref.slotIndex()];
        // Down to one of several: which one is left is found by the search until the next change.
        if (entry.generation == ref.generation() && entry.count > 0) --entry.count;
        entry.only = nullptr;
    }
    owner.scene().watchMoves(c.node(), false);
}

void PhysicsSystem::addBody(RigidBody& b) {
    if (b.registered) return;
    const Node& n = b.node();
    const PhysicsId id = world->addDynamicBox(0.5f * b.size * n.lossyScale(), n.worldPosition(),
                                              n.worldRotation(), b.mass, pack(b.selfRef()));
    b.bodyIndex = id.index;
    b.bodyGeneration = id.generation;
    b.registered = true;
    bodies.push_back(&b);
}

void PhysicsSystem::removeBody(RigidBody& b) {
    if (!b.registered) return;
    world->removeBody(PhysicsId{b.bodyIndex, b.bodyGeneration});
    b.registered = false;
    std::erase(bodies, &b);
}

bool RigidBody::sleeping() const {
    return engine().physics().worldSleeping(*this);
}

bool PhysicsSystem::worldSleeping(const RigidBody& b) const {
    return b.registered && world->bodySleeping(PhysicsId{b.bodyIndex, b.bodyGeneration});
}

std::optional<RaycastHit> PhysicsSystem::raycast(const glm::vec3& origin, const glm::vec3& direction,
                                                 float maxDistance) {
    const ProfileScope mark(owner.profiler(), "ray cast");
    const auto hit = world->raycast(origin, direction, maxDistance);
    if (!hit) return std::nullopt;
    Component* c = owner.scene().componentAt(static_cast<std::uint32_t>(hit->userData & 0xffffffffu),
                                             static_cast<std::uint32_t>(hit->userData >> 32));
    if (!c) return std::nullopt;
    return RaycastHit{hit->distance, &c->node()};
}

void PhysicsSystem::blast(const glm::vec3& center, float radius, float strength) {
    world->applyBlast(center, radius, strength);
}

// The node moved since the last step (the scene listed it).
void PhysicsSystem::follow(Collider& c) {
    const Node& n = c.node();
    if (c.sphere) {
        // A centred sphere that only turned (a spinning pickup) has nothing new for the broadphase.
        const glm::vec3 position = n.worldPosition();
        const glm::vec3 scale = n.lossyScale();
        if (position == c.syncedPosition && scale == c.syncedScale) return;
        c.syncedPosition = position;
        c.syncedScale = scale;
    }
    world->setColliderTransform(PhysicsId{c.bodyIndex, c.bodyGeneration}, n.worldPosition(),
                                n.worldRotation(), n.lossyScale());
}

namespace {
bool leaving(const Node& node) {
    for (const Node* n = &node; n; n = n->parent())
        if (n->removalPending()) return true;
    return false;
}
} // namespace

void PhysicsSystem::step() {
    const ProfileScope mark(owner.profiler(), "physics step");
    // Colliders follow their nodes: only the nodes that moved since the last step are looked at.
    owner.scene().takeMovedNodes(moved);
    for (const NodeRef& ref : moved) {
        Node* n = ref.get();
        if (!n) continue;
        if (ref.slotIndex() < byNode.size()) {
            const NodeColliders& entry = byNode[ref.slotIndex()];
            if (entry.generation != ref.generation() || entry.count == 0) continue;
            if (entry.only) {
                follow(*entry.only);
                continue;
            }
        }
        for (std::size_t i = 0; i < n->componentCount(); ++i)
            if (auto* c = dynamic_cast<Collider*>(n->componentAt(i)); c && c->registered) follow(*c);
    }
    contacts.clear();
    world->step(0.02f, contacts);

    // Record first, react after: a handler may remove or switch off anything, the other side included.
    dispatch.clear();
    Scene& scene = owner.scene();
    for (const TriggerContact& contact : contacts) {
        Component* a = scene.componentAt(static_cast<std::uint32_t>(contact.a & 0xffffffffu),
                                         static_cast<std::uint32_t>(contact.a >> 32));
        Component* b = scene.componentAt(static_cast<std::uint32_t>(contact.b & 0xffffffffu),
                                         static_cast<std::uint32_t>(contact.b >> 32));
        if (!a || !b) continue;
        dispatch.push_back({a->selfRef(), b->selfRef(), contact.phase == ContactPhase::Enter});
    }
    for (const Pending& p : dispatch) {
        for (int side = 0; side < 2; ++side) {
            Component* self = (side == 0 ? p.a : p.b).get();
            Component* other = (side == 0 ? p.b : p.a).get();
            if (!self || !other) break;
            Node& selfNode = self->node();
            Node& otherNode = other->node();
            // A node on its way out takes part in no new contact: a frame with two steps would otherwise
            // let a thing picked up in the first be picked up again in the second.
            if (leaving(selfNode) || leaving(otherNode)) break;
            // Index loop: a handler may add components to its own node.
            for (std::size_t i = 0; i < selfNode.componentCount(); ++i) {
                if (!selfNode.activeInHierarchy() || !otherNode.activeInHierarchy()) break;
                Component* target = selfNode.componentAt(i);
                if (!target->enabledInHierarchy()) continue;
                if (p.enter)
                    target->onTriggerEnter(otherNode);
                else
                    target->onTriggerStay(otherNode);
            }
        }
    }

    // Rigid bodies move their nodes.
    for (RigidBody* b : bodies) {
        glm::vec3 position;
        glm::quat rotation;
        if (world->bodyTransform(PhysicsId{b->bodyIndex, b->bodyGeneration}, position, rotation)) {
            b->node().setWorldPosition(position);
            b->node().setWorldRotation(rotation);
        }
    }
}

void Collider::onEnable() {
    engine().physics().addCollider(*this);
}
void Collider::onDisable() {
    engine().physics().removeCollider(*this);
}
void RigidBody::onEnable() {
    // Pieces touch neither triggers nor rays, so they change nothing in play: with nothing drawn
    // there is no one to see them fly, and a headless run leaves them where they were spawned.
    if (!engine().drawing()) return;
    engine().physics().addBody(*this);
}
void RigidBody::onDisable() {
    engine().physics().removeBody(*this);
}

} // namespace hr

namespace hr {

PhysicsSystem& Engine::physics() {
    return systemOr<PhysicsSystem>(EngineSlot::Physics,
                                   [&] { return std::make_unique<PhysicsSystem>(*this); });
}

} // namespace hr

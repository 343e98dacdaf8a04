#include "platform/physics/PhysicsWorld.hpp"

#include "platform/core/Log.hpp"
#include "platform/physics/OverlapVolume.hpp"

#include <btBulletCollisionCommon.h>
#include <btBulletDynamicsCommon.h>

#include <glm/common.hpp>
#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/vector_relational.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <variant>

namespace hr {
namespace {

// Filter groups: triggers see every collider but never debris, solids see triggers and debris, debris sees
// only solids. Solid-vs-solid pairs are never even made, which keeps a static level cheap; pieces pass
// through each other, because a burst of pieces spawned packed together kept the solver busy for seconds
// (and nobody can tell in flight).
constexpr int kSolidGroup = 1 << 0;
constexpr int kTriggerGroup = 1 << 1;
constexpr int kDebrisGroup = 1 << 2;
constexpr int kSolidMask = kTriggerGroup | kDebrisGroup;
constexpr int kTriggerMask = kSolidGroup | kTriggerGroup;
constexpr int kDebrisMask = kSolidGroup;

constexpr float kGravity = -9.81f;
constexpr int kSolverIterations = 2;
// Smallest half extent or radius handed to Bullet, so a zero scale never yields a degenerate shape.
constexpr float kMinExtent = 1e-3f;
// Colliders added before the broadphase trees are rebuilt, and steps until new proxies reach the fixed tree.
constexpr int kRebuildBatch = 16;
constexpr uint64_t kSettleSteps = 2;
constexpr int kBottomUpLeaves = 8;
// How far past maxDistance the broadphase ray reaches, so bounds ending exactly there are still offered.
constexpr float kRaySlack = 1e-3f;

btVector3 toBt(glm::vec3 v) {
    return {v.x, v.y, v.z};
}
btQuaternion toBt(glm::quat q) {
    return {q.x, q.y, q.z, q.w};
}
glm::vec3 toGlm(const btVector3& v) {
    return {v.x(), v.y(), v.z()};
}
glm::quat toGlm(const btQuaternion& q) {
    return {q.w(), q.x(), q.y(), q.z()};
}

bool finite(glm::vec3 v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}
bool finite(glm::quat q) {
    return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

glm::quat normalisedOrIdentity(glm::quat q) {
    const float length = glm::length(q);
    return length > 1e-6f ? q / length : glm::quat(1.f, 0.f, 0.f, 0.f);
}

// The collider's volume after the node's scale: what Bullet is given and what the ray containment test uses.
struct ScaledShape {
    glm::vec3 halfExtents{0.f}; // box
    float radius = 0.f;         // sphere, capsule
    float segmentHalf = 0.f;    // capsule: half the distance between the cap centres
    glm::vec3 offset{0.f};      // centre offset from the node origin, in scaled local axes
};

ScaledShape scaleShape(const ColliderShape& shape, glm::vec3 scale) {
    const glm::vec3 s = glm::abs(scale);
    ScaledShape out;
    out.offset = shape.center * scale;
    switch (shape.kind) {
    case ShapeKind::Box:
        out.halfExtents = glm::max(glm::abs(shape.size) * s * 0.5f, glm::vec3(kMinExtent));
        break;
    case ShapeKind::Sphere:
        out.radius = std::max(std::abs(shape.radius) * std::max({s.x, s.y, s.z}), kMinExtent);
        break;
    case ShapeKind::Capsule:
        out.radius = std::max(std::abs(shape.radius) * std::max(s.x, s.z), kMinExtent);
        out.segmentHalf = std::max(std::abs(shape.height) * s.y * 0.5f - out.radius, 0.f);
        break;
    }
    return out;
}

using ShapeStorage = std::variant<btBoxShape, btSphereShape, btCapsuleShape>;

ShapeStorage makeShape(ShapeKind kind, const ScaledShape& scaled) {
    switch (kind) {
    case ShapeKind::Sphere:
        return ShapeStorage(std::in_place_type<btSphereShape>, scaled.radius);
    case ShapeKind::Capsule:
        return ShapeStorage(std::in_place_type<btCapsuleShape>, scaled.radius, 2.f * scaled.segmentHalf);
    case ShapeKind::Box:
        break;
    }
    return ShapeStorage(std::in_place_type<btBoxShape>, toBt(scaled.halfExtents));
}

// Reassigns the shape in place so a scale change allocates nothing and the object's shape pointer stays
// valid.
void resizeShape(ShapeStorage& storage, const ScaledShape& scaled) {
    if (auto* box = std::get_if<btBoxShape>(&storage)) *box = btBoxShape(toBt(scaled.halfExtents));
    if (auto* sphere = std::get_if<btSphereShape>(&storage)) *sphere = btSphereShape(scaled.radius);
    if (auto* capsule = std::get_if<btCapsuleShape>(&storage))
        *capsule = btCapsuleShape(scaled.radius, 2.f * scaled.segmentHalf);
}

btCollisionShape* shapePointer(ShapeStorage& storage) {
    return std::visit([](auto& shape) -> btCollisionShape* { return &shape; }, storage);
}

// Heap-pinned because Bullet keeps pointers to both the object and its shape.
struct ColliderObject {
    explicit ColliderObject(ShapeStorage storage) : shape(std::move(storage)) {}
    ShapeStorage shape;
    btCollisionObject object;
};

struct BodyObject {
    BodyObject(glm::vec3 halfExtents, float mass, const btTransform& transform)
        : shape(toBt(halfExtents)), body(constructionInfo(shape, mass, transform)) {}

    static btRigidBody::btRigidBodyConstructionInfo constructionInfo(btBoxShape& shape, float mass,
                                                                     const btTransform& transform) {
        btVector3 inertia(0.f, 0.f, 0.f);
        shape.calculateLocalInertia(mass, inertia);
        btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr, &shape, inertia);
        info.m_startWorldTransform = transform;
        return info;
    }

    btBoxShape shape;
    btRigidBody body;
};

enum class SlotKind : uint8_t { Free, Collider, Body };

struct Slot {
    uint32_t generation = 1;
    SlotKind kind = SlotKind::Free;
    bool trigger = false;
    bool enabled = false;
    int layer = 0;
    uint64_t userData = 0;
    ColliderShape shape;
    ScaledShape scaled;
    glm::vec3 position{0.f};
    glm::quat rotation{1.f, 0.f, 0.f, 0.f};
    glm::vec3 scale{1.f};
    uint64_t changedStep = 0; // index of the first step that has to re-test this collider's pairs
    std::unique_ptr<ColliderObject> collider;
    std::unique_ptr<BodyObject> body;
};

btTransform colliderTransform(glm::vec3 position, glm::quat rotation, const ScaledShape& scaled) {
    return btTransform(toBt(rotation), toBt(position + rotation * scaled.offset));
}

// Whether a world-space point lies in the collider's volume (surface included).
bool contains(const Slot& slot, const btTransform& transform, const btVector3& point) {
    const glm::vec3 local = toGlm(transform.invXform(point));
    switch (slot.shape.kind) {
    case ShapeKind::Box: {
        const glm::vec3 d = glm::abs(local);
        const glm::vec3 h = slot.scaled.halfExtents;
        return d.x <= h.x && d.y <= h.y && d.z <= h.z;
    }
    case ShapeKind::Sphere:
        return glm::dot(local, local) <= slot.scaled.radius * slot.scaled.radius;
    case ShapeKind::Capsule: {
        const float y = std::clamp(local.y, -slot.scaled.segmentHalf, slot.scaled.segmentHalf);
        const glm::vec3 d = local - glm::vec3(0.f, y, 0.f);
        return glm::dot(d, d) <= slot.scaled.radius * slot.scaled.radius;
    }
    }
    return false;
}

// Distance along a unit local-space ray to where it enters the volume, for an origin outside it; negative on
// a miss. Exact for the three shapes, so a surface at maxDistance is hit at maxDistance.
float boxEntry(glm::vec3 o, glm::vec3 d, glm::vec3 half) {
    float enter = 0.f;
    float leave = std::numeric_limits<float>::max();
    for (int axis = 0; axis < 3; ++axis) {
        if (std::abs(d[axis]) < 1e-12f) {
            if (std::abs(o[axis]) > half[axis]) return -1.f;
            continue;
        }
        float near = (-half[axis] - o[axis]) / d[axis];
        float far = (half[axis] - o[axis]) / d[axis];
        if (near > far) std::swap(near, far);
        enter = std::max(enter, near);
        leave = std::min(leave, far);
        if (enter > leave) return -1.f;
    }
    return enter;
}

float sphereEntry(glm::vec3 o, glm::vec3 d, float radius) {
    const float b = glm::dot(o, d);
    const float c = glm::dot(o, o) - radius * radius;
    const float discriminant = b * b - c;
    if (discriminant < 0.f) return -1.f;
    return -b - std::sqrt(discriminant);
}

// The capsule is a Y-axis cylinder side plus two cap spheres; entering through the cylinder's end discs means
// entering a cap sphere first, so the nearest of these is the entry.
float capsuleEntry(glm::vec3 o, glm::vec3 d, float radius, float segmentHalf) {
    float best = -1.f;
    auto consider = [&best](float t) {
        if (t >= 0.f && (best < 0.f || t < best)) best = t;
    };
    const float a = d.x * d.x + d.z * d.z;
    if (a > 1e-12f) {
        const float b = o.x * d.x + o.z * d.z;
        const float c = o.x * o.x + o.z * o.z - radius * radius;
        const float discriminant = b * b - a * c;
        if (discriminant >= 0.f) {
            const float t = (-b - std::sqrt(discriminant)) / a;
            if (std::abs(o.y + t * d.y) <= segmentHalf) consider(t);
        }
    }
    consider(sphereEntry(o - glm::vec3(0.f, segmentHalf, 0.f), d, radius));
    consider(sphereEntry(o + glm::vec3(0.f, segmentHalf, 0.f), d, radius));
    return best;
}

// Bullet's broadphase offers every collider whose bounds the ray crosses; each acceptable one is hit-tested
// here on the same scaled shape the containment test uses, and the nearest kept. Bullet's own convex casts
// are either about a centimetre off (subsimplex) or cost microseconds per shape (GJK), hence the exact tests.
class NearestRayCallback final : public btCollisionWorld::RayResultCallback {
public:
    NearestRayCallback(const std::vector<Slot>& slots, const btVector3& origin, const btVector3& direction,
                       float maxDistance)
        : slots(slots), origin(origin), direction(direction), nearest(maxDistance) {}

    bool needsCollision(btBroadphaseProxy* proxy) const override {
        const auto* object = static_cast<const btCollisionObject*>(proxy->m_clientObject);
        const Slot& slot = slots[static_cast<size_t>(object->getUserIndex())];
        if (slot.kind != SlotKind::Collider || slot.layer == PhysicsWorld::kIgnoreRaycastLayer) return false;
        const btTransform& transform = object->getWorldTransform();
        // A ray cast from inside a volume must not stop at that volume, only at what lies beyond.
        if (contains(slot, transform, origin)) return false;
        const glm::vec3 o = toGlm(transform.invXform(origin));
        const glm::vec3 d = toGlm(transform.getBasis().transpose() * direction);
        float distance = -1.f;
        switch (slot.shape.kind) {
        case ShapeKind::Box:
            distance = boxEntry(o, d, slot.scaled.halfExtents);
            break;
        case ShapeKind::Sphere:
            distance = sphereEntry(o, d, slot.scaled.radius);
            break;
        case ShapeKind::Capsule:
            distance = capsuleEntry(o, d, slot.scaled.radius, slot.scaled.segmentHalf);
            break;
        }
        if (distance >= 0.f && distance <= nearest) {
            nearest = distance;
            hit = object;
        }
        return false; // hit-tested above; Bullet has nothing more to do for it
    }

    btScalar addSingleResult(btCollisionWorld::LocalRayResult&, bool) override {
        return m_closestHitFraction;
    }

    const btCollisionObject* hitObject() const { return hit; }
    float distance() const { return nearest; }

private:
    const std::vector<Slot>& slots;
    btVector3 origin;
    btVector3 direction;
    // needsCollision is const in Bullet's interface but is where the work happens.
    mutable float nearest;
    mutable const btCollisionObject* hit = nullptr;
};

// Colliders refresh their bounds themselves when they move, so each step only awake bodies need new bounds.
// The stock version recomputes every active object, and colliders are always active.
class DynamicsWorld final : public btDiscreteDynamicsWorld {
public:
    using btDiscreteDynamicsWorld::btDiscreteDynamicsWorld;

    void updateAabbs() override {
        for (int i = 0; i < m_nonStaticRigidBodies.size(); ++i) {
            btRigidBody* body = m_nonStaticRigidBodies[i];
            if (body->isActive()) updateSingleAabb(body);
        }
    }

    // Without a single body there is nothing to integrate, solve or put to sleep: finding the overlaps is
    // the whole step. (The stock step still walks every object several times over.)
    int stepSimulation(btScalar timeStep, int maxSubSteps, btScalar fixedTimeStep) override {
        if (m_nonStaticRigidBodies.size() > 0)
            return btDiscreteDynamicsWorld::stepSimulation(timeStep, maxSubSteps, fixedTimeStep);
        btDispatcherInfo& info = getDispatchInfo();
        info.m_timeStep = fixedTimeStep;
        info.m_stepCount = 0;
        performDiscreteCollisionDetection();
        return 1;
    }
};

// What a pair of two colliders learnt when it was last tested, kept in the pair itself (a fresh pair starts
// at zero, so untested).
constexpr int kPairUntested = 0;
constexpr int kPairApart = 1;
constexpr int kPairTouching = 2;

OverlapVolume overlapVolume(const Slot& slot, const btCollisionObject& object) {
    const btTransform& transform = object.getWorldTransform();
    OverlapVolume volume;
    volume.kind = slot.shape.kind;
    volume.centre = toGlm(transform.getOrigin());
    const btMatrix3x3& basis = transform.getBasis();
    for (int axis = 0; axis < 3; ++axis)
        volume.axes[axis] = toGlm(basis.getColumn(axis));
    switch (slot.shape.kind) {
    case ShapeKind::Box: {
        // Bullet rounds a box's edges and corners by its margin against round shapes; so does the test.
        const float margin = object.getCollisionShape()->getMargin();
        volume.halfExtents = slot.scaled.halfExtents - glm::vec3(margin);
        volume.radius = margin;
        break;
    }
    case ShapeKind::Sphere:
        volume.radius = slot.scaled.radius;
        break;
    case ShapeKind::Capsule:
        volume.radius = slot.scaled.radius;
        volume.segmentHalf = slot.scaled.segmentHalf;
        break;
    }
    return volume;
}

// A pair of two colliders always holds a trigger (the filter groups make no solid-solid pairs), and a
// trigger only needs to know whether the volumes overlap: that is answered here exactly, in place of
// Bullet's contact generation, and only when one of the two changed since the pair was last tested. Pairs
// with a debris box get Bullet's full contacts for the solver.
class Dispatcher final : public btCollisionDispatcher {
public:
    Dispatcher(btCollisionConfiguration* configuration, const std::vector<Slot>& slots)
        : btCollisionDispatcher(configuration), slots(slots) {
        setNearCallback(&nearCallback);
    }

    /// Call before each step with that step's index.
    void beginStep(uint64_t step) { currentStep = step; }

private:
    static void nearCallback(btBroadphasePair& pair, btCollisionDispatcher& dispatcher,
                             const btDispatcherInfo& info) {
        const auto& self = static_cast<const Dispatcher&>(dispatcher);
        const auto* first = static_cast<const btCollisionObject*>(pair.m_pProxy0->m_clientObject);
        const auto* second = static_cast<const btCollisionObject*>(pair.m_pProxy1->m_clientObject);
        const Slot& a = self.slots[static_cast<size_t>(first->getUserIndex())];
        const Slot& b = self.slots[static_cast<size_t>(second->getUserIndex())];
        if (a.kind != SlotKind::Collider || b.kind != SlotKind::Collider) {
            defaultNearCallback(pair, dispatcher, info);
            return;
        }
        if (pair.m_internalTmpValue != kPairUntested && a.changedStep < self.currentStep &&
            b.changedStep < self.currentStep)
            return;
        const bool touching = OverlapVolume::overlap(overlapVolume(a, *first), overlapVolume(b, *second));
        pair.m_internalTmpValue = touching ? kPairTouching : kPairApart;
    }

    const std::vector<Slot>& slots;
    uint64_t currentStep = 0;
};

uint64_t pairKey(uint32_t first, uint32_t second) {
    const auto [low, high] = std::minmax(first, second);
    return (uint64_t{low} << 32) | high;
}
uint32_t pairLow(uint64_t key) {
    return static_cast<uint32_t>(key >> 32);
}
uint32_t pairHigh(uint64_t key) {
    return static_cast<uint32_t>(key & 0xffffffffu);
}

} // namespace

struct PhysicsWorld::Impl {
    Impl() : dispatcher(&configuration, slots), world(&dispatcher, &broadphase, &solver, &configuration) {
        world.setGravity(btVector3(0.f, kGravity, 0.f));
        // Pieces only rest on the road: a few solver passes settle a box on a plane.
        world.getSolverInfo().m_numIterations = kSolverIterations;
    }

    ~Impl() {
        // The world must let go of every object before the objects die.
        for (Slot& slot : slots) {
            if (slot.kind == SlotKind::Collider && slot.enabled)
                world.removeCollisionObject(&slot.collider->object);
            if (slot.kind == SlotKind::Body) world.removeRigidBody(&slot.body->body);
        }
    }

    Slot* find(PhysicsId id, SlotKind kind) {
        if (!id || id.index >= slots.size()) return nullptr;
        Slot& slot = slots[id.index];
        return slot.generation == id.generation && slot.kind == kind ? &slot : nullptr;
    }

    PhysicsId allocate(SlotKind kind) {
        uint32_t index = 0;
        if (!freeSlots.empty()) {
            index = freeSlots.back();
            freeSlots.pop_back();
        } else {
            index = static_cast<uint32_t>(slots.size());
            slots.emplace_back();
        }
        slots[index].kind = kind;
        return {index, slots[index].generation};
    }

    void release(uint32_t index) {
        Slot& slot = slots[index];
        const uint32_t generation = slot.generation + 1;
        slot = Slot{};
        slot.generation = generation == 0 ? 1 : generation;
        freeSlots.push_back(index);
    }

    // Forgets the slot's open pairs so nothing more is reported for them, and a later overlap is an Enter.
    void endPairs(uint32_t index) {
        std::erase_if(previousPairs,
                      [index](uint64_t key) { return pairLow(key) == index || pairHigh(key) == index; });
    }

    // Bullet never wakes a resting body because the ground under it moved or went away; these do, so debris
    // does not hang in the air.
    void wakeBodiesTouching(const btCollisionObject& object) {
        for (int i = 0; i < dispatcher.getNumManifolds(); ++i) {
            const btPersistentManifold* manifold = dispatcher.getManifoldByIndexInternal(i);
            if (manifold->getBody0() == &object) wake(*manifold->getBody1());
            if (manifold->getBody1() == &object) wake(*manifold->getBody0());
        }
    }
    void wakeBodiesOnMovedGround() {
        for (int i = 0; i < dispatcher.getNumManifolds(); ++i) {
            const btPersistentManifold* manifold = dispatcher.getManifoldByIndexInternal(i);
            if (movedThisStep(*manifold->getBody0())) wake(*manifold->getBody1());
            if (movedThisStep(*manifold->getBody1())) wake(*manifold->getBody0());
        }
    }
    bool movedThisStep(const btCollisionObject& object) const {
        const Slot& slot = slots[static_cast<size_t>(object.getUserIndex())];
        return slot.kind == SlotKind::Collider && slot.changedStep == stepIndex;
    }
    void wake(const btCollisionObject& object) {
        Slot& slot = slots[static_cast<size_t>(object.getUserIndex())];
        if (slot.kind == SlotKind::Body) slot.body->body.activate(true);
    }

    void addToWorld(Slot& slot) {
        world.addCollisionObject(&slot.collider->object, slot.trigger ? kTriggerGroup : kSolidGroup,
                                 slot.trigger ? kTriggerMask : kSolidMask);
    }

    // Bullet inserts each new proxy greedily, which along a level's straight road grows its tree into a chain
    // (depth 75 for 214 colliders): every ray then walks most of it. After a batch of new colliders (a scene
    // load) has settled into the broadphase's fixed set, two steps on, the trees are rebuilt top-down once.
    void noteAdded() {
        ++addedSinceRebuild;
        lastAddStep = stepIndex;
    }
    void rebuildTreesAfterBatch() {
        if (addedSinceRebuild < kRebuildBatch || stepIndex < lastAddStep + kSettleSteps) return;
        // A small bottom-up threshold: Bullet's default of 128 costs millions of instructions per rebuild.
        for (btDbvt& tree : broadphase.m_sets)
            tree.optimizeTopDown(kBottomUpLeaves);
        addedSinceRebuild = 0;
    }

    void warnOnce(const char* message) {
        if (warnedBadInput) return;
        warnedBadInput = true;
        logWarning(std::string("physics: ") + message + " (further bad input is ignored silently)");
    }

    void collectContacts(std::vector<TriggerContact>& out) {
        currentPairs.clear();
        const btBroadphasePairArray& pairs = broadphase.getOverlappingPairCache()->getOverlappingPairArray();
        for (int i = 0; i < pairs.size(); ++i) {
            const btBroadphasePair& pair = pairs[i];
            if (pair.m_internalTmpValue != kPairTouching) continue;
            const auto* first = static_cast<const btCollisionObject*>(pair.m_pProxy0->m_clientObject);
            const auto* second = static_cast<const btCollisionObject*>(pair.m_pProxy1->m_clientObject);
            currentPairs.push_back(pairKey(static_cast<uint32_t>(first->getUserIndex()),
                                           static_cast<uint32_t>(second->getUserIndex())));
        }
        std::sort(currentPairs.begin(), currentPairs.end());
        currentPairs.erase(std::unique(currentPairs.begin(), currentPairs.end()), currentPairs.end());
        for (uint64_t key : currentPairs) {
            const bool stay = std::binary_search(previousPairs.begin(), previousPairs.end(), key);
            out.push_back({slots[pairLow(key)].userData, slots[pairHigh(key)].userData,
                           stay ? ContactPhase::Stay : ContactPhase::Enter});
        }
        std::swap(previousPairs, currentPairs);
    }

    // Declaration order is construction order: each part needs the ones above it.
    std::vector<Slot> slots;
    std::vector<uint32_t> freeSlots;
    btDefaultCollisionConfiguration configuration;
    Dispatcher dispatcher;
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    DynamicsWorld world;
    uint64_t stepIndex = 0;              // index of the next step
    bool groundMoved = false;            // a solid collider moved since the last step
    std::vector<uint64_t> previousPairs; // sorted; overlapping at the end of the last step
    std::vector<uint64_t> currentPairs;  // scratch for the step in progress
    bool warnedBadInput = false;
    int addedSinceRebuild = 0;
    uint64_t lastAddStep = 0;
};

PhysicsWorld::PhysicsWorld() : impl(std::make_unique<Impl>()) {}
PhysicsWorld::~PhysicsWorld() = default;

PhysicsId PhysicsWorld::addCollider(const ColliderShape& shape, glm::vec3 position, glm::quat rotation,
                                    glm::vec3 scale, bool isTrigger, int layer, uint64_t userData) {
    if (!finite(position) || !finite(rotation) || !finite(scale) || !finite(shape.center) ||
        !finite(shape.size) || !std::isfinite(shape.radius) || !std::isfinite(shape.height)) {
        impl->warnOnce("addCollider got a non-finite shape or transform; no collider was made");
        return {};
    }
    const PhysicsId id = impl->allocate(SlotKind::Collider);
    Slot& slot = impl->slots[id.index];
    slot.trigger = isTrigger;
    slot.enabled = true;
    slot.layer = layer;
    slot.userData = userData;
    slot.shape = shape;
    slot.position = position;
    slot.rotation = rotation;
    slot.scale = scale;
    slot.scaled = scaleShape(shape, scale);
    slot.changedStep = impl->stepIndex;
    slot.collider = std::make_unique<ColliderObject>(makeShape(shape.kind, slot.scaled));

    btCollisionObject& object = slot.collider->object;
    object.setCollisionShape(shapePointer(slot.collider->shape));
    object.setWorldTransform(colliderTransform(position, normalisedOrIdentity(rotation), slot.scaled));
    object.setUserIndex(static_cast<int>(id.index));
    // Static flag so resting debris can fall asleep on it; never deactivated, because Bullet skips pairs in
    // which both objects are inactive and a trigger over a still collider must keep reporting.
    object.setCollisionFlags(btCollisionObject::CF_STATIC_OBJECT |
                             (isTrigger ? btCollisionObject::CF_NO_CONTACT_RESPONSE : 0));
    object.forceActivationState(DISABLE_DEACTIVATION);
    impl->addToWorld(slot);
    impl->noteAdded();
    return id;
}

void PhysicsWorld::removeCollider(PhysicsId id) {
    Slot* slot = impl->find(id, SlotKind::Collider);
    if (!slot) return;
    if (slot->enabled) {
        impl->wakeBodiesTouching(slot->collider->object);
        impl->world.removeCollisionObject(&slot->collider->object);
    }
    impl->endPairs(id.index);
    impl->release(id.index);
}

void PhysicsWorld::setColliderTransform(PhysicsId id, glm::vec3 position, glm::quat rotation,
                                        glm::vec3 scale) {
    Slot* slot = impl->find(id, SlotKind::Collider);
    if (!slot) return;
    if (position == slot->position && rotation == slot->rotation && scale == slot->scale) return;
    if (!finite(position) || !finite(rotation) || !finite(scale)) {
        impl->warnOnce("setColliderTransform got a non-finite transform; the collider stays where it was");
        return;
    }
    btCollisionObject& object = slot->collider->object;
    const bool resized = scale != slot->scale;
    slot->position = position;
    slot->rotation = rotation;
    slot->scale = scale;
    slot->changedStep = impl->stepIndex;
    impl->groundMoved = impl->groundMoved || !slot->trigger;
    if (resized) {
        slot->scaled = scaleShape(slot->shape, scale);
        resizeShape(slot->collider->shape, slot->scaled);
    }
    object.setWorldTransform(colliderTransform(position, normalisedOrIdentity(rotation), slot->scaled));
    if (!slot->enabled) return;
    if (resized)
        impl->broadphase.getOverlappingPairCache()->cleanProxyFromPairs(object.getBroadphaseHandle(),
                                                                        &impl->dispatcher);
    impl->world.updateSingleAabb(&object);
}

void PhysicsWorld::setColliderEnabled(PhysicsId id, bool enabled) {
    Slot* slot = impl->find(id, SlotKind::Collider);
    if (!slot || slot->enabled == enabled) return;
    slot->enabled = enabled;
    slot->changedStep = impl->stepIndex;
    if (enabled) {
        impl->addToWorld(*slot);
    } else {
        impl->wakeBodiesTouching(slot->collider->object);
        impl->world.removeCollisionObject(&slot->collider->object);
        impl->endPairs(id.index);
    }
}

std::optional<RayHit> PhysicsWorld::raycast(glm::vec3 origin, glm::vec3 direction, float maxDistance) const {
    const float length = glm::length(direction);
    if (!finite(origin) || !std::isfinite(length) || length < 1e-6f || !std::isfinite(maxDistance) ||
        maxDistance <= 0.f)
        return std::nullopt;
    const glm::vec3 unit = direction / length;
    const btVector3 from = toBt(origin);
    // Reach a little past maxDistance so bounds that end exactly there are still offered.
    const btVector3 to = toBt(origin + unit * (maxDistance + kRaySlack));
    NearestRayCallback callback(impl->slots, from, toBt(unit), maxDistance);
    impl->world.rayTest(from, to, callback);
    if (!callback.hitObject()) return std::nullopt;
    const auto index = static_cast<size_t>(callback.hitObject()->getUserIndex());
    return RayHit{callback.distance(), impl->slots[index].userData};
}

PhysicsId PhysicsWorld::addDynamicBox(glm::vec3 halfExtents, glm::vec3 position, glm::quat rotation,
                                      float mass, uint64_t userData) {
    if (!finite(halfExtents) || !finite(position) || !finite(rotation) || !std::isfinite(mass) ||
        mass <= 0.f || glm::any(glm::lessThanEqual(halfExtents, glm::vec3(0.f)))) {
        impl->warnOnce("addDynamicBox needs finite input, positive half extents and a positive mass");
        return {};
    }
    const PhysicsId id = impl->allocate(SlotKind::Body);
    Slot& slot = impl->slots[id.index];
    slot.userData = userData;
    const btTransform transform(toBt(normalisedOrIdentity(rotation)), toBt(position));
    slot.body = std::make_unique<BodyObject>(halfExtents, mass, transform);
    btRigidBody& body = slot.body->body;
    body.setUserIndex(static_cast<int>(id.index));
    // Small pieces thrown by a blast would otherwise tunnel through a thin road.
    const float smallest = std::min({halfExtents.x, halfExtents.y, halfExtents.z});
    body.setCcdMotionThreshold(smallest);
    body.setCcdSweptSphereRadius(smallest * 0.5f);
    impl->world.addRigidBody(&body, kDebrisGroup, kDebrisMask);
    return id;
}

void PhysicsWorld::removeBody(PhysicsId id) {
    Slot* slot = impl->find(id, SlotKind::Body);
    if (!slot) return;
    impl->world.removeRigidBody(&slot->body->body);
    impl->release(id.index);
}

bool PhysicsWorld::bodyTransform(PhysicsId id, glm::vec3& position, glm::quat& rotation) const {
    const Slot* slot = impl->find(id, SlotKind::Body);
    if (!slot) return false;
    const btTransform& transform = slot->body->body.getWorldTransform();
    position = toGlm(transform.getOrigin());
    rotation = toGlm(transform.getRotation());
    return true;
}

bool PhysicsWorld::bodySleeping(PhysicsId id) const {
    const Slot* slot = impl->find(id, SlotKind::Body);
    return slot && slot->body->body.getActivationState() == ISLAND_SLEEPING;
}

void PhysicsWorld::applyBlast(glm::vec3 center, float radius, float strength) {
    if (!finite(center) || !std::isfinite(radius) || !std::isfinite(strength) || radius <= 0.f) return;
    for (Slot& slot : impl->slots) {
        if (slot.kind != SlotKind::Body) continue;
        btRigidBody& body = slot.body->body;
        const glm::vec3 offset = toGlm(body.getWorldTransform().getOrigin()) - center;
        const float distance = glm::length(offset);
        if (distance > radius) continue;
        // A piece right at the centre has no outward direction; throw it up.
        const glm::vec3 direction = distance > 1e-4f ? offset / distance : glm::vec3(0.f, 1.f, 0.f);
        body.activate(true);
        body.applyCentralImpulse(toBt(direction * (strength * (1.f - distance / radius))));
    }
}

void PhysicsWorld::step(float dt, std::vector<TriggerContact>& out) {
    if (!std::isfinite(dt) || dt <= 0.f) {
        impl->warnOnce("step needs a positive, finite dt; the step was skipped");
        return;
    }
    // No sub-stepping: exactly one step of dt per call, as the engine runs a fixed-rate loop.
    if (impl->groundMoved) impl->wakeBodiesOnMovedGround();
    impl->groundMoved = false;
    impl->dispatcher.beginStep(impl->stepIndex);
    impl->world.stepSimulation(dt, 0, dt);
    ++impl->stepIndex;
    impl->collectContacts(out);
    impl->rebuildTreesAfterBatch();
}

} // namespace hr

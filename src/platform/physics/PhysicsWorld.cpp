#include "platform/physics/PhysicsWorld.hpp"

#include "platform/core/Log.hpp"
#include "platform/physics/OverlapVolume.hpp"

#include <btBulletCollisionCommon.h>

#include <glm/common.hpp>
#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/mat3x3.hpp>
#include <glm/vector_relational.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace hr {
namespace {

// Filter groups: triggers see every collider, solids see only triggers. Solid-vs-solid pairs are never even
// made, which keeps a static level cheap.
constexpr int kSolidGroup = 1 << 0;
constexpr int kTriggerGroup = 1 << 1;
constexpr int kSolidMask = kTriggerGroup;
constexpr int kTriggerMask = kSolidGroup | kTriggerGroup;

constexpr float kGravity = -9.81f;

// Debris boxes fly without Bullet's solver: ballistic flight, then a bounce, sliding friction and settling
// onto a face on the solid below them. They touch nothing else (not each other, not triggers or rays): a
// burst of 16-40 pieces through the solver cost more than the rest of the frame.
constexpr float kBounce = 0.3f;       // share of the falling speed kept by a bounce
constexpr float kRestSpeed = 0.5f;    // m/s: a slower bounce ends on the ground
constexpr float kFriction = 0.5f;     // sliding friction coefficient
constexpr float kSpinFriction = 8.f;  // rad/s² lost while touching the ground
constexpr float kSettleRate = 6.f;    // per second: how fast a grounded piece turns onto a face
constexpr float kBlastSpin = 1.5f;    // rad/s of tumble per m/s a blast gives
constexpr float kContactSlop = 0.01f; // m: this close above the ground counts as touching it
constexpr float kSleepSpeed = 0.05f;  // m/s and rad/s below which a grounded, flat piece is still
constexpr float kSleepDelay = 0.3f;   // s of stillness before a piece sleeps
// Smallest half extent or radius handed to Bullet, so a zero scale never yields a degenerate shape.
constexpr float kMinExtent = 1e-3f;
// Colliders added since the last step that make the next step rebuild the broadphase tree.
constexpr size_t kRebuildBatch = 16;
constexpr int kBottomUpLeaves = 8;
constexpr size_t kPiecesReserved = 256;
constexpr int kPoolSize = 16;
constexpr size_t kPairsReserved = 256;
// Room made up front for the broadphase's pairs (a shipped level holds at most about 70 at once, stale ones
// included: solids make no pairs among themselves) and for colliders, so play grows neither.
constexpr int kBroadphasePairsReserved = 256;
constexpr int kCollidersReserved = 512;
// Removed colliders kept, switched off, for the colliders added next (a form change swaps a handful at once);
// further ones are let go.
constexpr size_t kSpareColliders = 64;
// Broadphase tree nodes kept aside while a tree is empty (Broadphase::stock).
constexpr size_t kNodesStocked = 8;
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
    // Switched off (disabled, or removed and kept for reuse): its broadphase leaf is out of the tree, and
    // this is the tree node that held it there (null if it was the only leaf), kept for its return.
    bool switchedOff = false;
    btDbvtNode* spareNode = nullptr;
};

struct Piece {
    glm::vec3 halfExtents{0.f};
    float inverseMass = 1.f;
    glm::vec3 position{0.f};
    glm::quat rotation{1.f, 0.f, 0.f, 0.f};
    glm::vec3 velocity{0.f}; // m/s
    glm::vec3 spin{0.f};     // rad/s about world axes
    float stillTime = 0.f;   // s grounded, flat and still
    bool asleep = false;
};

// How far a turned box reaches below its centre.
float reachBelow(const Piece& piece) {
    const glm::mat3 axes = glm::mat3_cast(piece.rotation);
    float reach = 0.f;
    for (int i = 0; i < 3; ++i)
        reach += piece.halfExtents[i] * std::abs(axes[i].y);
    return reach;
}

// The turn that lays the piece on the face nearest to the ground, and its angle.
glm::quat flatTurn(const Piece& piece, float& angle) {
    const glm::mat3 axes = glm::mat3_cast(piece.rotation);
    int best = 0;
    for (int i = 1; i < 3; ++i)
        if (std::abs(axes[i].y) > std::abs(axes[best].y)) best = i;
    const glm::vec3 axis = axes[best] * (axes[best].y < 0.f ? -1.f : 1.f);
    const glm::vec3 up(0.f, 1.f, 0.f);
    angle = std::acos(std::clamp(glm::dot(axis, up), -1.f, 1.f));
    const glm::vec3 pivot = glm::cross(axis, up);
    const float length = glm::length(pivot);
    if (angle < 1e-5f || length < 1e-7f) return glm::quat(1.f, 0.f, 0.f, 0.f);
    return glm::angleAxis(angle, pivot / length);
}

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
    Piece piece;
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
// Sight: what raycast sees (every collider but the ignore-raycast layer). Ground: what debris lands on
// (solid colliders on any layer).
enum class RayFilter : uint8_t { Sight, Ground };

class NearestRayCallback final : public btCollisionWorld::RayResultCallback {
public:
    NearestRayCallback(const std::vector<Slot>& slots, const btVector3& origin, const btVector3& direction,
                       float maxDistance, RayFilter filter)
        : slots(slots), origin(origin), direction(direction), nearest(maxDistance), filter(filter) {}

    bool needsCollision(btBroadphaseProxy* proxy) const override {
        const auto* object = static_cast<const btCollisionObject*>(proxy->m_clientObject);
        const Slot& slot = slots[static_cast<size_t>(object->getUserIndex())];
        if (slot.kind != SlotKind::Collider) return false;
        if (filter == RayFilter::Sight ? slot.layer == PhysicsWorld::kIgnoreRaycastLayer : slot.trigger)
            return false;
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
    RayFilter filter;
};

// Colliders refresh their bounds themselves when they move; the stock version recomputes every active
// object each step, and colliders are always active.
class CollisionWorld final : public btCollisionWorld {
public:
    CollisionWorld(btDispatcher* dispatcher, btBroadphaseInterface* broadphase,
                   btCollisionConfiguration* configuration)
        : btCollisionWorld(dispatcher, broadphase, configuration) {
        m_collisionObjects.reserve(kCollidersReserved);
    }

    void updateAabbs() override {}
};

// Bullet's broadphase keeps two trees, one for proxies that move and one for those at rest: a proxy moves to
// the moving tree when it starts moving and back two steps after it stops, and new proxies start in the
// moving tree. Each such move frees tree nodes and allocates new ones, so a collider that moves now and then,
// or one added in play, allocated in frames that otherwise changed nothing. Here a proxy starts in the
// resting tree and, at its first move, goes to the moving tree for good; that one move, and taking a
// collider out of play and back, are done by hand with the nodes it already had, so none of them allocates.
// Moving proxies find their pairs in the stock step, against both trees; resting ones at the next step
// (prepareStep). No proxy is ever in the stock stage lists but the resting one, so the stock step never
// moves a proxy between trees itself.
class Broadphase final : public btDbvtBroadphase {
public:
    Broadphase() {
        m_deferedcollide = true; // moving proxies find their pairs in the step, all in one pass
        unpaired.reserve(kCollidersReserved);
        stock.reserve(kNodesStocked);
    }
    ~Broadphase() override {
        for (btDbvtNode* node : stock)
            btAlignedFree(node);
    }
    Broadphase(const Broadphase&) = delete;
    Broadphase& operator=(const Broadphase&) = delete;

    btBroadphaseProxy* createProxy(const btVector3& aabbMin, const btVector3& aabbMax, int /*shapeType*/,
                                   void* userPtr, int collisionFilterGroup, int collisionFilterMask,
                                   btDispatcher* /*dispatcher*/) override {
        // Bullet frees proxies with btAlignedFree in destroyProxy, so they come from its allocator too.
        auto* proxy = new (btAlignedAlloc(sizeof(btDbvtProxy), 16))
            btDbvtProxy(aabbMin, aabbMax, userPtr, collisionFilterGroup, collisionFilterMask);
        proxy->stage = STAGECOUNT;
        proxy->m_uniqueId = ++m_gid;
        proxy->leaf = m_sets[FIXED_SET].insert(btDbvtVolume::FromMM(aabbMin, aabbMax), proxy);
        // Head of the resting list, linked as Bullet links it.
        btDbvtProxy*& list = m_stageRoots[STAGECOUNT];
        proxy->links[0] = nullptr;
        proxy->links[1] = list;
        if (list) list->links[0] = proxy;
        list = proxy;
        unpaired.push_back(proxy);
        return proxy;
    }

    void destroyProxy(btBroadphaseProxy* base, btDispatcher* dispatcher) override {
        auto* proxy = static_cast<btDbvtProxy*>(base);
        std::erase(unpaired, proxy);
        treeOf(*proxy).remove(proxy->leaf);
        // Out of the resting list, which holds every proxy whichever tree it is in.
        btDbvtProxy*& list = m_stageRoots[STAGECOUNT];
        if (proxy->links[0])
            proxy->links[0]->links[1] = proxy->links[1];
        else
            list = proxy->links[1];
        if (proxy->links[1]) proxy->links[1]->links[0] = proxy->links[0];
        m_paircache->removeOverlappingPairsContainingProxy(proxy, dispatcher);
        btAlignedFree(proxy);
        m_needcleanup = true;
    }

    void setAabb(btBroadphaseProxy* base, const btVector3& aabbMin, const btVector3& aabbMax,
                 btDispatcher* /*dispatcher*/) override {
        auto* proxy = static_cast<btDbvtProxy*>(base);
        btDbvtVolume volume = btDbvtVolume::FromMM(aabbMin, aabbMax);
        btDbvt& moving = m_sets[DYNAMIC_SET];
        if (proxy->stage == STAGECOUNT && waitsForPairs(*proxy)) {
            // Placed after it was made and before any step (a scene load or a copy moves what it made): it
            // takes its place in the resting tree.
            m_sets[FIXED_SET].update(proxy->leaf, volume);
        } else if (proxy->stage == STAGECOUNT) {
            // Its first move: to the moving tree, for good.
            btDbvtNode* node = detach(m_sets[FIXED_SET], proxy->leaf);
            proxy->leaf->volume = volume;
            attach(moving, proxy->leaf, node);
            proxy->stage = DYNAMIC_SET;
            m_needcleanup = true;
        } else if (Intersect(proxy->leaf->volume, volume)) {
            // As the stock broadphase moves a proxy in its moving tree: the leaf is kept a margin larger, so
            // small moves leave the tree as it is.
            const btVector3 delta = aabbMin - proxy->m_aabbMin;
            btVector3 velocity(((proxy->m_aabbMax - proxy->m_aabbMin) / 2) * m_prediction);
            for (int axis = 0; axis < 3; ++axis)
                if (delta[axis] < 0) velocity[axis] = -velocity[axis];
            if (moving.update(proxy->leaf, volume, velocity, gDbvtMargin)) m_needcleanup = true;
        } else {
            moving.update(proxy->leaf, volume);
            m_needcleanup = true;
        }
        proxy->m_aabbMin = aabbMin;
        proxy->m_aabbMax = aabbMax;
    }

    /// Before the step's collision pass: the resting proxies added or switched on since the last step find
    /// their pairs among the resting ones (the step pairs them with the moving ones). Bullet inserts each new
    /// proxy greedily, which along a level's straight road grows the tree into a chain (depth 75 for 214
    /// colliders) that every ray then walks; so after a batch of new proxies (a scene load), the tree is
    /// first rebuilt top-down, once they have taken their places, and one pass over it finds every pair at
    /// once. Allocates after a batch only: a rebuild makes its nodes anew.
    void prepareStep() {
        if (unpaired.empty()) return;
        btDbvt& resting = m_sets[FIXED_SET];
        PairFinder finder(*this);
        if (unpaired.size() >= kRebuildBatch) {
            // A small bottom-up threshold: Bullet's default of 128 costs millions of instructions per
            // rebuild.
            for (btDbvt& tree : m_sets)
                tree.optimizeTopDown(kBottomUpLeaves);
            resting.collideTTpersistentStack(resting.m_root, resting.m_root, finder);
        } else {
            for (btDbvtProxy* proxy : unpaired)
                if (proxy->stage == STAGECOUNT)
                    resting.collideTTpersistentStack(resting.m_root, proxy->leaf, finder);
        }
        // Pairs that no longer overlap are pruned by the step, at least as many as were made.
        m_needcleanup = true;
        unpaired.clear();
    }

    /// Takes the proxy out of play but keeps it: its pairs go, its filter matches nothing, and its leaf
    /// leaves its tree as Bullet's own removal takes it out, except that neither the leaf nor the node above
    /// it is freed. Returns that node, for switchOn. (Left in the tree, even shrunk to a point, a removed
    /// collider cost every ray passing near it a few node tests, and the colliders removed in play are the
    /// coins just collected, where the runner casts its rays.)
    btDbvtNode* switchOff(btDbvtProxy& proxy, btDispatcher* dispatcher) {
        m_paircache->removeOverlappingPairsContainingProxy(&proxy, dispatcher);
        proxy.m_collisionFilterGroup = 0;
        proxy.m_collisionFilterMask = 0;
        m_needcleanup = true;
        btDbvtNode* node = detach(treeOf(proxy), proxy.leaf);
        proxy.stage = STAGECOUNT; // comes back at rest
        return node;
    }

    /// Puts a switched-off proxy's leaf back in the resting tree at these bounds, with `spareNode` (what
    /// switchOff returned) as the node above it; the caller then sets its filter. It finds its pairs at
    /// the next step.
    void switchOn(btDbvtProxy& proxy, btDbvtNode* spareNode, const btVector3& aabbMin,
                  const btVector3& aabbMax) {
        proxy.m_aabbMin = aabbMin;
        proxy.m_aabbMax = aabbMax;
        proxy.leaf->volume = btDbvtVolume::FromMM(aabbMin, aabbMax);
        attach(m_sets[FIXED_SET], proxy.leaf, spareNode);
        unpaired.push_back(&proxy);
    }

private:
    bool waitsForPairs(const btDbvtProxy& proxy) const {
        return std::find(unpaired.begin(), unpaired.end(), &proxy) != unpaired.end();
    }

    btDbvt& treeOf(const btDbvtProxy& proxy) {
        return m_sets[proxy.stage == STAGECOUNT ? FIXED_SET : DYNAMIC_SET];
    }

    // Bullet's removeleaf without the frees: the sibling takes the parent's place and the bounds above are
    // refitted. The last leaf of a tree has no parent node to take along: it takes one from the stock.
    btDbvtNode* detach(btDbvt& tree, btDbvtNode* leaf) {
        --tree.m_leaves;
        if (leaf == tree.m_root) {
            tree.m_root = nullptr;
            return takeNode();
        }
        btDbvtNode* parent = leaf->parent;
        btDbvtNode* above = parent->parent;
        btDbvtNode* sibling = parent->childs[parent->childs[0] == leaf ? 1 : 0];
        sibling->parent = above;
        leaf->parent = nullptr;
        if (!above) {
            tree.m_root = sibling;
            return parent;
        }
        above->childs[above->childs[0] == parent ? 0 : 1] = sibling;
        for (btDbvtNode* node = above; node; node = node->parent) {
            const btDbvtVolume before = node->volume;
            Merge(node->childs[0]->volume, node->childs[1]->volume, node->volume);
            if (!NotEqual(before, node->volume)) break;
        }
        return parent;
    }

    // Bullet's insertleaf from the root, with a node the caller had kept: down to the nearest leaf, which the
    // node then joins with the new one, and bounds grown on the way back up. The first leaf of a tree needs
    // no node: it goes to the stock.
    void attach(btDbvt& tree, btDbvtNode* leaf, btDbvtNode* node) {
        ++tree.m_leaves;
        if (!tree.m_root) {
            leaf->parent = nullptr;
            tree.m_root = leaf;
            if (node) stock.push_back(node);
            return;
        }
        if (!node) node = takeNode();
        if (!node) node = new (btAlignedAlloc(sizeof(btDbvtNode), 16)) btDbvtNode();
        btDbvtNode* sibling = tree.m_root;
        while (sibling->isinternal())
            sibling =
                sibling->childs[Select(leaf->volume, sibling->childs[0]->volume, sibling->childs[1]->volume)];
        btDbvtNode* above = sibling->parent;
        if (above)
            above->childs[above->childs[0] == sibling ? 0 : 1] = node;
        else
            tree.m_root = node;
        node->parent = above;
        node->childs[0] = sibling;
        node->childs[1] = leaf;
        sibling->parent = node;
        leaf->parent = node;
        Merge(leaf->volume, sibling->volume, node->volume);
        for (btDbvtNode* child = node; child->parent && !child->parent->volume.Contain(child->volume);
             child = child->parent) {
            btDbvtNode* parent = child->parent;
            Merge(parent->childs[0]->volume, parent->childs[1]->volume, parent->volume);
        }
    }

    struct PairFinder final : btDbvt::ICollide {
        explicit PairFinder(Broadphase& owner) : owner(owner) {}
        void Process(const btDbvtNode* a, const btDbvtNode* b) override {
            if (a == b) return;
            auto* first = static_cast<btDbvtProxy*>(a->data);
            auto* second = static_cast<btDbvtProxy*>(b->data);
            if (first->m_uniqueId > second->m_uniqueId) std::swap(first, second);
            owner.m_paircache->addOverlappingPair(first, second);
            ++owner.m_newpairs;
        }
        Broadphase& owner;
    };

    btDbvtNode* takeNode() {
        if (stock.empty()) return nullptr;
        btDbvtNode* node = stock.back();
        stock.pop_back();
        return node;
    }

    std::vector<btDbvtProxy*> unpaired; // resting, added or switched on since the last step
    // Tree nodes between a tree's last leaf leaving and a tree's first leaf coming, from Bullet's allocator.
    std::vector<btDbvtNode*> stock;
};

// Grows Bullet's pair cache to hold `count` pairs now, through its own growth path (it sizes its hash tables
// as its pair array grows), by adding pairs of stand-in proxies and removing them again.
void reservePairs(btOverlappingPairCache& cache, int count) {
    std::vector<btBroadphaseProxy> standIns;
    while (static_cast<int>(standIns.size() * (standIns.size() - 1) / 2) < count || standIns.size() < 2) {
        btBroadphaseProxy& proxy = standIns.emplace_back();
        proxy.m_uniqueId = static_cast<int>(standIns.size());
        proxy.m_collisionFilterGroup = 1;
        proxy.m_collisionFilterMask = 1;
    }
    auto eachPair = [&](auto&& visit) {
        int visited = 0;
        for (size_t i = 0; i < standIns.size() && visited < count; ++i)
            for (size_t j = i + 1; j < standIns.size() && visited < count; ++j, ++visited)
                visit(standIns[i], standIns[j]);
    };
    eachPair([&](btBroadphaseProxy& a, btBroadphaseProxy& b) { cache.addOverlappingPair(&a, &b); });
    eachPair(
        [&](btBroadphaseProxy& a, btBroadphaseProxy& b) { cache.removeOverlappingPair(&a, &b, nullptr); });
}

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
// Bullet's contact generation, and only when one of the two changed since the pair was last tested.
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
                             const btDispatcherInfo& /*info*/) {
        const auto& self = static_cast<const Dispatcher&>(dispatcher);
        const auto* first = static_cast<const btCollisionObject*>(pair.m_pProxy0->m_clientObject);
        const auto* second = static_cast<const btCollisionObject*>(pair.m_pProxy1->m_clientObject);
        const Slot& a = self.slots[static_cast<size_t>(first->getUserIndex())];
        const Slot& b = self.slots[static_cast<size_t>(second->getUserIndex())];
        if (a.kind != SlotKind::Collider || b.kind != SlotKind::Collider) return; // only colliders are in it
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

// Trigger pairs need neither contact algorithms nor manifolds and nothing else is in the world, so Bullet's
// pools (4096 of each by default, megabytes touched at creation and unmapped at the end) can be tiny.
btDefaultCollisionConstructionInfo smallPools() {
    btDefaultCollisionConstructionInfo info;
    info.m_defaultMaxPersistentManifoldPoolSize = kPoolSize;
    info.m_defaultMaxCollisionAlgorithmPoolSize = kPoolSize;
    return info;
}

} // namespace

struct PhysicsWorld::Impl {
    Impl() : dispatcher(&configuration, slots), world(&dispatcher, &broadphase, &configuration) {
        pieces.reserve(kPiecesReserved);
        previousPairs.reserve(kPairsReserved);
        currentPairs.reserve(kPairsReserved);
        slots.reserve(kCollidersReserved);
        freeSlots.reserve(kCollidersReserved);
        spare.reserve(kSpareColliders);
        sizeStacks();
        reservePairs(*broadphase.getOverlappingPairCache(), kBroadphasePairsReserved);
    }

    ~Impl() {
        // The world must let go of every object (spare ones included) before the objects die. Removing an
        // object scans the whole pair cache for its pairs, so the pairs go first, all at once, and each
        // removal then finds none.
        dropAllPairs();
        for (std::unique_ptr<ColliderObject>& collider : spare)
            destroy(*collider);
        for (Slot& slot : slots)
            if (slot.collider) destroy(*slot.collider);
    }

    void dropAllPairs() {
        btOverlappingPairCache& cache = *broadphase.getOverlappingPairCache();
        const btBroadphasePairArray& pairs = cache.getOverlappingPairArray();
        while (pairs.size() > 0) {
            const btBroadphasePair& last = pairs[pairs.size() - 1];
            cache.removeOverlappingPair(last.m_pProxy0, last.m_pProxy1, &dispatcher);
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
        if (slot.collider && spare.size() < kSpareColliders)
            spare.push_back(std::move(slot.collider));
        else if (slot.collider)
            destroy(*slot.collider);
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

    // A solid that moved or went away may have held pieces up: every sleeping piece looks again.
    void wakePieces() {
        for (uint32_t index : pieces) {
            slots[index].piece.asleep = false;
            slots[index].piece.stillTime = 0.f;
        }
    }

    // Height of the highest solid surface within reach below from, if any.
    std::optional<float> groundBelow(glm::vec3 from, float reach) const {
        const btVector3 origin = toBt(from);
        NearestRayCallback callback(slots, origin, btVector3(0.f, -1.f, 0.f), reach, RayFilter::Ground);
        world.rayTest(origin, toBt(from - glm::vec3(0.f, reach + kRaySlack, 0.f)), callback);
        if (!callback.hitObject()) return std::nullopt;
        return from.y - callback.distance();
    }

    void movePiece(Piece& piece, float dt) {
        const float startY = piece.position.y;
        piece.velocity.y += kGravity * dt;
        piece.position += piece.velocity * dt;
        const float spin = glm::length(piece.spin);
        if (spin > 1e-6f)
            piece.rotation = glm::normalize(glm::angleAxis(spin * dt, piece.spin / spin) * piece.rotation);
        float reach = reachBelow(piece);
        // Looked for from where the piece was, so a fast fall cannot pass through a thin road.
        const glm::vec3 probe(piece.position.x, std::max(startY, piece.position.y), piece.position.z);
        const std::optional<float> ground =
            groundBelow(probe, probe.y - piece.position.y + reach + kContactSlop);
        if (!ground || piece.position.y - reach > *ground + kContactSlop) {
            piece.stillTime = 0.f;
            return;
        }
        if (piece.velocity.y < 0.f) piece.velocity.y *= -kBounce;
        if (piece.velocity.y < kRestSpeed) piece.velocity.y = 0.f;
        // Sliding friction takes off a fixed amount of speed per second, and the ground brakes the tumble.
        const glm::vec2 slide(piece.velocity.x, piece.velocity.z);
        const float speed = glm::length(slide);
        const float slowed = std::max(speed + kFriction * kGravity * dt, 0.f);
        const glm::vec2 kept = speed > 0.f ? slide * (slowed / speed) : glm::vec2(0.f);
        piece.velocity.x = kept.x;
        piece.velocity.z = kept.y;
        piece.spin *= std::max(spin - kSpinFriction * dt, 0.f) / std::max(spin, 1e-6f);
        float angle = 0.f;
        const glm::quat flat = flatTurn(piece, angle) * piece.rotation;
        piece.rotation = glm::normalize(glm::slerp(piece.rotation, flat, std::min(kSettleRate * dt, 1.f)));
        const bool still = glm::length(piece.velocity) < kSleepSpeed &&
                           glm::length(piece.spin) < kSleepSpeed && angle < kSleepSpeed;
        piece.stillTime = still ? piece.stillTime + dt : 0.f;
        if (piece.stillTime >= kSleepDelay) {
            piece.rotation = flat;
            piece.velocity = glm::vec3(0.f);
            piece.spin = glm::vec3(0.f);
            piece.asleep = true;
        }
        reach = reachBelow(piece);
        piece.position.y = std::max(piece.position.y, *ground + reach);
        if (piece.asleep) piece.position.y = *ground + reach;
    }

    // A removed collider's object stays in the world, switched off, and the next collider added takes it
    // over: making a Bullet object and its broadphase proxy allocates, moving a switched-off one does not.
    std::unique_ptr<ColliderObject> takeObject(ShapeKind kind, const ScaledShape& scaled) {
        if (spare.empty()) return std::make_unique<ColliderObject>(makeShape(kind, scaled));
        std::unique_ptr<ColliderObject> collider = std::move(spare.back());
        spare.pop_back();
        collider->shape = makeShape(kind, scaled);
        return collider;
    }

    void switchOn(Slot& slot) {
        ColliderObject& collider = *slot.collider;
        btCollisionObject& object = collider.object;
        const int group = slot.trigger ? kTriggerGroup : kSolidGroup;
        const int mask = slot.trigger ? kTriggerMask : kSolidMask;
        if (!collider.switchedOff) {
            world.addCollisionObject(&object, group, mask);
            return;
        }
        auto& proxy = *static_cast<btDbvtProxy*>(object.getBroadphaseHandle());
        // The bounds Bullet gives a new object: it comes back at rest, as a new collider starts.
        btVector3 aabbMin;
        btVector3 aabbMax;
        object.getCollisionShape()->getAabb(object.getWorldTransform(), aabbMin, aabbMax);
        broadphase.switchOn(proxy, collider.spareNode, aabbMin, aabbMax);
        collider.spareNode = nullptr;
        collider.switchedOff = false;
        proxy.m_collisionFilterGroup = group;
        proxy.m_collisionFilterMask = mask;
    }

    void switchOff(ColliderObject& collider) {
        if (collider.switchedOff) return;
        auto& proxy = *static_cast<btDbvtProxy*>(collider.object.getBroadphaseHandle());
        collider.spareNode = broadphase.switchOff(proxy, &dispatcher);
        collider.switchedOff = true;
    }

    // Takes the object out of the world for good; Bullet's removal wants the leaf in the tree.
    void destroy(ColliderObject& collider) {
        if (collider.switchedOff) {
            auto& proxy = *static_cast<btDbvtProxy*>(collider.object.getBroadphaseHandle());
            broadphase.switchOn(proxy, collider.spareNode, proxy.m_aabbMin, proxy.m_aabbMax);
            collider.spareNode = nullptr;
            collider.switchedOff = false;
        }
        world.removeCollisionObject(&collider.object);
    }

    // The broadphase's traversal stacks, sized at first use otherwise (in the first gameplay frames).
    void sizeStacks() {
        for (int i = 0; i < broadphase.m_rayTestStacks.size(); ++i)
            broadphase.m_rayTestStacks[i].resize(btDbvt::DOUBLE_STACKSIZE);
        for (btDbvt& tree : broadphase.m_sets)
            tree.m_stkStack.resize(btDbvt::DOUBLE_STACKSIZE);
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
    btDefaultCollisionConfiguration configuration{smallPools()};
    Dispatcher dispatcher;
    Broadphase broadphase;
    CollisionWorld world;
    uint64_t stepIndex = 0;                             // index of the next step
    bool groundMoved = false;                           // a solid collider moved since the last step
    std::vector<uint64_t> previousPairs;                // sorted; overlapping at the end of the last step
    std::vector<uint64_t> currentPairs;                 // scratch for the step in progress
    std::vector<uint32_t> pieces;                       // slots of the debris boxes
    std::vector<std::unique_ptr<ColliderObject>> spare; // switched off, in the world, for the next collider
    bool warnedBadInput = false;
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
    slot.collider = impl->takeObject(shape.kind, slot.scaled);

    btCollisionObject& object = slot.collider->object;
    object.setCollisionShape(shapePointer(slot.collider->shape));
    object.setWorldTransform(colliderTransform(position, normalisedOrIdentity(rotation), slot.scaled));
    object.setUserIndex(static_cast<int>(id.index));
    // Static flag so resting debris can fall asleep on it; never deactivated, because Bullet skips pairs in
    // which both objects are inactive and a trigger over a still collider must keep reporting.
    object.setCollisionFlags(btCollisionObject::CF_STATIC_OBJECT |
                             (isTrigger ? btCollisionObject::CF_NO_CONTACT_RESPONSE : 0));
    object.forceActivationState(DISABLE_DEACTIVATION);
    impl->switchOn(slot);
    return id;
}

void PhysicsWorld::removeCollider(PhysicsId id) {
    Slot* slot = impl->find(id, SlotKind::Collider);
    if (!slot) return;
    if (slot->enabled) {
        if (!slot->trigger) impl->wakePieces();
        impl->switchOff(*slot->collider);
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
        impl->switchOn(*slot);
    } else {
        if (!slot->trigger) impl->wakePieces();
        impl->switchOff(*slot->collider);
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
    NearestRayCallback callback(impl->slots, from, toBt(unit), maxDistance, RayFilter::Sight);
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
    Piece& piece = slot.piece;
    piece.halfExtents = halfExtents;
    piece.inverseMass = 1.f / mass;
    piece.position = position;
    piece.rotation = normalisedOrIdentity(rotation);
    impl->pieces.push_back(id.index);
    return id;
}

void PhysicsWorld::removeBody(PhysicsId id) {
    Slot* slot = impl->find(id, SlotKind::Body);
    if (!slot) return;
    std::erase(impl->pieces, id.index);
    impl->release(id.index);
}

bool PhysicsWorld::bodyTransform(PhysicsId id, glm::vec3& position, glm::quat& rotation) const {
    const Slot* slot = impl->find(id, SlotKind::Body);
    if (!slot) return false;
    position = slot->piece.position;
    rotation = slot->piece.rotation;
    return true;
}

bool PhysicsWorld::bodySleeping(PhysicsId id) const {
    const Slot* slot = impl->find(id, SlotKind::Body);
    return slot && slot->piece.asleep;
}

void PhysicsWorld::applyBlast(glm::vec3 center, float radius, float strength) {
    if (!finite(center) || !std::isfinite(radius) || !std::isfinite(strength) || radius <= 0.f) return;
    for (uint32_t index : impl->pieces) {
        Piece& piece = impl->slots[index].piece;
        const glm::vec3 offset = piece.position - center;
        const float distance = glm::length(offset);
        if (distance > radius) continue;
        // A piece right at the centre has no outward direction; throw it up.
        const glm::vec3 direction = distance > 1e-4f ? offset / distance : glm::vec3(0.f, 1.f, 0.f);
        const float speed = strength * (1.f - distance / radius) * piece.inverseMass;
        piece.velocity += direction * speed;
        // Tumbling away from the centre, as if the push caught it below its middle.
        piece.spin += glm::cross(glm::vec3(0.f, 1.f, 0.f), direction) * (speed * kBlastSpin);
        piece.asleep = false;
        piece.stillTime = 0.f;
    }
}

void PhysicsWorld::step(float dt, std::vector<TriggerContact>& out) {
    if (!std::isfinite(dt) || dt <= 0.f) {
        impl->warnOnce("step needs a positive, finite dt; the step was skipped");
        return;
    }
    // No sub-stepping: exactly one step of dt per call, as the engine runs a fixed-rate loop.
    if (impl->groundMoved) impl->wakePieces();
    impl->groundMoved = false;
    impl->broadphase.prepareStep();
    impl->dispatcher.beginStep(impl->stepIndex);
    impl->world.getDispatchInfo().m_timeStep = dt;
    impl->world.performDiscreteCollisionDetection();
    for (uint32_t index : impl->pieces)
        if (Piece& piece = impl->slots[index].piece; !piece.asleep) impl->movePiece(piece, dt);
    ++impl->stepIndex;
    impl->collectContacts(out);
}

} // namespace hr

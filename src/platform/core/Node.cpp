/*
 * Keeps one node of the scene tree: its links to parent and children, its local pose, its active
 * state and its components. Setters change only local values and mark the subtree's world matrices
 * dirty; a matrix is rebuilt from the parent chain when it is next read. This relies on a dirty
 * node having only dirty descendants, which lets marking stop early. Changes to attachment,
 * activity and component registration are passed on to the owning scene.
 */
#include "platform/core/Node.hpp"

#include "platform/core/Scene.hpp"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtx/matrix_decompose.hpp>

namespace hr {

Node::Node(Scene& scene, std::uint32_t slot, std::uint32_t generation)
    : owner(&scene), slot(slot), gen(generation) {
    // Most nodes carry a few components: room for them now lets a recycled node take any such copy.
    components.reserve(kComponentRoom);
}

Node::~Node() = default;

// Resets the node for reuse under a new slot and generation. Clearing the vectors keeps their
// storage, so the room reserved by the constructor survives.
void Node::recycle(std::uint32_t newSlot, std::uint32_t generation) {
    slot = newSlot;
    gen = generation;
    nodeName.clear();
    nodeTag.clear();
    nodeLayer = 0;
    selfActive = true;
    hierarchyActive = false;
    pendingRemoval = false;
    isPersistent = false;
    prototype = false;
    attached = false;
    moveQueued = false;
    moveWatchers = 0;
    sleepers = 0;
    parentNode = nullptr;
    childNodes.clear();
    components.clear();
    forgetLookups();
    nextLookup = 0;
    position = glm::vec3(0.0f);
    rotation = glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
    scale = glm::vec3(1.0f);
    world = glm::mat4(1.0f);
    worldDirty = true;
    cachedWorldRotation = glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
    worldRotationValid = false;
    worldCounter = 0;
}

BlockPool& Node::componentPool() const {
    return owner->componentPool();
}

NodeRef Node::ref() const {
    return NodeRef(owner, slot, gen);
}

// Off the live scene only the flag changes; setParent() refreshes the active state once the node
// is attached. A root counts as having an active parent.
void Node::setActive(bool value) {
    if (selfActive == value) return;
    selfActive = value;
    if (!attached) return;
    owner->refreshActive(*this, parentNode ? parentNode->hierarchyActive : true);
}

// Follows one child index per level, so {1, 0} is the first child of the second child. An empty
// path gives this node.
Node* Node::childAt(std::initializer_list<std::size_t> path) const {
    const Node* current = this;
    for (std::size_t index : path) {
        current = current->child(index);
        if (!current) return nullptr;
    }
    return const_cast<Node*>(current);
}

Node* Node::findChild(std::string_view childName) const {
    for (Node* c : childNodes)
        if (c->nodeName == childName) return c;
    return nullptr;
}

// Depth first, starting with this node: a match deep under the first child wins over the second
// child itself.
Node* Node::findInSubtree(std::string_view nodeNameToFind) {
    if (nodeName == nodeNameToFind) return this;
    for (Node* c : childNodes)
        if (Node* found = c->findInSubtree(nodeNameToFind)) return found;
    return nullptr;
}

void Node::setParent(Node* newParent, bool keepWorld) {
    if (newParent == parentNode) return;
    // A node cannot become its own descendant.
    for (Node* p = newParent; p; p = p->parentNode)
        if (p == this) return;
    // Read before the links change, because all three are computed through the current parent
    // chain.
    const glm::vec3 worldPos = worldPosition();
    const glm::quat worldRot = worldRotation();
    const glm::vec3 worldScale = lossyScale();

    owner->detachFromParent(*this);
    parentNode = newParent;
    if (newParent) {
        newParent->childNodes.push_back(this);
    } else if (attached) {
        owner->rootNodes.push_back(this);
        ++owner->rootsChanged;
    }
    if (keepWorld) {
        if (newParent) {
            const glm::mat4 inverseParent = glm::inverse(newParent->worldMatrix());
            position = glm::vec3(inverseParent * glm::vec4(worldPos, 1.0f));
            rotation = glm::normalize(glm::inverse(newParent->worldRotation()) * worldRot);
            const glm::vec3 parentScale = newParent->lossyScale();
            // World scale 3 under a parent scale of 2 gives a local 1.5. A zero parent axis can't
            // be divided by, so that axis takes the world value.
            scale = glm::vec3(parentScale.x != 0.0f ? worldScale.x / parentScale.x : worldScale.x,
                              parentScale.y != 0.0f ? worldScale.y / parentScale.y : worldScale.y,
                              parentScale.z != 0.0f ? worldScale.z / parentScale.z : worldScale.z);
        } else {
            position = worldPos;
            rotation = worldRot;
            scale = worldScale;
        }
    }
    // The pose was written without the setters, and a new parent moves the node even when its
    // local pose stays, so the mark is needed in both cases.
    markWorldDirty();
    // Without a new parent the node keeps its attached state. Entering the scene attaches before
    // activating; leaving runs in the reverse order.
    const bool nowAttached = newParent ? newParent->attached : attached;
    if (nowAttached && !prototype) {
        owner->setAttached(*this, true);
        owner->refreshActive(*this, newParent ? newParent->hierarchyActive : true);
    } else if (!nowAttached && attached) {
        // Moved under a staged or template tree: it leaves the live scene.
        owner->refreshActive(*this, false);
        owner->setAttached(*this, false);
    }
}

void Node::setLocalPosition(const glm::vec3& value) {
    if (value == position) return; // an unchanged value leaves the subtree's cached matrices valid
    position = value;
    markWorldDirty();
}
void Node::setLocalRotation(const glm::quat& value) {
    if (value == rotation) return; // an unchanged value leaves the subtree's cached matrices valid
    rotation = value;
    markWorldDirty();
}
void Node::setLocalScale(const glm::vec3& value) {
    if (value == scale) return; // an unchanged value leaves the subtree's cached matrices valid
    scale = value;
    markWorldDirty();
}

void Node::setLocalEulerAngles(const glm::vec3& degrees) {
    const glm::vec3 r = glm::radians(degrees);
    const glm::quat qx = glm::angleAxis(r.x, glm::vec3(1, 0, 0));
    const glm::quat qy = glm::angleAxis(r.y, glm::vec3(0, 1, 0));
    const glm::quat qz = glm::angleAxis(r.z, glm::vec3(0, 0, 1));
    // Turns about Z first, then X, then Y. With (90, 90, 0), forward goes from +Z to -Y and the Y
    // turn leaves it there.
    setLocalRotation(qy * qx * qz);
}

// Multiplying on the right turns about the node's own axis, which must have unit length.
// Normalizing stops rounding errors from building up over many calls.
void Node::rotateLocal(const glm::vec3& axis, float degrees) {
    setLocalRotation(glm::normalize(rotation * glm::angleAxis(glm::radians(degrees), axis)));
}

void Node::markWorldDirty() {
    if (worldDirty) return; // children are dirty already
    worldDirty = true;
    worldRotationValid = false;
    owner->noteMove(slot);
    // What sleeps until it could be seen was judged by where it stood.
    if (sleepers > 0) owner->wakeSleepersOn(*this);
    // Queued once however often it moves while the flag is set. The queue holds a ref with the
    // generation, since a node can be recycled for another use.
    if (moveWatchers > 0 && !moveQueued) {
        moveQueued = true;
        owner->movedNodes.push_back(ref());
    }
    for (Node* c : childNodes)
        c->markWorldDirty();
}

void Node::refreshWorld() const {
    // Rotation columns times scale, position last: one matrix product per node (with its parent's).
    const glm::mat3 r = glm::mat3_cast(rotation);
    glm::mat4 local(1.0f);
    local[0] = glm::vec4(r[0] * scale.x, 0.0f);
    local[1] = glm::vec4(r[1] * scale.y, 0.0f);
    local[2] = glm::vec4(r[2] * scale.z, 0.0f);
    local[3] = glm::vec4(position, 1.0f);
    world = parentNode ? parentNode->worldMatrix() * local : local;
    worldDirty = false;
    // Counts rebuilds, not moves: several setter calls before one read add one.
    ++worldCounter;
}

glm::vec3 Node::worldPosition() const {
    return glm::vec3(worldMatrix()[3]);
}

// Multiplies the rotations up the chain instead of taking them from the matrix, where scale is
// mixed in.
glm::quat Node::worldRotation() const {
    if (worldRotationValid) return cachedWorldRotation;
    // Cleans the chain first, so that any later change above marks this node again.
    worldMatrix();
    glm::quat r = rotation;
    for (const Node* p = parentNode; p; p = p->parentNode)
        r = p->rotation * r;
    cachedWorldRotation = glm::normalize(r);
    worldRotationValid = true;
    return cachedWorldRotation;
}

// Multiplies scales axis by axis and ignores rotation, so it is only approximate when a turned
// node sits under an unevenly scaled parent.
glm::vec3 Node::lossyScale() const {
    glm::vec3 s = scale;
    for (const Node* p = parentNode; p; p = p->parentNode)
        s *= p->scale;
    return s;
}

void Node::setWorldPosition(const glm::vec3& value) {
    if (parentNode) {
        const glm::mat4 inverseParent = glm::inverse(parentNode->worldMatrix());
        // The 1 in w makes the parent's position count: under a parent at x = 10 with scale 2,
        // world x = 14 becomes local 2.
        setLocalPosition(glm::vec3(inverseParent * glm::vec4(value, 1.0f)));
    } else {
        setLocalPosition(value);
    }
}

void Node::setWorldRotation(const glm::quat& value) {
    if (parentNode)
        setLocalRotation(glm::normalize(glm::inverse(parentNode->worldRotation()) * value));
    else
        setLocalRotation(value);
}

glm::vec3 Node::right() const {
    return glm::normalize(worldRotation() * glm::vec3(1, 0, 0));
}
glm::vec3 Node::up() const {
    return glm::normalize(worldRotation() * glm::vec3(0, 1, 0));
}
glm::vec3 Node::forward() const {
    return glm::normalize(worldRotation() * glm::vec3(0, 0, 1));
}

// Takes ownership; the component must not be null. It is in the list before the scene registers
// it, and is enabled here only if the node is active in the hierarchy.
void Node::attachComponent(std::unique_ptr<Component> component) {
    Component& c = *component;
    components.push_back(std::move(component));
    forgetLookups(); // a type asked for before may be this one now
    owner->registerComponent(c, *this);
    if (hierarchyActive) owner->enableComponent(c);
}

} // namespace hr

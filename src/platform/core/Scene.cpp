#include "platform/core/Scene.hpp"

#include "platform/core/Engine.hpp"
#include "platform/core/Log.hpp"
#include "platform/core/ProfileScope.hpp"

#include <algorithm>
#include <cstddef>

namespace hr {

namespace {
// Marks a component that is on no update list (it does not override update()).
constexpr std::uint32_t kNotListed = 0xffffffffu;
} // namespace

Scene::Scene(Engine& engine) : owner(engine) {
    nodeSlots.reserve(256);
    componentSlots.reserve(512);
    updateList.reserve(512);
    updateOrders.reserve(512);
    startList.reserve(256);
    startScratch.reserve(256);
    movedNodes.reserve(256);
    removalQueue.reserve(64);
    delayedRemovals.reserve(64);
}

// Trees still staged are found by the last loop as parentless nodes on neither list. freeTree
// calls into the engine's tasks, so those must outlive the scene.
Scene::~Scene() {
    // Tear down without hooks: the process (or test) is ending, nothing may run any more.
    while (!rootNodes.empty())
        freeTree(*rootNodes.back(), false);
    while (!prototypes.empty())
        freeTree(*prototypes.back(), false);
    for (auto& slot : nodeSlots)
        if (slot.node && !slot.node->parentNode) freeTree(*slot.node, false);
}

Node& Scene::allocateNode(std::string_view name) {
    std::uint32_t index;
    if (!freeNodeSlots.empty()) {
        index = freeNodeSlots.back();
        freeNodeSlots.pop_back();
    } else {
        index = static_cast<std::uint32_t>(nodeSlots.size());
        nodeSlots.emplace_back();
        // No more nodes can be freed at once than there are slots: freeing then never grows this list.
        if (freeNodeSlots.capacity() < nodeSlots.capacity()) freeNodeSlots.reserve(nodeSlots.capacity());
    }
    NodeSlot& slot = nodeSlots[index];
    if (!spareNodes.empty()) {
        slot.node = std::move(spareNodes.back());
        spareNodes.pop_back();
        slot.node->recycle(index, slot.generation);
    } else {
        slot.node.reset(new Node(*this, index, slot.generation));
    }
    slot.node->nodeName.assign(name);
    ++liveNodes;
    // Room for every node made to be freed at once: freeing then never grows the spare list.
    if (spareNodes.capacity() < spareNodes.size() + liveNodes)
        spareNodes.reserve(std::max<std::size_t>(2 * spareNodes.capacity(), spareNodes.size() + liveNodes));
    return *slot.node;
}

void Scene::keepRoomForCopies() {
    struct Shape {
        static std::size_t collect(const Node& n, std::vector<std::size_t>& blocks) {
            for (const auto& comp : n.components)
                blocks.push_back(BlockPool::taggedBytes(dynamic_cast<const void*>(comp.get())));
            std::size_t nodes = 1;
            for (const Node* c : n.childNodes)
                nodes += collect(*c, blocks);
            return nodes;
        }
    };
    componentBlocks.forgetKeep();
    spareNodesWanted = 0;
    std::size_t componentsWanted = 0;
    for (const Node* p : prototypes) {
        roomScratch.clear();
        const std::size_t nodes = Shape::collect(*p, roomScratch);
        spareNodesWanted = std::max(spareNodesWanted, kRoomCopies * nodes);
        const std::size_t blocks = roomScratch.size();
        componentsWanted = std::max(componentsWanted, kRoomCopies * blocks);
        for (std::size_t copy = 1; copy < kRoomCopies; ++copy)
            roomScratch.insert(roomScratch.end(), roomScratch.begin(), roomScratch.begin() + blocks);
        componentBlocks.keepFree(roomScratch);
    }
    roomScratch.clear();
    // What the last scene left beyond the room goes back to the heap, for whatever the new one needs.
    componentBlocks.trimToKept();
    while (spareNodes.size() > spareNodesWanted)
        spareNodes.pop_back();
    refillRoom(static_cast<std::size_t>(-1));
    // The slot tables and the frame's lists take the copies too without growing.
    const auto reserveFor = [](auto& list, std::size_t used, std::size_t more) {
        if (list.capacity() < used + more) list.reserve(used + more);
    };
    const std::size_t componentsUsed = componentSlots.size() - freeComponentSlots.size();
    reserveFor(rootNodes, rootNodes.size(), kRoomCopies);
    reserveFor(nodeSlots, liveNodes, spareNodesWanted);
    reserveFor(freeNodeSlots, 0, nodeSlots.capacity());
    reserveFor(componentSlots, componentsUsed, componentsWanted);
    reserveFor(freeComponentSlots, 0, componentSlots.capacity());
    reserveFor(updateList, updateList.size(), componentsWanted);
    reserveFor(updateOrders, updateOrders.size(), componentsWanted);
    reserveFor(startList, startList.size(), componentsWanted);
    reserveFor(startScratch, 0, startList.capacity());
    reserveFor(clonePairs, 0, spareNodesWanted);
}

std::size_t Scene::refillRoom(std::size_t atMost) {
    treesMade = 0;
    std::size_t made = 0;
    if (spareNodes.size() < spareNodesWanted) {
        if (spareNodes.capacity() < spareNodesWanted + liveNodes)
            spareNodes.reserve(spareNodesWanted + liveNodes);
        for (; spareNodes.size() < spareNodesWanted && made < atMost; ++made)
            spareNodes.push_back(std::unique_ptr<Node>(new Node(*this, 0, 0)));
    }
    return componentBlocks.refill(atMost - made) +
           (spareNodesWanted - std::min(spareNodesWanted, spareNodes.size()));
}

Node& Scene::createNode(std::string name, Node* parent) {
    ++treesMade;
    Node& node = allocateNode({});
    node.nodeName = std::move(name);
    if (parent) {
        node.parentNode = parent;
        parent->childNodes.push_back(&node);
        node.attached = parent->attached;
        node.prototype = parent->prototype;
        if (node.attached) refreshActive(node, parent->hierarchyActive);
    } else {
        rootNodes.push_back(&node);
        ++rootsChanged;
        node.attached = true;
        refreshActive(node, true);
    }
    return node;
}

Node& Scene::createStaged(std::string name) {
    ++treesMade;
    Node& node = allocateNode({});
    node.nodeName = std::move(name);
    return node;
}

void Scene::setAttached(Node& node, bool value) {
    node.attached = value;
    for (Node* c : node.childNodes)
        setAttached(*c, value);
}

void Scene::attachStaged(Node& root, Node* parent) {
    if (root.attached) return;
    detachFromParent(root);
    root.parentNode = parent;
    if (parent) {
        parent->childNodes.push_back(&root);
    } else {
        rootNodes.push_back(&root);
        ++rootsChanged;
    }
    root.markWorldDirty();
    // Before refreshActive, which reads the flag. Under a parent that is itself staged, the tree
    // stays unattached and no hook runs yet.
    setAttached(root, parent ? parent->attached : true);
    if (root.attached) refreshActive(root, parent ? parent->hierarchyActive : true);
}

void Scene::discardStaged(Node& root) {
    freeTree(root, false);
}

void Scene::makePrototype(Node& root) {
    // Prototypes never run, so their components leave the frame's update list for good.
    struct Mark {
        static void run(Scene& scene, Node& n) {
            n.prototype = true;
            for (auto& comp : n.components)
                scene.unlist(*comp);
            for (Node* c : n.childNodes)
                run(scene, *c);
        }
    };
    Mark::run(*this, root);
    if (!root.parentNode && std::find(prototypes.begin(), prototypes.end(), &root) == prototypes.end())
        prototypes.push_back(&root);
}

void Scene::registerComponent(Component& component, Node& node) {
    std::uint32_t index;
    if (!freeComponentSlots.empty()) {
        index = freeComponentSlots.back();
        freeComponentSlots.pop_back();
    } else {
        index = static_cast<std::uint32_t>(componentSlots.size());
        componentSlots.emplace_back();
        if (freeComponentSlots.capacity() < componentSlots.capacity())
            freeComponentSlots.reserve(componentSlots.capacity());
    }
    ComponentSlot& slot = componentSlots[index];
    slot.component = &component;
    component.owner = &node;
    component.slot = index;
    component.gen = slot.generation;
    // It goes on the update list when it is first enabled: what sleeps (staged, in a switched-off
    // subtree) costs the frame nothing.
    component.updateIndex = kNotListed;
    component.updateOrder = nextUpdateOrder++;
    ++rootsChanged;
}

// Works out the effective state and, on a change, runs the hooks: the node's own components first,
// then the children. With no change the walk ends early, because children depend on their
// ancestors only through this state.
void Scene::refreshActive(Node& node, bool parentActive) {
    const bool now =
        node.attached && !node.prototype && parentActive && node.selfActive && !node.pendingRemoval;
    if (now == node.hierarchyActive) return;
    node.hierarchyActive = now;
    if (now) {
        for (std::size_t i = 0; i < node.components.size(); ++i) {
            // A hook may switch its own node off or remove it; the rest of the node then stays asleep.
            if (!node.hierarchyActive || node.pendingRemoval) return;
            enableComponent(*node.components[i]);
        }
        if (!node.hierarchyActive || node.pendingRemoval) return;
    } else {
        for (std::size_t i = 0; i < node.components.size(); ++i)
            disableComponent(*node.components[i]);
    }
    // Index loop: hooks may add or move children while we walk; a revisit is harmless.
    for (std::size_t i = 0; i < node.childNodes.size(); ++i)
        refreshActive(*node.childNodes[i], node.hierarchyActive);
}

void Scene::enableComponent(Component& component) {
    if (component.isEnabled) return;
    Node& node = *component.owner;
    if (!component.hasAwoken) {
        component.hasAwoken = true;
        component.awake();
        if (!node.hierarchyActive || node.pendingRemoval) return;
    }
    component.isEnabled = true;
    listForUpdates(component);
    component.onEnable();
    if (!component.hasStarted && !component.pendingStart) {
        component.pendingStart = true;
        component.startIndex = static_cast<std::uint32_t>(startList.size());
        startList.push_back(&component);
    }
}

void Scene::listForUpdates(Component& component) {
    if (component.updateIndex != kNotListed || component.noUpdate || component.asleep) return;
    // Newly made components go last; one enabled again goes back where its registration put it, so the
    // update order never depends on what was switched off meanwhile.
    std::size_t at = updateList.size();
    if (!updateOrders.empty() && updateOrders.back() > component.updateOrder)
        at = static_cast<std::size_t>(
            std::lower_bound(updateOrders.begin(), updateOrders.end(), component.updateOrder) -
            updateOrders.begin());
    updateList.insert(updateList.begin() + static_cast<std::ptrdiff_t>(at), &component);
    updateOrders.insert(updateOrders.begin() + static_cast<std::ptrdiff_t>(at), component.updateOrder);
    for (std::size_t i = at; i < updateList.size(); ++i)
        if (Component* c = updateList[i]) c->updateIndex = static_cast<std::uint32_t>(i);
    // Inserted before the entry being updated: the walk goes on from that same entry.
    if (updateCursor != kNotWalking && at <= updateCursor) ++updateCursor;
}

void Scene::unlist(Component& component) {
    if (component.updateIndex == kNotListed) return;
    // Its entry goes at the next flush: the frame's walk may be on it now.
    updateList[component.updateIndex] = nullptr;
    component.updateIndex = kNotListed;
    updateListDirty = true;
}

void Scene::sleep(Component& component) {
    component.asleep = true;
    ++component.owner->sleepers;
    unlist(component);
}

void Scene::wake(Component& component) {
    component.asleep = false;
    --component.owner->sleepers;
    if (component.isEnabled) listForUpdates(component);
}

void Scene::wakeSleepersOn(Node& node) {
    for (std::size_t i = 0; i < node.components.size() && node.sleepers > 0; ++i)
        if (Component& c = *node.components[i]; c.asleep) wake(c);
}

void Scene::disableComponent(Component& component) {
    if (!component.isEnabled) return;
    component.isEnabled = false;
    updateListDirty = true; // off the update list at the next flush
    component.onDisable();
    owner.tasks().stopOwnedBy(component);
}

void Scene::detachFromParent(Node& node) {
    // From the back: trees are freed newest first, so the node is found (and erased) at the end and a whole
    // scene comes apart in linear time.
    auto eraseFrom = [&node](std::vector<Node*>& list) {
        const auto it = std::find(list.rbegin(), list.rend(), &node);
        if (it == list.rend()) return false;
        // A reverse iterator's base is one place further on: for the last of four nodes,
        // next(it).base() points at index 3.
        list.erase(std::next(it).base());
        return true;
    };
    if (node.parentNode) {
        eraseFrom(node.parentNode->childNodes);
        node.parentNode = nullptr;
    } else if (node.attached && eraseFrom(rootNodes)) {
        // Only a live parentless node is a root: a staged tree being attached is on no list at all.
        ++rootsChanged;
    } else if (node.prototype) {
        eraseFrom(prototypes);
    }
}

void Scene::freeTree(Node& node, bool runHooks) {
    if (runHooks && node.hierarchyActive) {
        node.selfActive = false;
        refreshActive(node, false);
    }
    detachFromParent(node);
    struct Free {
        static void run(Scene& scene, Node& n) {
            for (Node* c : n.childNodes) {
                c->parentNode = nullptr;
                run(scene, *c);
            }
            n.childNodes.clear();
            for (auto& comp : n.components) {
                Component& c = *comp;
                ComponentSlot& slot = scene.componentSlots[c.slot];
                slot.component = nullptr;
                ++slot.generation;
                scene.freeComponentSlots.push_back(c.slot);
                scene.unlist(c);
                scene.updateListDirty = true;
                // By index: a whole scene freed before its first frame would otherwise search per component.
                if (c.pendingStart && c.startIndex < scene.startList.size() &&
                    scene.startList[c.startIndex] == &c)
                    scene.startList[c.startIndex] = nullptr;
            }
            // Tasks owned by these components must not outlive them, even when no hook ran.
            for (auto& comp : n.components)
                scene.owner.tasks().stopOwnedBy(*comp);
            n.components.clear();
            n.forgetLookups();
            NodeSlot& slot = scene.nodeSlots[n.slot];
            ++slot.generation;
            scene.freeNodeSlots.push_back(n.slot);
            --scene.liveNodes;
            scene.spareNodes.push_back(std::move(slot.node));
        }
    };
    Free::run(*this, node);
}

// Only marks and queues; the node is freed in flushRemovals. A second call changes nothing, and
// the mark keeps refreshActive from turning the node on again.
void Scene::destroy(Node& node) {
    if (node.pendingRemoval) return;
    node.pendingRemoval = true;
    removalQueue.push_back(node.ref());
}

void Scene::destroy(Node& node, double seconds) {
    if (seconds <= 0.0) {
        destroy(node);
        return;
    }
    // Called at game time 5 with 2 seconds, this is due at 7. A handle is kept because the node
    // may be gone before then.
    delayedRemovals.push_back({node.ref(), owner.time().gameTime() + seconds});
}

void Scene::watchMoves(Node& node, bool watch) {
    if (watch)
        ++node.moveWatchers;
    else if (node.moveWatchers > 0)
        --node.moveWatchers;
}

// Hands over the queue and clears moveQueued so that its nodes can be listed again. Entries may
// refer to nodes removed since, so the caller must test each handle.
void Scene::takeMovedNodes(std::vector<NodeRef>& out) {
    out.clear();
    out.swap(movedNodes);
    for (const NodeRef& ref : out)
        if (Node* n = ref.get()) n->moveQueued = false;
}

// The flag goes on the root because unloadNonPersistent tests roots alone: marking a grandchild
// keeps the whole tree.
void Scene::markPersistent(Node& node) {
    Node* root = &node;
    while (root->parentNode)
        root = root->parentNode;
    root->isPersistent = true;
}

void Scene::forgetPersistent() {
    for (Node* root : rootNodes)
        root->isPersistent = false;
}

namespace {
// Depth first in child order. An inactive node hides its whole subtree; one with removal pending
// is still found until it is switched off.
template <class Pred> Node* findActive(const std::vector<Node*>& nodes, const Pred& pred) {
    for (Node* n : nodes) {
        if (!n->activeInHierarchy()) continue;
        if (pred(*n)) return n;
        if (Node* found = findActive(n->children(), pred)) return found;
    }
    return nullptr;
}
} // namespace

Node* Scene::findWithTag(std::string_view tag) const {
    return findActive(rootNodes, [tag](const Node& n) { return n.tag() == tag; });
}

Node* Scene::findByName(std::string_view name) const {
    return findActive(rootNodes, [name](const Node& n) { return n.name() == name; });
}

// Hooks of a freed root may shrink the list, hence the second check of the index. Prototypes not
// listed in keep go without hooks. Removals queued for surviving nodes stay queued.
void Scene::unloadNonPersistent(const std::vector<Node*>& keep) {
    for (std::size_t i = rootNodes.size(); i-- > 0;) {
        if (i >= rootNodes.size()) continue;
        Node* root = rootNodes[i];
        if (!root->isPersistent) freeTree(*root, true);
    }
    for (std::size_t i = prototypes.size(); i-- > 0;) {
        if (i >= prototypes.size()) continue;
        Node* p = prototypes[i];
        if (std::find(keep.begin(), keep.end(), p) == keep.end()) freeTree(*p, false);
    }
    std::erase_if(removalQueue, [](const NodeRef& r) { return !r; });
    std::erase_if(delayedRemovals, [](const DelayedRemoval& d) { return !d.node; });
}

void Scene::runPendingStarts() {
    const ProfileScope mark(owner.profiler(), "start");
    startScratch.clear();
    startScratch.swap(startList);
    for (Component* c : startScratch) {
        if (!c || c->hasStarted) continue;
        if (!c->isEnabled) {
            c->startIndex = static_cast<std::uint32_t>(startList.size());
            startList.push_back(c); // starts in the first frame in which it is active
            continue;
        }
        c->pendingStart = false;
        c->hasStarted = true;
        c->start();
    }
    startScratch.clear();
}

void Scene::runUpdates() {
    const ProfileScope mark(owner.profiler(), "update");
    // Index loop: components added during the walk are appended and wait for their start; one enabled
    // again during the walk is inserted at its place and moves the cursor along if that is behind it.
    Profiler* const typeMarks = owner.profiler().ifOn(); // looked at once: it cannot change in the walk
    for (updateCursor = 0; updateCursor < updateList.size(); ++updateCursor) {
        Component* c = updateList[updateCursor];
        if (c && c->isEnabled && c->hasStarted) {
            const ProfileScope typeMark(typeMarks, c->typeName());
            c->update();
            // The base no-op: it need not be called again (the list drops it at the next removal flush).
            if (c->noUpdate) unlist(*c);
        }
    }
    updateCursor = kNotWalking;
}

void Scene::flushRemovals(double gameTime) {
    const ProfileScope mark(owner.profiler(), "removals");
    if (!delayedRemovals.empty()) {
        constexpr double kTolerance = 1e-7; // far below a frame: a 1 s delay lands on its frame every run
        for (std::size_t i = 0; i < delayedRemovals.size(); ++i) {
            const DelayedRemoval& d = delayedRemovals[i];
            if (d.when <= gameTime + kTolerance)
                if (Node* n = d.node.get()) destroy(*n);
        }
        std::erase_if(delayedRemovals, [gameTime](const DelayedRemoval& d) {
            return !d.node || d.when <= gameTime + kTolerance;
        });
    }
    while (!removalQueue.empty()) {
        std::vector<NodeRef> batch;
        batch.swap(removalQueue);
        for (const NodeRef& ref : batch)
            if (Node* n = ref.get()) freeTree(*n, true);
        if (removalQueue.empty()) {
            batch.clear();
            removalQueue.swap(batch); // keep the capacity for the next frame
        }
    }
    if (updateListDirty) {
        // Removed entries go, and so do the switched-off ones: they come back when enabled again.
        std::size_t kept = 0;
        for (std::size_t i = 0; i < updateList.size(); ++i) {
            Component* c = updateList[i];
            if (!c) continue;
            if (!c->isEnabled) {
                c->updateIndex = kNotListed;
                continue;
            }
            c->updateIndex = static_cast<std::uint32_t>(kept);
            updateList[kept] = c;
            updateOrders[kept] = updateOrders[i];
            ++kept;
        }
        updateList.resize(kept);
        updateOrders.resize(kept);
        updateListDirty = false;
    }
    // A little per tree made: a frame that copied a large template does not pay for its room again at once.
    if (treesMade > 0) refillRoom(kRefillPerCopy * treesMade);
}

Node& Scene::cloneStaged(const Node& source) {
    // The scene's own list, taken for this copy and handed back with its room: copying allocates no list.
    std::vector<std::pair<const Node*, Node*>> pairs;
    pairs.swap(clonePairs);
    pairs.clear();
    ++treesMade;
    Node& copy = allocateNode(source.nodeName);
    copyTree(source, copy, pairs);
    if (remapHook) {
        std::sort(pairs.begin(), pairs.end());
        const std::function<NodeRef(const NodeRef&)> map = [&pairs](const NodeRef& ref) -> NodeRef {
            const Node* original = ref.get();
            if (!original) return ref;
            const auto it = std::lower_bound(pairs.begin(), pairs.end(),
                                             std::make_pair(original, static_cast<Node*>(nullptr)));
            if (it != pairs.end() && it->first == original) return it->second->ref();
            return ref;
        };
        for (const auto& [original, made] : pairs)
            for (auto& comp : made->components)
                remapHook(*comp, map);
    }
    pairs.clear();
    clonePairs.swap(pairs);
    return copy;
}

void Scene::copyTree(const Node& source, Node& target, std::vector<std::pair<const Node*, Node*>>& pairs) {
    pairs.emplace_back(&source, &target);
    target.nodeTag = source.nodeTag;
    target.nodeLayer = source.nodeLayer;
    target.selfActive = source.selfActive;
    target.position = source.position;
    target.rotation = source.rotation;
    target.scale = source.scale;
    target.worldDirty = true;
    target.components.reserve(source.components.size());
    target.childNodes.reserve(source.childNodes.size());
    for (const auto& comp : source.components) {
        std::unique_ptr<Component> made = cloneHook ? cloneHook(*comp, componentBlocks) : nullptr;
        if (!made) {
            logWarning("cannot copy a component of type " + quotedText(comp->typeName()) +
                       " (not registered); the copy of " + quotedText(source.nodeName) + " goes without it");
            continue;
        }
        made->registeredName = comp->registeredName;
        Component& c = *made;
        target.components.push_back(std::move(made));
        registerComponent(c, target);
    }
    for (const Node* child : source.childNodes) {
        Node& childCopy = allocateNode(child->nodeName);
        childCopy.parentNode = &target;
        target.childNodes.push_back(&childCopy);
        copyTree(*child, childCopy, pairs);
    }
}

Node* Scene::spawn(const NodeRef& templ, const glm::vec3& position, const glm::quat& rotation, Node* parent) {
    const Node* source = templ.get();
    if (!source) return nullptr;
    Node& copy = cloneStaged(*source);
    if (parent) {
        // World position and rotation as given; the local scale stays the template's.
        const glm::mat4 inverseParent = glm::inverse(parent->worldMatrix());
        // World (14, 0, 0) under an unrotated parent at (10, 0, 0) with scale 2 becomes local (2,
        // 0, 0).
        copy.position = glm::vec3(inverseParent * glm::vec4(position, 1.0f));
        copy.rotation = glm::normalize(glm::inverse(parent->worldRotation()) * rotation);
    } else {
        copy.position = position;
        copy.rotation = rotation;
    }
    copy.worldDirty = true;
    // Attached only once placed, so awake and onEnable already see the final position.
    attachStaged(copy, parent);
    return &copy;
}

} // namespace hr

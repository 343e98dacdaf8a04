#pragma once

#include "platform/core/BlockPool.hpp"
#include "platform/core/Component.hpp"
#include "platform/core/Node.hpp"
#include "platform/core/NodeRef.hpp"
#include "platform/core/Ref.hpp"
#include "platform/core/TemplateRef.hpp"

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace hr {

class Engine;
class ComponentRegistry;

/// Owns every node and component of the running game: the live hierarchy (roots and their subtrees),
/// template prototypes (inactive trees that are only copied) and the slot tables behind NodeRef/Ref.
/// Removal is deferred: destroy() marks, the frame's flush removes. All calls on the main thread.
class Scene {
public:
    explicit Scene(Engine& engine);
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    Engine& engine() const { return owner; }

    /// A new node at the scene root, active and awake at once (it has no components yet).
    Node& createNode(std::string name, Node* parent = nullptr);
    /// A node outside the live scene for building a tree before it goes live (loading, templates).
    /// Nothing runs on it until attachStaged(); discardStaged() frees it at once without hooks.
    Node& createStaged(std::string name);
    /// Makes a staged tree live at the root (or below parent) and runs its awake/onEnable in tree order.
    void attachStaged(Node& root, Node* parent = nullptr);
    /// Frees a staged tree immediately (no hooks ran, so none run now).
    void discardStaged(Node& root);
    /// Turns a staged tree into a template prototype: it stays out of the live scene and is only copied.
    void makePrototype(Node& root);

    /// Copies a template (a prototype, or any node) with its components and children; references between
    /// nodes inside the copied tree point to the copy. The copy goes live at once (awake/onEnable run).
    Node* spawn(const NodeRef& templ, const glm::vec3& position, const glm::quat& rotation,
                Node* parent = nullptr);
    /// Deep copy as a staged tree (for loaders that apply overrides before going live).
    Node& cloneStaged(const Node& source);
    /// Spawns a copy of a template (see spawn above); nullptr when the template is empty.
    Node* spawn(const TemplateRef& templ, const glm::vec3& position, const glm::quat& rotation,
                Node* parent = nullptr) {
        return spawn(templ.prototype, position, rotation, parent);
    }

    /// Removes the node and its subtree at the end of the current frame.
    void destroy(Node& node);
    /// Removes the node after `seconds` of scaled game time (held while the time scale is 0).
    void destroy(Node& node, double seconds);
    /// Marks a root node (or the root above a node) to survive scene loads.
    void markPersistent(Node& node);
    /// Makes every persistent root ordinary again, so that the next unload removes it too (a restart from
    /// scratch).
    void forgetPersistent();

    /// First active live node with this tag, or nullptr.
    Node* findWithTag(std::string_view tag) const;
    /// First active live node with this name, or nullptr.
    Node* findByName(std::string_view name) const;
    const std::vector<Node*>& roots() const { return rootNodes; }
    /// Changes whenever a root is added or removed, or a component is added to any node: what is cached
    /// of the roots and their components is stale once it differs.
    std::uint64_t rootsVersion() const { return rootsChanged; }

    /// Nodes watched for moves (physics colliders) are listed once each time their world transform
    /// changes, so a physics step looks at what moved instead of at every collider. Watches are counted.
    void watchMoves(Node& node, bool watch);
    /// The watched nodes that moved since the last call (some may be gone), in the order they moved;
    /// the list is handed over and starts empty again.
    void takeMovedNodes(std::vector<NodeRef>& out);

    /// Every node whose world transform goes stale (it or a node above it moved) is noted by slot index in a
    /// ring of the last kMoveLog notes that any number of readers look through without emptying it: take
    /// moveMark() after reading every node you care about, and movesSince(mark, visit) calls visit(slot)
    /// for each note since then. False (and no calls) when notes since the mark have been written over:
    /// look at everything then. Allocation-free.
    std::uint64_t moveMark() const { return movesNoted; }
    template <class Visit> bool movesSince(std::uint64_t mark, Visit&& visit) const {
        if (mark > movesNoted || movesNoted - mark > kMoveLog) return false;
        for (std::uint64_t i = mark; i < movesNoted; ++i)
            visit(moveRing[static_cast<std::size_t>(i % kMoveLog)]);
        return true;
    }
    static constexpr std::size_t kMoveLog = 8192;

    /// Removes every live root that is not persistent, and every prototype except `keep`, right now.
    void unloadNonPersistent(const std::vector<Node*>& keep = {});

    // Frame phases, driven by Engine::frame.
    void runPendingStarts();
    void runUpdates();
    /// Delayed removals whose time has come, then every node marked for removal.
    void flushRemovals(double gameTime);

    // Slot tables behind the handles.
    Node* nodeAt(std::uint32_t slot, std::uint32_t generation) const {
        if (slot >= nodeSlots.size()) return nullptr;
        const NodeSlot& s = nodeSlots[slot];
        return s.generation == generation ? s.node.get() : nullptr;
    }
    Component* componentAt(std::uint32_t slot, std::uint32_t generation) const {
        if (slot >= componentSlots.size()) return nullptr;
        const ComponentSlot& s = componentSlots[slot];
        return s.generation == generation ? s.component : nullptr;
    }
    std::size_t liveNodeCount() const { return liveNodes; }

    /// Invoked for every node-reference field of a copied component so it can be remapped to the copy.
    /// The registry installs it; without one, references inside copies keep pointing at the original.
    using RemapHook = std::function<void(Component& copy, const std::function<NodeRef(const NodeRef&)>& map)>;
    void setRemapHook(RemapHook hook) { remapHook = std::move(hook); }
    /// Copies one component (registry-provided, by type); returns nullptr for unknown types.
    /// The copy is made in `pool`'s blocks (the scene's componentPool()).
    using CloneHook = std::function<std::unique_ptr<Component>(const Component&, BlockPool& pool)>;
    void setCloneHook(CloneHook hook) { cloneHook = std::move(hook); }

    /// Where the scene's copies (and the loader's components) live: a removed component's block waits there
    /// for the next one of its size, so a template copied again allocates no component.
    BlockPool& componentPool() { return componentBlocks; }
    /// Freed nodes kept for the next ones made: they keep the room of their names and lists.
    std::size_t spareNodeCount() const { return spareNodes.size(); }
    /// Keeps room for the first copies of any template too: as many spare nodes, and free component blocks
    /// of each size, as kRoomCopies copies of the largest template need. Allocates what is missing now, and
    /// gives back to the heap what was kept beyond that (the loader calls it once a scene is loaded); what
    /// copies take from that room later is made again a little at a time, at the end of the frame: at most
    /// kRefillPerCopy nodes and blocks for each tree the frame made.
    void keepRoomForCopies();
    static constexpr std::size_t kRefillPerCopy = 8;
    static constexpr std::size_t kRoomCopies = 2;

private:
    friend class Node;
    friend class Component; // its updates sleep and wake
    struct NodeSlot {
        std::unique_ptr<Node> node;
        std::uint32_t generation = 1;
    };
    struct ComponentSlot {
        Component* component = nullptr;
        std::uint32_t generation = 1;
    };
    struct DelayedRemoval {
        NodeRef node;
        double when;
    };

    Node& allocateNode(std::string_view name);
    void registerComponent(Component& component, Node& node);
    void refreshActive(Node& node, bool parentActive);
    void enableComponent(Component& component);
    void listForUpdates(Component& component);
    void unlist(Component& component);
    void sleep(Component& component);
    void wake(Component& component);
    void wakeSleepersOn(Node& node);
    void noteMove(std::uint32_t slot) { moveRing[static_cast<std::size_t>(movesNoted++ % kMoveLog)] = slot; }
    void disableComponent(Component& component);
    void detachFromParent(Node& node);
    void setAttached(Node& node, bool value);
    void freeTree(Node& node, bool runHooks);
    void copyTree(const Node& source, Node& target, std::vector<std::pair<const Node*, Node*>>& pairs);
    std::size_t refillRoom(std::size_t atMost);

    Engine& owner;
    // First in, so last out: every component made from it is gone before it goes.
    BlockPool componentBlocks;
    std::vector<NodeSlot> nodeSlots;
    std::vector<std::unique_ptr<Node>> spareNodes; // freed nodes, reused newest first
    std::vector<std::uint32_t> freeNodeSlots;
    std::vector<ComponentSlot> componentSlots;
    std::vector<std::uint32_t> freeComponentSlots;
    std::vector<Node*> rootNodes;
    std::uint64_t rootsChanged = 0;
    std::vector<NodeRef> movedNodes;
    std::vector<std::uint32_t> moveRing = std::vector<std::uint32_t>(kMoveLog); // the last notes of moves
    std::uint64_t movesNoted = 0;
    std::vector<Node*> prototypes;
    // Enabled components that update (and some disabled since the last flush), in registration order;
    // `updateOrders` holds each entry's order, also for entries removed until the flush compacts them.
    std::vector<Component*> updateList;
    std::vector<std::uint64_t> updateOrders;
    std::uint64_t nextUpdateOrder = 0;
    static constexpr std::size_t kNotWalking = static_cast<std::size_t>(-1);
    std::size_t updateCursor = kNotWalking; // the entry being updated while runUpdates walks the list
    std::vector<Component*> startList;
    std::vector<Component*> startScratch;
    std::vector<NodeRef> removalQueue;
    std::vector<DelayedRemoval> delayedRemovals;
    std::vector<Node*> removalScratch;
    std::vector<std::pair<const Node*, Node*>>
        clonePairs;                       // cloneStaged's original -> copy list, kept for its room
    std::vector<std::size_t> roomScratch; // keepRoomForCopies' block sizes of one template
    std::size_t spareNodesWanted = 0;     // see keepRoomForCopies
    std::size_t treesMade = 0;            // copies and created trees since the last refill
    bool updateListDirty = false;
    std::size_t liveNodes = 0;
    RemapHook remapHook;
    CloneHook cloneHook;
};

} // namespace hr

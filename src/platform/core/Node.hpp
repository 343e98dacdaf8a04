#pragma once

#include "platform/core/Component.hpp"
#include "platform/core/NodeRef.hpp"

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace hr {

class Scene;

/// A scene node: name, one tag, layer, own active flag, parent, ordered children, local placement,
/// a cached world transform and components. Owned by the Scene; hold NodeRef across frames.
/// Axes: right = +X, up = +Y, forward = +Z; rotations are quaternions, Euler angles in degrees.
class Node {
public:
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    ~Node();

    const std::string& name() const { return nodeName; }
    void setName(std::string value) { nodeName = std::move(value); }
    const std::string& tag() const { return nodeTag; }
    void setTag(std::string value) { nodeTag = std::move(value); }
    bool compareTag(std::string_view value) const { return nodeTag == value; }
    int layer() const { return nodeLayer; }
    void setLayer(int value) { nodeLayer = value; }

    /// The node's own flag; see activeInHierarchy for the effective state.
    bool activeSelf() const { return selfActive; }
    /// True when this node and all its ancestors are active (and it is part of the live scene).
    bool activeInHierarchy() const { return hierarchyActive; }
    /// Changes the own flag; runs onEnable/onDisable of the subtree synchronously.
    void setActive(bool value);
    /// Marked for removal at the end of the frame (still live until then).
    bool removalPending() const { return pendingRemoval; }
    bool persistent() const { return isPersistent; }
    /// True for template prototypes: never active, never updated, only copied.
    bool isPrototype() const { return prototype; }

    NodeRef ref() const;
    Scene& scene() const { return *owner; }
    Node* parent() const { return parentNode; }
    std::size_t childCount() const { return childNodes.size(); }
    /// Child by index, or nullptr when out of range.
    Node* child(std::size_t index) const { return index < childNodes.size() ? childNodes[index] : nullptr; }
    /// Child by path of indices, e.g. childAt({0, 0, 5}); nullptr when any step is missing.
    Node* childAt(std::initializer_list<std::size_t> path) const;
    /// First direct child with this name, or nullptr.
    Node* findChild(std::string_view childName) const;
    /// First node with this name in this subtree (depth first, self included), or nullptr.
    Node* findInSubtree(std::string_view nodeNameToFind);
    const std::vector<Node*>& children() const { return childNodes; }
    /// Re-parents (nullptr = scene root). keepWorld keeps the world placement (position, rotation,
    /// and scale as far as a non-uniform parent allows). Runs activation hooks if the effective state
    /// changes.
    void setParent(Node* newParent, bool keepWorld);

    // Local placement, relative to the parent.
    const glm::vec3& localPosition() const { return position; }
    const glm::quat& localRotation() const { return rotation; }
    const glm::vec3& localScale() const { return scale; }
    void setLocalPosition(const glm::vec3& value);
    void setLocalRotation(const glm::quat& value);
    void setLocalScale(const glm::vec3& value);
    /// Local rotation from Euler angles in degrees (applied Z, then X, then Y).
    void setLocalEulerAngles(const glm::vec3& degrees);
    /// Turns about the node's own local axis by `degrees` (rotation = rotation * angleAxis).
    void rotateLocal(const glm::vec3& axis, float degrees);

    // World placement.
    const glm::mat4& worldMatrix() const {
        if (worldDirty) refreshWorld(); // inline: a clean matrix is asked for thousands of times a frame
        return world;
    }
    glm::vec3 worldPosition() const;
    glm::quat worldRotation() const;
    /// Approximate world scale (product of scales along the chain; exact for aligned chains).
    glm::vec3 lossyScale() const;
    void setWorldPosition(const glm::vec3& value);
    void setWorldRotation(const glm::quat& value);
    glm::vec3 right() const;
    glm::vec3 up() const;
    glm::vec3 forward() const;
    /// Increases every time the world transform is recomputed after a change; lets followers skip work.
    std::uint32_t worldVersion() const {
        worldMatrix();
        return worldCounter;
    }

    /// First component of type T (exact or derived), or nullptr. The answer is remembered per node for the
    /// last few types asked (a node's components only change by being added), so asking every frame costs
    /// a short scan, not a dynamic_cast per component.
    template <class T> T* getComponent() const {
        const void* key = &componentKey<std::remove_cv_t<T>>;
        for (const Lookup& l : lookups)
            if (l.key == key) return static_cast<T*>(l.found);
        T* found = nullptr;
        for (const auto& c : components)
            if (auto* typed = dynamic_cast<T*>(c.get())) {
                found = typed;
                break;
            }
        remember(key, const_cast<std::remove_cv_t<T>*>(found));
        return found;
    }
    /// First component of type T in this node or its descendants (depth first), or nullptr.
    template <class T> T* getComponentInChildren() const {
        if (auto* c = getComponent<T>()) return c;
        for (Node* child : childNodes)
            if (auto* c = child->getComponentInChildren<T>()) return c;
        return nullptr;
    }
    /// Adds a component. On an active node it is awoken and enabled at once; start comes before its first
    /// update.
    template <class T, class... Args> T& addComponent(Args&&... args) {
        // In the scene's pool, like the components of copies: one added to each copy reuses memory too.
        std::unique_ptr<T> owned(new (componentPool()) T(std::forward<Args>(args)...));
        T& result = *owned;
        attachComponent(std::move(owned));
        return result;
    }
    void attachComponent(std::unique_ptr<Component> component);
    std::size_t componentCount() const { return components.size(); }
    Component* componentAt(std::size_t index) const {
        return index < components.size() ? components[index].get() : nullptr;
    }

private:
    friend class Scene;
    // One object per type, whose address names the type in the lookup cache.
    template <class T> static constexpr char componentKey = 0;
    struct Lookup {
        const void* key = nullptr;
        void* found = nullptr;
    };
    static constexpr std::size_t kLookups = 4;
    static constexpr std::size_t kComponentRoom = 4;

    Node(Scene& scene, std::uint32_t slot, std::uint32_t generation);
    /// Makes a freed node (no parent, children or components) new again under another slot, keeping the
    /// room of its name, tag and lists for the next tree copied into it.
    void recycle(std::uint32_t newSlot, std::uint32_t generation);
    void markWorldDirty();
    BlockPool& componentPool() const;
    void refreshWorld() const;
    void remember(const void* key, void* found) const {
        lookups[nextLookup] = {key, found};
        nextLookup = static_cast<std::uint8_t>((nextLookup + 1) % kLookups);
    }
    void forgetLookups() { lookups = {}; }

    Scene* owner;
    std::uint32_t slot;
    std::uint32_t gen;
    std::string nodeName;
    std::string nodeTag;
    int nodeLayer = 0;
    bool selfActive = true;
    bool hierarchyActive = false;
    bool pendingRemoval = false;
    bool isPersistent = false;
    bool prototype = false;
    bool attached = false;   // part of the live scene (a root or below one)
    bool moveQueued = false; // listed in the scene's moved nodes
    std::uint16_t moveWatchers = 0;
    std::uint16_t sleepers = 0; // its components whose updates sleep: a move of this node wakes them
    Node* parentNode = nullptr;
    std::vector<Node*> childNodes;
    std::vector<std::unique_ptr<Component>> components;
    mutable std::array<Lookup, kLookups> lookups{};
    mutable std::uint8_t nextLookup = 0;

    glm::vec3 position{0.0f};
    glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
    glm::vec3 scale{1.0f};
    mutable glm::mat4 world{1.0f};
    mutable bool worldDirty = true;
    // The world rotation, kept until the node or one above it changes. Only valid while the chain's
    // matrices are clean: a change anywhere above then reaches this node and clears it.
    mutable glm::quat cachedWorldRotation{1.0f, 0.0f, 0.0f, 0.0f};
    mutable bool worldRotationValid = false;
    mutable std::uint32_t worldCounter = 0;
};

} // namespace hr

#pragma once

#include <cassert>
#include <cstdint>

namespace hr {

class Node;
class Scene;

/// Weak handle to a scene node: a slot index plus the slot's generation. It tests false once the node
/// is removed (the slot's generation moves on), so it may be held across frames; a default handle is null.
class NodeRef {
public:
    NodeRef() = default;
    NodeRef(const Scene* scene, std::uint32_t slot, std::uint32_t generation)
        : owner(scene), slot(slot), gen(generation) {}

    /// The node, or nullptr once it has been removed. The pointer is a loan for the current call only.
    Node* get() const;
    /// The node; a null or removed handle is a programmer error (asserts in debug builds).
    Node* operator->() const {
        Node* node = get();
        assert(node && "dereferencing a null or removed node handle");
        return node;
    }
    /// The node; a null or removed handle is a programmer error (asserts in debug builds).
    Node& operator*() const { return *operator->(); }
    explicit operator bool() const { return get() != nullptr; }
    bool operator==(const NodeRef& other) const {
        return owner == other.owner && slot == other.slot && gen == other.gen;
    }
    /// Same handle as `other`, or both null/removed.
    bool sameAs(const NodeRef& other) const { return get() == other.get(); }
    std::uint32_t slotIndex() const { return slot; }
    std::uint32_t generation() const { return gen; }
    const Scene* scene() const { return owner; }

private:
    const Scene* owner = nullptr;
    std::uint32_t slot = 0;
    std::uint32_t gen = 0;
};

} // namespace hr

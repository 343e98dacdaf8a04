#pragma once

#include "platform/core/BlockPool.hpp"
#include "platform/core/NodeRef.hpp"
#include "platform/core/Ref.hpp"

#include <cstddef>
#include <cstdint>

namespace hr {

class Engine;
class Node;
class Scene;
class Time;

/// Base of every behaviour attached to a node. Components are owned by their node (and so by the
/// scene); everything else holds Ref<T>. Hooks run on the main thread in the order the engine states:
/// awake + onEnable when the node first becomes active in the hierarchy, onEnable / onDisable on every
/// later change, start once before the first update, update every frame while active.
class Component {
public:
    virtual ~Component() = default;
    Component& operator=(const Component&) = delete;

    /// A component made with `new T` lives on the heap; one made with `new (pool) T` lives in that pool's
    /// blocks (the scene's, for what it copies and loads), so copies of templates reuse the memory of
    /// removed ones. Deleting either kind gives the memory back where it came from.
    static void* operator new(std::size_t bytes) { return BlockPool::allocateTagged(nullptr, bytes); }
    static void* operator new(std::size_t bytes, BlockPool& pool) {
        return BlockPool::allocateTagged(&pool, bytes);
    }
    static void operator delete(void* block) noexcept { BlockPool::releaseTagged(block); }
    static void operator delete(void* block, BlockPool&) noexcept { BlockPool::releaseTagged(block); }

    /// Once, the first time the node is active in the hierarchy; immediately followed by onEnable.
    virtual void awake() {}
    /// Each time the node becomes active in the hierarchy (synchronously inside the call that changed it).
    virtual void onEnable() {}
    /// Each time the node stops being active in the hierarchy, and before removal if it was active.
    virtual void onDisable() {}
    /// Once, before the first update, in the first frame in which the node is active.
    virtual void start() {}
    /// Every frame while the node is active, after the physics step. (A component that does not override it
    /// is taken off the frame's list after its first call.)
    virtual void update() { noUpdate = true; }
    /// Physics step: a trigger volume and another collider started to overlap (both sides are told).
    virtual void onTriggerEnter(Node& other) { (void)other; }
    /// Physics step: the overlap goes on (every 0.02 s of scaled time).
    virtual void onTriggerStay(Node& other) { (void)other; }
    /// The app went to (true) or came back from (false) the background.
    virtual void onApplicationPause(bool paused) { (void)paused; }

    /// False only for a component made in code and not (yet) given to a node.
    bool attachedToNode() const { return owner != nullptr; }
    /// The node this component is attached to. Valid for the component's whole life.
    Node& node() const { return *owner; }
    Scene& scene() const;
    Engine& engine() const;
    const Time& time() const;
    /// A weak handle to this component.
    ComponentRef selfRef() const;
    bool started() const { return hasStarted; }
    /// Takes this component off the frame's update list until wakeUpdates(), its other hooks running as
    /// usual: for motion that waits until it can be seen, so that a thousand such things cost nothing a
    /// frame. Allocation-free.
    void sleepUpdates();
    /// Puts a sleeping component back on the update list at its place (nothing if it is not asleep); woken
    /// before the frame's updates, it updates in that frame.
    void wakeUpdates();
    bool sleeping() const { return asleep; }
    /// True between onEnable and onDisable.
    bool enabledInHierarchy() const { return isEnabled; }
    /// Registered type name ("" for types created in code without registration).
    const char* typeName() const { return registeredName; }

protected:
    Component() = default;
    /// Takes this component off the frame's update list for good (it has nothing more to do each frame).
    void stopUpdates() { noUpdate = true; }
    /// For motion that is only there to be seen: when no frames are drawn (a headless run), takes this
    /// component off the update list for good and returns true.
    bool stopUpdatesUnlessDrawn();
    /// Copies carry the fields of a template's component but no identity: the scene gives them their own.
    Component(const Component&) {}

private:
    friend class Scene;
    friend class Node;
    friend class ComponentRegistry;
    Node* owner = nullptr;
    std::uint32_t slot = 0;
    std::uint32_t gen = 0;
    bool hasAwoken = false;
    bool hasStarted = false;
    bool isEnabled = false;
    bool pendingStart = false;
    bool noUpdate = false;
    bool asleep = false;
    std::uint32_t updateIndex = 0xffffffffu; // where it is on the scene's update list, if it is
    std::uint64_t updateOrder = 0;           // registration order: the update list keeps to it
    std::uint32_t startIndex = 0;            // where it waits in the scene's start list while pendingStart
    const char* registeredName = "";
};

template <class T> Ref<T>::Ref(T* component) : handle(component ? component->selfRef() : ComponentRef{}) {}

} // namespace hr

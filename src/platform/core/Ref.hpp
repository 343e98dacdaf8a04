#pragma once

#include <cassert>
#include <cstdint>

namespace hr {

class Component;
class Scene;

/// Type-erased weak handle to a component (slot index + generation); see Ref<T>.
class ComponentRef {
public:
    ComponentRef() = default;
    ComponentRef(const Scene* scene, std::uint32_t slot, std::uint32_t generation)
        : owner(scene), slot(slot), gen(generation) {}
    /// The component, or nullptr once its node has been removed. A loan for the current call only.
    Component* get() const;
    explicit operator bool() const { return get() != nullptr; }
    bool operator==(const ComponentRef& other) const {
        return owner == other.owner && slot == other.slot && gen == other.gen;
    }
    std::uint32_t slotIndex() const { return slot; }
    std::uint32_t generation() const { return gen; }

private:
    const Scene* owner = nullptr;
    std::uint32_t slot = 0;
    std::uint32_t gen = 0;
};

/// Weak handle to a component of type T. Tests false once the component's node is removed.
template <class T> class Ref {
public:
    Ref() = default;
    Ref(T* component); // NOLINT: implicit from a live component, like a pointer
    explicit Ref(ComponentRef erased) : handle(erased) {}
    /// The component, or nullptr once removed. A loan for the current call only.
    T* get() const { return static_cast<T*>(handle.get()); }
    /// The component; a null or removed handle is a programmer error (asserts in debug builds).
    T* operator->() const {
        T* component = get();
        assert(component && "dereferencing a null or removed component handle");
        return component;
    }
    /// The component; a null or removed handle is a programmer error (asserts in debug builds).
    T& operator*() const { return *operator->(); }
    explicit operator bool() const { return get() != nullptr; }
    bool operator==(const Ref& other) const { return handle == other.handle; }
    ComponentRef erased() const { return handle; }

private:
    ComponentRef handle;
};

} // namespace hr

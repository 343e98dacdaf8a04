#pragma once

#include <cstddef>

namespace hr {

class Input;

/// The facilities an engine holds one of, in the order they are created and the reverse of the order they go
/// (physics goes right after the scene, before the task frames; see ~Engine).
enum class EngineSlot : std::size_t {
    Prefs,
    Audio,
    Settings,
    Services,
    Analytics,
    Physics,
    Ui,
    Render,
    Count
};

/// A facility the engine owns for its whole life (physics, UI, sound, preferences, ...). The engine knows
/// each only through this interface: the facility's library defines its accessor on Engine and creates its
/// default on first use, so the core links nothing above it.
class EngineSystem {
public:
    EngineSystem() = default;
    EngineSystem(const EngineSystem&) = default;
    EngineSystem& operator=(const EngineSystem&) = default;
    EngineSystem(EngineSystem&&) = default;
    EngineSystem& operator=(EngineSystem&&) = default;
    virtual ~EngineSystem() = default;

    /// Once a frame, after a pending scene load and before the clock advances: the frame's pointer.
    virtual void onPointer(const Input& /*input*/) {}
    /// Once per 0.02 s physics step of scaled time.
    virtual void onFixedStep() {}
    /// Once a frame, after the physics steps and right before the components' updates.
    virtual void beforeUpdates() {}
};

} // namespace hr

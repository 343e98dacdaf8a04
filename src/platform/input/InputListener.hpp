#pragma once

#include <string_view>

namespace hr {

/// Hears everything a backend feeds the engine between frames, in the order it is fed: pointer changes and
/// axes (through Input) and the app's pause notices (through Engine). A recorder of play sessions is one.
/// Calls come from the frame loop's thread, outside Engine::frame.
class InputListener {
public:
    InputListener() = default;
    InputListener(const InputListener&) = delete;
    InputListener& operator=(const InputListener&) = delete;
    virtual ~InputListener() = default;

    /// Pointer positions are screen pixels, as fed.
    virtual void pointerDown(float x, float y) = 0;
    virtual void pointerMove(float x, float y) = 0;
    virtual void pointerUp() = 0;
    /// Every feed of a named axis, changed or not ("Horizontal", "Vertical"; the value as fed).
    virtual void axis(std::string_view name, float value) = 0;
    virtual void applicationPause(bool paused) = 0;
};

} // namespace hr

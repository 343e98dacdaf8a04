#pragma once

#include <array>
#include <string_view>

namespace hr {

class InputListener;

/// The primary pointer (first touch or the mouse) and the named axes "Horizontal" and "Vertical".
/// Backends (SDL, scripted input) feed raw state between frames; the frame loop latches it once per
/// frame so that "went down this frame" holds for exactly one frame.
class Input {
public:
    /// Pointer went down in this frame.
    bool pointerDown() const { return downThisFrame; }
    /// Pointer is held in this frame.
    bool pointerHeld() const { return held; }
    /// Pointer went up in this frame.
    bool pointerUp() const { return upThisFrame; }
    /// Pointer position in screen pixels (origin top-left).
    float pointerX() const { return x; }
    float pointerY() const { return y; }
    /// Axis value in -1..1; unknown names read 0.
    float axis(std::string_view name) const;

    // Feeding (backends, scripted input, tests). Several changes between two frames are all seen:
    // a press and release within one frame report down and up in that frame.
    void feedPointerDown(float px, float py);
    void feedPointerMove(float px, float py);
    void feedPointerUp();
    void feedAxis(std::string_view name, float value);

    /// Latches the fed state for the coming frame (called first in every frame).
    void beginFrame();

    /// Hears every feed from now on (nullptr: nobody). Not owned; it must be unset before it goes.
    void setListener(InputListener* value) { heard = value; }
    InputListener* listener() const { return heard; }

private:
    bool held = false;
    bool downThisFrame = false;
    bool upThisFrame = false;
    float x = 0.0f;
    float y = 0.0f;
    bool rawHeld = false;
    bool rawWentDown = false;
    bool rawWentUp = false;
    float rawX = 0.0f;
    float rawY = 0.0f;
    std::array<float, 2> axes{};
    std::array<float, 2> rawAxes{};
    InputListener* heard = nullptr;
};

} // namespace hr

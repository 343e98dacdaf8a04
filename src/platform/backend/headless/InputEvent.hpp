#pragma once

#include <cstdint>
#include <string>

namespace hr {

/// One scripted input event, at `t` seconds of real (unscaled) time since launch, or before a given frame.
struct InputEvent {
    enum class Kind { PointerDown, PointerMove, PointerUp, Button, AppPause, Axis, Screen };
    double t = 0.0;
    std::int64_t frame = -1; // the frame (0 up) it is fed before; -1: fed once its time t has come
    Kind kind = Kind::PointerDown;
    float x = 0.0f;     // pointer position in pixels; for Screen the new width
    float y = 0.0f;     // and height
    float value = 0.0f; // for Axis, -1..1
    std::string button; // action name for Button
    std::string axis;   // axis name for Axis ("Horizontal", "Vertical")
    bool paused = true; // for AppPause
};

} // namespace hr

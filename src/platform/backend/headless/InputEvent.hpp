#pragma once

#include <string>

namespace hr {

/// One scripted input event, at `t` seconds of real (unscaled) time since launch.
struct InputEvent {
    enum class Kind { PointerDown, PointerMove, PointerUp, Button, AppPause };
    double t = 0.0;
    Kind kind = Kind::PointerDown;
    float x = 0.0f;
    float y = 0.0f;
    std::string button; // action name for Button
    bool paused = true; // for AppPause
};

} // namespace hr

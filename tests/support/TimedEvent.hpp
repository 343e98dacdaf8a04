#pragma once

// Building the headless backend's input events in the tests.

#include "platform/backend/headless/InputEvent.hpp"

namespace hr {

/// An event of `kind` fed once time `t` has come, at pixel (`x`, `y`) for the pointer kinds.
inline InputEvent timedEvent(double t, InputEvent::Kind kind, float x = 0.0f, float y = 0.0f) {
    InputEvent e;
    e.t = t;
    e.kind = kind;
    e.x = x;
    e.y = y;
    return e;
}

} // namespace hr

/*
 * Gathers pointer and axis feeds in raw fields and copies them once per frame into the fields that
 * readers see, so readings stay fixed between two beginFrame calls. A listener, if set, hears each
 * feed before the raw state changes.
 */
#include "platform/input/Input.hpp"

#include "platform/input/InputListener.hpp"

#include <algorithm>

namespace hr {
namespace {
int axisIndex(std::string_view name) {
    if (name == "Horizontal") return 0;
    if (name == "Vertical") return 1;
    return -1;
}
} // namespace

float Input::axis(std::string_view name) const {
    const int i = axisIndex(name);
    return i < 0 ? 0.0f : axes[static_cast<std::size_t>(i)];
}

void Input::feedPointerDown(float px, float py) {
    if (heard) heard->pointerDown(px, py);
    rawHeld = true;
    rawWentDown = true;
    rawX = px;
    rawY = py;
}

void Input::feedPointerMove(float px, float py) {
    if (heard) heard->pointerMove(px, py);
    rawX = px;
    rawY = py;
}

void Input::feedPointerUp() {
    if (heard) heard->pointerUp();
    // An up with no press before it is not reported.
    if (rawHeld || rawWentDown) rawWentUp = true;
    rawHeld = false;
}

void Input::feedAxis(std::string_view name, float value) {
    if (heard) heard->axis(name, value);
    const int i = axisIndex(name);
    // The listener got the value unclamped; here 1.5 is stored as 1.
    if (i >= 0) rawAxes[static_cast<std::size_t>(i)] = std::clamp(value, -1.0f, 1.0f);
}

void Input::beginFrame() {
    downThisFrame = rawWentDown;
    upThisFrame = rawWentUp;
    // A tap that went down and up between two frames is still held for the frame that sees it go down.
    held = rawHeld || (rawWentDown && rawWentUp);
    x = rawX;
    y = rawY;
    axes = rawAxes;
    // Only the edges are cleared: position, hold and axes last until fed again.
    rawWentDown = false;
    rawWentUp = false;
}

} // namespace hr

/*
 * Replays a script through the same engine calls a window's event loop makes, with a cursor into
 * the sorted list that only moves forward, so no event is fed twice.
 */
#include "platform/backend/headless/InputFeed.hpp"

#include "platform/core/Engine.hpp"
#include "platform/core/Log.hpp"
#include "platform/ui/UiSystem.hpp"

namespace hr {

namespace {

void apply(Engine& engine, const InputEvent& e) {
    switch (e.kind) {
    case InputEvent::Kind::PointerDown:
        engine.input().feedPointerDown(e.x, e.y);
        break;
    case InputEvent::Kind::PointerMove:
        engine.input().feedPointerMove(e.x, e.y);
        break;
    case InputEvent::Kind::PointerUp:
        // A release ignores the event's x and y; to lift somewhere else, the script needs a
        // PointerMove first.
        engine.input().feedPointerUp();
        break;
    case InputEvent::Kind::AppPause:
        engine.notifyApplicationPause(e.paused);
        break;
    case InputEvent::Kind::Axis:
        engine.input().feedAxis(e.axis, e.value);
        break;
    case InputEvent::Kind::Screen:
        engine.setScreenSize(e.x, e.y);
        break;
    case InputEvent::Kind::Button:
        if (!engine.ui().pressAction(e.button))
            logWarning("no shown button is wired to " + quotedText(e.button));
        break;
    }
}

} // namespace

// Stops at the first event not yet due: at frame 3, one bound to frame 5 holds back everything
// behind it, even an event whose t has passed.
void InputFeed::feedDue(Engine& engine, double now, std::int64_t frame) {
    // The tolerance keeps an event at t = k / fps on frame k although the frame times are summed.
    while (next < events.size() &&
           (events[next].frame >= 0 ? events[next].frame <= frame : events[next].t <= now + 1e-9))
        apply(engine, events[next++]);
}

} // namespace hr

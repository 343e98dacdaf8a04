#include "props/Clock.hpp"

#include "platform/core/Engine.hpp"
#include "platform/core/Node.hpp"
#include "platform/render/ViewRange.hpp"

namespace hr {

void Clock::start() {
    auto hand = [this](const char* name) {
        Node* n = node().findChild(name);
        return n ? n->ref() : NodeRef{};
    };
    pointerSeconds = hand("rotation_axis_pointer_seconds");
    pointerMinutes = hand("rotation_axis_pointer_minutes");
    pointerHours = hand("rotation_axis_pointer_hour");
    seconds = 0;
    msecs = 0.0;
    shownSeconds = shownMinutes = shownHour = -1;
}

void Clock::update() {
    // In double: a float sum drifts a frame off the whole second within a minute. Frames of 1/120 s still
    // add up to a hair under a second; the tolerance is far below a frame.
    msecs += time().preciseDeltaTime() * static_cast<double>(clockSpeed);
    if (msecs >= 1.0 - 1e-9) {
        seconds += 1;
        msecs -= 1.0;
        // Compared before adding: the scene may set the minutes and hour to the top of the int range.
        if (seconds >= 60) {
            seconds = 0;
            if (minutes >= 59) {
                minutes = 0;
                hour = hour >= 23 ? 0 : hour + 1;
            } else {
                minutes += 1;
            }
        }
        if (hour >= 24) hour = 0;
    }
    // The hands jump once a clock second; a town of clocks need not rebuild them every frame, and a
    // headless run, where no one reads them, not at all.
    if (!engine().drawing() || !ViewRange::contains(engine(), node().worldPosition())) return;
    if (seconds == shownSeconds && minutes == shownMinutes && hour == shownHour) return;
    shownSeconds = seconds;
    shownMinutes = minutes;
    shownHour = hour;
    // Clockwise degrees from 12. Seen from in front of the dial (from -Z, looking along +Z) a positive turn
    // about Z runs counter-clockwise, so the hands turn the other way.
    auto turn = [](const NodeRef& hand, float degrees) {
        if (Node* n = hand.get())
            n->setLocalRotation(glm::angleAxis(glm::radians(-degrees), glm::vec3(0, 0, 1)));
    };
    turn(pointerSeconds, 6.0f * static_cast<float>(seconds));
    turn(pointerMinutes, 6.0f * static_cast<float>(minutes));
    turn(pointerHours, 30.0f * static_cast<float>(hour) + 0.5f * static_cast<float>(minutes));
}

} // namespace hr

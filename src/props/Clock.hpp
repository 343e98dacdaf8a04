#pragma once

#include "platform/core/Component.hpp"
#include "platform/core/NodeRef.hpp"

namespace hr {

/// A clock whose hands move with frame time (at most one clock second per frame). It keeps time in any run
/// but turns its hands only while frames are drawn. The dial faces the node's -Z; the hands turn clockwise
/// as seen from there.
class Clock : public Component {
public:
    int minutes = 0;         ///< scene setting
    int hour = 0;            ///< scene setting
    float clockSpeed = 1.0f; ///< scene setting: clock seconds per second
    int seconds = 0;
    double msecs = 0.0; ///< clock seconds since the last tick
    NodeRef pointerSeconds, pointerMinutes, pointerHours;

    void start() override;
    void update() override;

private:
    int shownSeconds = -1, shownMinutes = -1, shownHour = -1; // what the hands show now
};

} // namespace hr

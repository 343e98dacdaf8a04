#include "app/LaneChangeCounter.hpp"

#include <cmath>

namespace hr {

void LaneChangeCounter::add(double seconds, double lateral) {
    if (!started) {
        started = true;
        anchor = extreme = rest = lateral;
        restSince = seconds;
        return;
    }
    if (std::abs(lateral - rest) > kHoldSlack) {
        rest = lateral;
        restSince = seconds;
    } else if (seconds - restSince >= kHoldSeconds) {
        // It holds its line: the move under way is over, the next one may go either way and counts anew.
        direction = 0;
        anchor = lateral;
    }
    if (direction == 0) {
        if (std::abs(lateral - anchor) >= kDeadBand) {
            direction = lateral > anchor ? 1 : -1;
            extreme = lateral;
            ++changes;
        }
        return;
    }
    const double beyond = (lateral - extreme) * direction; // > 0: further the same way
    if (beyond > 0.0) {
        extreme = lateral;
    } else if (-beyond >= kDeadBand) {
        direction = -direction;
        extreme = lateral;
        ++changes;
    }
}

} // namespace hr

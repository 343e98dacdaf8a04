#pragma once

namespace hr {

/// Counts the lane changes in a run's lateral positions: a lane change is a sideways move of at least
/// `deadBand` metres one way. A move ends when the position turns back by more than the dead band or holds
/// (moves less than `holdSlack`) for `holdSeconds`; swaying inside the dead band counts nothing.
class LaneChangeCounter {
public:
    static constexpr double kDeadBand = 1.0;
    static constexpr double kHoldSeconds = 0.5;
    static constexpr double kHoldSlack = 0.05;

    /// One position at a game time (seconds, not decreasing).
    void add(double seconds, double lateral);
    int count() const { return changes; }

private:
    bool started = false;
    int direction = 0;    // of the move under way: -1 left, +1 right, 0 none
    double anchor = 0.0;  // where a move would start from (while none is under way)
    double extreme = 0.0; // the farthest point of the move under way
    double rest = 0.0;    // where it has stayed (within the slack) since restSince
    double restSince = 0.0;
    int changes = 0;
};

} // namespace hr

#pragma once

#include "app/LevelReport.hpp"

#include <vector>

namespace hr {

class Engine;
class NodeRef;

/// Where the things of a running level lie along the player's path: obstacles, walls, hourglasses, coins,
/// the finish and the chest, each at the point of the path nearest it (seen from above), and the path
/// itself. Read once the level has started (the bonus stretch lays out its coins when it starts).
class LevelSurvey {
public:
    /// Fills `report`'s length, finish, chest, things and path from the running level; false when the level
    /// has no player with a path. `obstacles` gets a handle to each obstacle, in the order of `things`.
    static bool take(Engine& engine, LevelReport& report, std::vector<NodeRef>& obstacles);
};

} // namespace hr

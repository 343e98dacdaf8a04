#pragma once

#include "platform/scene/SceneLoader.hpp"

#include <string>
#include <vector>

namespace hr {

class Node;

/// Mistakes a level designer wants to hear of, found in a file that loaded cleanly (warnings only):
/// obstacles with a count of 0 or less or above any age the hourglasses before them give, a level with
/// two players or two finishes, a level without a finish or a chest, a chest off the path,
/// a body whose outfit arrays are empty, a link to a node or template the game follows left out.
void checkDesign(const std::string& file, bool isScene, const std::vector<Node*>& roots,
                 std::vector<LoadProblem>& problems);

} // namespace hr

/*
 * Tallies a report's things by kind and gives each kind a fixed lower-case word.
 */
#include "app/LevelReport.hpp"

#include <algorithm>

namespace hr {

int LevelReport::placed(Kind kind) const {
    return static_cast<int>(
        std::count_if(things.begin(), things.end(), [&](const Thing& t) { return t.kind == kind; }));
}

const char* kindName(LevelReport::Kind kind) {
    switch (kind) {
    case LevelReport::Kind::Obstacle:
        return "obstacle";
    case LevelReport::Kind::Wall:
        return "wall";
    case LevelReport::Kind::Hourglass:
        return "hourglass";
    case LevelReport::Kind::Coin:
        return "coin";
    case LevelReport::Kind::Finish:
        return "finish";
    case LevelReport::Kind::Chest:
        return "chest";
    }
    // Reached only by a value outside the enumerators; with no default case, compilers can warn
    // when a new kind lacks its word.
    return "thing";
}

} // namespace hr

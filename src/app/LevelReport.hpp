#pragma once

#include <optional>
#include <string>
#include <vector>

namespace hr {

/// What the balance report knows of one level: where its things lie along the path and how two runs of it
/// went, the autopilot's and one without input. Distances are world units (metres) along the path,
/// laterals are to the right of it.
struct LevelReport {
    enum class Kind { Obstacle, Wall, Hourglass, Coin, Finish, Chest };

    /// A thing of the level as it stood when the run began.
    struct Thing {
        Kind kind = Kind::Obstacle;
        double distance = 0.0;
        double lateral = 0.0;
        double halfWidth = 0.0; ///< across the path
        double x = 0.0;         ///< seen from above (world X and Z)
        double z = 0.0;
        int count = 0; ///< obstacles: the count it starts with
    };

    /// One frame of a run, after the frame.
    struct Sample {
        float distance = 0.0f;
        float lateral = 0.0f;
        int age = 0;
    };

    struct Run {
        std::vector<Sample> samples;
        std::string outcome; ///< "completed", "game_over" or "unfinished"
        std::string ending;  ///< how it ended, in a few words
        double seconds = 0.0;
        double distance = 0.0; ///< where it ended
        int age = 0;           ///< at the end
        int coins = 0;
        int obstaclesBroken = 0;
        /// Age minus count while it drained an obstacle, the smallest over the run; none when it drained
        /// none.
        std::optional<int> smallestMargin;
        double smallestMarginAt = 0.0; ///< distance of the obstacle it was met at
        int laneChanges = 0;
    };

    int level = 0;
    std::string scene;
    double length = 0.0; ///< of the path
    std::optional<double> finish;
    std::optional<double> chest;
    std::vector<Thing> things;
    std::vector<std::pair<double, double>> path; ///< the path seen from above, about a metre apart
    Run autopilot;
    Run noInput;

    int placed(Kind kind) const;
};

/// Name of a kind as the table and the legend write it ("obstacle", "wall", ...).
const char* kindName(LevelReport::Kind kind);

} // namespace hr

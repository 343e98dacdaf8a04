#pragma once

#include "platform/core/NodeRef.hpp"

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace hr {

class Engine;
class Node;

/// Plays like a sensible player: reads the objects ahead (positions, tags, counts) and steers only
/// through the pointer, as a finger would: towards hourglasses and coins, around walls, and into
/// obstacles it can afford. Call beforeFrame() before every engine frame. Allocates only while its lists
/// grow (a level's first frames, or more tagged things than ever before).
class Autopilot {
public:
    void beforeFrame(Engine& engine);
    /// The lateral offset it is steering towards (for traces and tests).
    float target() const { return goal; }

    /// The lateral offsets it tries, left to right (every quarter unit across the road).
    static constexpr std::size_t kLanes = 39;

private:
    // What a lane's score needs of a seen object this frame.
    struct Near {
        float lateral;
        float reach; // half widths of the object and the body: nearer than this is in the lane
        float weight;
        int kind;
        int count;
    };
    void survey(Engine& engine);
    void gather(Engine& engine, float from);
    float choose(float travelled, float current, bool bestAdult, int age);

    // A tagged thing of the level and, once it came near, where it lies along the path (kept while the
    // thing does not move).
    struct Known {
        NodeRef node;
        int kind; // 0 obstacle, 1 wall, 2 hourglass, 3 coin
        bool measured = false;
        std::uint32_t version = 0; // its world version when measured
        float distance = 0.0f;     // along the path
        float lateral = 0.0f;      // to the right of the path
        float halfWidth = 0.0f;    // across the path
        float lookAgainAt = 0.0f;  // travelled distance before which a far thing cannot have come near
    };
    std::vector<Known> objects; // the measured ones ahead, as of the last survey, in gathering order
    std::vector<Near> nearby;
    std::vector<Known> tagged; // in the order the scene walk found them
    std::vector<Known> previous;
    std::vector<Node*> walk;
    // Index + 1 into `previous` by node slot while gathering (0: not known before).
    std::vector<std::uint32_t> previousAt;
    // Indices into `tagged` looked at in every survey, ascending: the measured ones and those due a look.
    std::vector<std::uint32_t> watching;
    // (lookAgainAt, index) of unmeasured far things as a min-heap: nothing to do until the player has
    // travelled that far, so a long level's far end costs nothing per survey.
    std::vector<std::pair<float, std::uint32_t>> parked;
    std::uint64_t frames = 0;
    float goal = 0.0f;
    float pointerX = 540.0f;
    bool holding = false;
    int regrab = 0;
};

} // namespace hr

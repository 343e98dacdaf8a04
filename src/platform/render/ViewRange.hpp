#pragma once

#include <glm/glm.hpp>

#include <cstdint>

namespace hr {

class Engine;

/// Whether motion that is only there to be seen is worth running at a world position: within the main
/// camera's far plane plus a margin (the object's own size), or whenever there is no main camera. Beyond
/// the far plane nothing is drawn, so what stops there never pops into view. Allocation-free.
///
/// A component keeps one as a member and asks every frame: once out of range it looks again only every
/// kRecheckFrames frames, so a thousand far objects cost a countdown each, not a distance each.
class ViewRange {
public:
    /// Room for an object's size around its position, world units.
    static constexpr float kMargin = 20.0f;
    /// Frames an object found out of range waits before it looks again (a frame or eight late at the far
    /// plane, where the fog has it).
    static constexpr std::uint8_t kRecheckFrames = 8;

    /// The test itself, every time it is called.
    static bool contains(const Engine& engine, const glm::vec3& position, float margin = kMargin);
    /// The test, or false without looking while a far object waits to look again. `position` is asked only
    /// when a look is due.
    template <class Position>
    bool near(const Engine& engine, const Position& position, float margin = kMargin) {
        if (waiting > 0) {
            --waiting;
            return false;
        }
        if (contains(engine, position(), margin)) return true;
        waiting = kRecheckFrames - 1;
        return false;
    }

private:
    std::uint8_t waiting = 0;
};

} // namespace hr

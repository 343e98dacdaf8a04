#pragma once

#include "platform/core/FileWatch.hpp"

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <limits>

namespace hr {

class Game;

/// What `play --watch` adds to the play loop: it follows the files the running scene was built from (its
/// scene file and every template file, and after a failed load the files that load tried), and when they
/// change it restarts the scene from them at the start panel. An edit that does not load prints its
/// problems once, the lines `check` prints, and the running scene carries on until the files change again.
class PlayWatch {
public:
    /// Messages go to `out`, which must outlive this.
    explicit PlayWatch(std::ostream& out) : out(out) {}

    /// After each frame. Looks at the files every FileWatch::kInterval; allocates nothing between looks
    /// unless the game loaded a scene since the last call.
    void afterFrame(Game& game, FileWatch::Clock::time_point now);

private:
    void follow(Game& game, FileWatch::Clock::time_point now,
                std::chrono::system_clock::time_point loadedSince);

    std::ostream& out;
    FileWatch files;
    std::chrono::system_clock::time_point lastCall{};
    std::uint64_t followedLoads = std::numeric_limits<std::uint64_t>::max();
};

} // namespace hr

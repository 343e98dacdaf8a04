#pragma once

#include <cstddef>
#include <cstdint>

namespace hr {

/// The moments the game lets the player feel. Count is not a moment.
enum class Haptic : std::uint8_t {
    Pickup,   ///< a coin, an hourglass or the chest
    WallHit,  ///< the character stops against a wall
    Break,    ///< an obstacle or a wall breaks
    GameOver, ///< the run is lost
    Count
};

/// Number of real moments in Haptic.
inline constexpr std::size_t kHapticCount = static_cast<std::size_t>(Haptic::Count);

/// Shakes the device the player holds; the window backend provides one. AppServices decides whether and
/// how hard. Main thread.
class Rumble {
public:
    Rumble() = default;
    Rumble(const Rumble&) = delete;
    Rumble& operator=(const Rumble&) = delete;
    virtual ~Rumble() = default;

    /// Starts a rumble of `strength` (0..1) for `milliseconds`, replacing one under way; does nothing on a
    /// device without a motor. Must not allocate: it runs inside the frame.
    virtual void play(float strength, int milliseconds) = 0;
};

} // namespace hr

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace hr {

/// Every effect the game can play. Count is not a sound.
enum class Sound : std::uint8_t {
    Coin,
    Hourglass,
    ObstacleTick,
    Break,
    FormChange,
    Chest,
    GameOver,
    Button,
    Thud,
    Count
};

/// Number of real sounds in Sound.
inline constexpr std::size_t kSoundCount = static_cast<std::size_t>(Sound::Count);

/// The game's sound effects, synthesised in memory as mono float samples in [-1, 1].
class SoundBank {
public:
    /// Rate the game mixes at, in Hz.
    static constexpr int kDefaultSampleRate = 48000;
    /// Lowest and highest accepted rates, in Hz; others are clamped into this range.
    static constexpr int kMinSampleRate = 8000;
    static constexpr int kMaxSampleRate = 192000;

    /// An empty bank: every sound has no samples.
    SoundBank() = default;
    /// Synthesises every sound at sampleRate Hz (clamped to the accepted range). A few ms of work: call once.
    explicit SoundBank(int sampleRate);

    /// Samples of s, owned by the bank and valid while it lives; empty for Count or an empty bank.
    std::span<const float> samples(Sound s) const;
    /// Rate of the samples in Hz; 0 for an empty bank.
    int sampleRate() const { return rate; }
    /// True when nothing was synthesised.
    bool empty() const { return rate == 0; }
    /// Lower-case name of s ("coin"), for logs and file names; "unknown" for anything else.
    static std::string_view name(Sound s);

private:
    std::array<std::vector<float>, kSoundCount> sounds{};
    int rate = 0;
};

} // namespace hr

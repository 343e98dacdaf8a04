#pragma once

#include "platform/audio/SoundBank.hpp"
#include "platform/core/EngineSystem.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

namespace hr {

/// Plays the game's sound effects: a fixed pool of voices mixed into one mono SDL audio stream.
class Audio final : public EngineSystem {
public:
    /// Sounds that can overlap; a new sound beyond this replaces the one closest to its end.
    static constexpr int kVoiceCount = 16;

    /// Opens the default audio device; without one falls back to SDL's dummy driver, then to no device at
    /// all, and says which once via logInfo. Never fails. Main thread.
    static std::unique_ptr<Audio> open();
    /// Touches no SDL at all: play() only counts. For the headless sim and tests.
    static std::unique_ptr<Audio> silent();
    /// Touches no SDL; sounds mix only when render() pulls them, at sampleRate Hz. For tests and WAV export.
    static std::unique_ptr<Audio> offline(int sampleRate = SoundBank::kDefaultSampleRate);

    Audio(const Audio&) = delete;
    Audio& operator=(const Audio&) = delete;
    /// Stops the device (waiting for the mixer to finish its buffer) and releases SDL audio.
    ~Audio() override;

    /// Starts s from the beginning. Main thread; cheap and allocation-free.
    void play(Sound s);
    /// Sets the gain applied to everything, including sounds already playing; clamped to [0, 1].
    void setMasterVolume(float volume);
    /// Current master gain in [0, 1].
    float masterVolume() const;
    /// How often play() was called for s since creation.
    int playCount(Sound s) const;
    /// True while an SDL device (real or dummy) is pulling the mix.
    bool hasDevice() const { return device != 0; }
    /// Mixes the next out.size() mono samples into out; only an offline() Audio produces sound, the others
    /// write silence (their device, if any, owns the stream). Main thread.
    void render(std::span<float> out);

private:
    struct Voice {
        const float* samples = nullptr; // into bank; null when the voice is free
        std::uint32_t length = 0;
        std::uint32_t position = 0;
    };

    Audio() = default;
    static void mixCallback(void* self, std::uint8_t* stream, int bytes);
    bool startDevice();
    void startVoice(std::span<const float> samples);
    void mix(float* out, std::size_t count);

    SoundBank bank;
    std::array<Voice, kVoiceCount> voices{};
    std::array<int, kSoundCount> playCounts{};
    std::atomic<float> volume{1.0f};
    float appliedVolume = 1.0f; // mixer side: follows volume over a few ms so changes never click
    std::uint32_t device = 0;
    bool ownsAudioSubsystem = false;
};

} // namespace hr

#pragma once

#include "platform/audio/AudioDevice.hpp"
#include "platform/audio/SoundBank.hpp"
#include "platform/core/EngineSystem.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

namespace hr {

/// Plays the game's sound effects: a fixed pool of voices mixed into one mono stream that a device pulls.
class Audio final : public EngineSystem {
public:
    /// Sounds that can overlap; a new sound beyond this replaces the one closest to its end.
    static constexpr int kVoiceCount = 16;

    /// Mixes into `device` (the sounds built at its rate), which it starts; with none it acts as silent().
    /// Main thread.
    static std::unique_ptr<Audio> open(std::unique_ptr<AudioDevice> device);
    /// No device: play() only counts. For the headless sim and tests.
    static std::unique_ptr<Audio> silent();
    /// No device; sounds mix only when render() pulls them, at sampleRate Hz. For tests and WAV export.
    static std::unique_ptr<Audio> offline(int sampleRate = SoundBank::kDefaultSampleRate);

    Audio(const Audio&) = delete;
    Audio& operator=(const Audio&) = delete;
    /// Stops the device first (it waits for the mixer to finish its buffer).
    ~Audio() override;

    /// Starts s from the beginning. Main thread; cheap and allocation-free.
    void play(Sound s);
    /// Sets the gain applied to everything, including sounds already playing; clamped to [0, 1].
    void setMasterVolume(float volume);
    /// Current master gain in [0, 1].
    float masterVolume() const;
    /// How often play() was called for s since creation.
    int playCount(Sound s) const;
    /// True while a device is pulling the mix.
    bool hasDevice() const { return device != nullptr; }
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
    void startVoice(std::span<const float> samples);
    void mix(float* out, std::size_t count);

    SoundBank bank;
    std::array<Voice, kVoiceCount> voices{};
    std::array<int, kSoundCount> playCounts{};
    std::atomic<float> volume{1.0f};
    float appliedVolume = 1.0f; // mixer side: follows volume over a few ms so changes never click
    std::unique_ptr<AudioDevice> device;
};

} // namespace hr

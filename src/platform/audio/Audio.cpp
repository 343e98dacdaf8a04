/*
 * Mixes sound effects into one mono stream: play() claims a voice that points into the bank's
 * samples, and mix() sums the voices, advances them and frees those that have run out. With a
 * device, mix() runs from its pull callback, so play() changes voices only under the device's
 * lock; without one, render() drives it. The master volume reaches the mixer as a relaxed atomic
 * instead.
 */
#include "platform/audio/Audio.hpp"
#include "platform/core/Engine.hpp"

#include <algorithm>

namespace hr {
namespace {

// Volume changes glide over about 5 ms; a jump in gain mid-sound is an audible click.
constexpr float kVolumeStepPerSample = 1.0f / 240.0f;

float clampVolume(float volume) {
    if (!(volume > 0.0f)) return 0.0f; // also catches NaN
    return std::min(volume, 1.0f);
}

/// Holds the device lock so the mixer never sees a half-started voice.
class DeviceLock {
public:
    explicit DeviceLock(AudioDevice* device) : device(device) {
        if (device) device->lock();
    }
    ~DeviceLock() {
        if (device) device->unlock();
    }
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;

private:
    AudioDevice* device;
};

} // namespace

std::unique_ptr<Audio> Audio::open(std::unique_ptr<AudioDevice> device) {
    std::unique_ptr<Audio> audio(new Audio());
    if (!device) return audio;
    // The device is not pulling yet, so the mixer cannot see this half-built.
    audio->bank = SoundBank(device->sampleRate());
    audio->device = std::move(device);
    // The callback keeps a raw pointer: the Audio stays at one heap address while its unique_ptr
    // moves, and the destructor drops the device first.
    Audio* mixer = audio.get();
    audio->device->start([mixer](std::span<float> out) { mixer->mix(out.data(), out.size()); });
    return audio;
}

std::unique_ptr<Audio> Audio::silent() {
    return std::unique_ptr<Audio>(new Audio());
}

std::unique_ptr<Audio> Audio::offline(int sampleRate) {
    std::unique_ptr<Audio> audio(new Audio());
    audio->bank = SoundBank(sampleRate);
    return audio;
}

Audio::~Audio() {
    // Before the voices and the bank the mixer reads.
    device.reset();
}

void Audio::play(Sound s) {
    const auto index = static_cast<std::size_t>(s);
    if (index >= kSoundCount) return;
    // Counted before the empty check, so a play without samples still shows in playCount().
    ++playCounts[index];
    const std::span<const float> samples = bank.samples(s);
    if (samples.empty()) return;
    const DeviceLock lock(device.get());
    startVoice(samples);
}

// Takes the first free voice, else the one with the fewest samples left: if the busy voices have
// 900, 40 and 3000 or more remaining, the one at 40 is cut off. The caller holds the device lock.
void Audio::startVoice(std::span<const float> samples) {
    Voice* chosen = &voices[0];
    std::uint32_t leastLeft = UINT32_MAX;
    for (Voice& voice : voices) {
        if (voice.samples == nullptr) {
            chosen = &voice;
            break;
        }
        const std::uint32_t left = voice.length - voice.position;
        if (left < leastLeft) {
            leastLeft = left;
            chosen = &voice;
        }
    }
    chosen->samples = samples.data();
    chosen->length = static_cast<std::uint32_t>(samples.size());
    chosen->position = 0;
}

void Audio::mix(float* out, std::size_t count) {
    std::fill(out, out + count, 0.0f);
    for (Voice& voice : voices) {
        if (voice.samples == nullptr) continue;
        // A voice near its end fills only part of the buffer: with 100 samples left and a count of
        // 256, n is 100.
        const std::size_t n = std::min<std::size_t>(count, voice.length - voice.position);
        const float* source = voice.samples + voice.position;
        for (std::size_t i = 0; i < n; ++i)
            out[i] += source[i];
        voice.position += static_cast<std::uint32_t>(n);
        if (voice.position >= voice.length) voice.samples = nullptr;
    }
    const float target = volume.load(std::memory_order_relaxed);
    float gain = appliedVolume;
    for (std::size_t i = 0; i < count; ++i) {
        // Each step is bounded by target, so gain cannot overshoot: going from 1.0 to 0.5 takes
        // about 120 samples.
        if (gain != target)
            gain = gain < target ? std::min(target, gain + kVolumeStepPerSample)
                                 : std::max(target, gain - kVolumeStepPerSample);
        // Many loud voices at once may sum past full scale; clip rather than wrap on int16 hardware.
        out[i] = std::clamp(out[i] * gain, -1.0f, 1.0f);
    }
    appliedVolume = gain;
}

void Audio::setMasterVolume(float v) {
    volume.store(clampVolume(v), std::memory_order_relaxed);
}

float Audio::masterVolume() const {
    return volume.load(std::memory_order_relaxed);
}

int Audio::playCount(Sound s) const {
    const auto index = static_cast<std::size_t>(s);
    return index < kSoundCount ? playCounts[index] : 0;
}

void Audio::render(std::span<float> out) {
    // Calling mix() here would advance voices that the device's thread is playing.
    if (device) {
        std::fill(out.begin(), out.end(), 0.0f);
        return;
    }
    mix(out.data(), out.size());
}

} // namespace hr

namespace hr {

Audio& Engine::audio() {
    return systemOr<Audio>(EngineSlot::Audio, [&] { return Audio::silent(); });
}

void Engine::setAudio(std::unique_ptr<Audio> value) {
    if (!value) return;
    // Read before the slot is replaced, so the player's volume carries over to the new Audio.
    const float volume = audio().masterVolume();
    value->setMasterVolume(volume);
    setSystem(EngineSlot::Audio, std::move(value));
}

} // namespace hr

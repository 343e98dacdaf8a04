#include "platform/audio/Audio.hpp"
#include "platform/core/Engine.hpp"

#include "platform/core/Log.hpp"

#include <SDL.h>

#include <algorithm>
#include <string>

namespace hr {
namespace {

// About 10 ms at 48 kHz: short enough that a tap and its sound feel simultaneous.
constexpr Uint16 kDeviceBufferFrames = 512;
// Volume changes glide over about 5 ms; a jump in gain mid-sound is an audible click.
constexpr float kVolumeStepPerSample = 1.0f / 240.0f;

float clampVolume(float volume) {
    if (!(volume > 0.0f)) return 0.0f; // also catches NaN
    return std::min(volume, 1.0f);
}

/// Holds the device lock so the mixer never sees a half-started voice.
class DeviceLock {
public:
    explicit DeviceLock(SDL_AudioDeviceID device) : device(device) {
        if (device != 0) SDL_LockAudioDevice(device);
    }
    ~DeviceLock() {
        if (device != 0) SDL_UnlockAudioDevice(device);
    }
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;

private:
    SDL_AudioDeviceID device;
};

} // namespace

std::unique_ptr<Audio> Audio::open() {
    std::unique_ptr<Audio> audio(new Audio());
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
        audio->ownsAudioSubsystem = true;
        if (audio->startDevice()) return audio;
    }
    const std::string reason = SDL_GetError();
    if (audio->ownsAudioSubsystem) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        audio->ownsAudioSubsystem = false;
    }

    // SDL never picks the dummy driver by itself; it has to be asked for by name. Override priority wins
    // over an SDL_AUDIODRIVER environment variable that named the driver which just failed.
    SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
        audio->ownsAudioSubsystem = true;
        audio->startDevice();
    }
    SDL_ResetHint(SDL_HINT_AUDIODRIVER);

    if (audio->hasDevice()) {
        logInfo("audio: no sound device (" + reason + "); playing into the dummy driver");
        return audio;
    }
    logInfo("audio: no sound device (" + reason + ", dummy driver: " + SDL_GetError() + "); sound is off");
    if (audio->ownsAudioSubsystem) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        audio->ownsAudioSubsystem = false;
    }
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
    if (device != 0) SDL_CloseAudioDevice(device);
    if (ownsAudioSubsystem) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool Audio::startDevice() {
    SDL_AudioSpec wanted{};
    wanted.freq = SoundBank::kDefaultSampleRate;
    wanted.format = AUDIO_F32SYS;
    wanted.channels = 1;
    wanted.samples = kDeviceBufferFrames;
    wanted.callback = &Audio::mixCallback;
    wanted.userdata = this;
    // No allowed changes: SDL converts to whatever the hardware wants, so the bank's rate always matches.
    SDL_AudioSpec obtained{};
    device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (device == 0) return false;
    bank = SoundBank(wanted.freq); // the device starts paused, so the mixer cannot see this half-built
    SDL_PauseAudioDevice(device, 0);
    return true;
}

void Audio::mixCallback(void* self, std::uint8_t* stream, int bytes) {
    auto* audio = static_cast<Audio*>(self);
    audio->mix(reinterpret_cast<float*>(stream), static_cast<std::size_t>(bytes) / sizeof(float));
}

void Audio::play(Sound s) {
    const auto index = static_cast<std::size_t>(s);
    if (index >= kSoundCount) return;
    ++playCounts[index];
    const std::span<const float> samples = bank.samples(s);
    if (samples.empty()) return;
    const DeviceLock lock(device);
    startVoice(samples);
}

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
    if (device != 0) {
        std::fill(out.begin(), out.end(), 0.0f);
        return;
    }
    mix(out.data(), out.size());
}

} // namespace hr

namespace hr {

Audio& Engine::audio() {
    EngineSystem* held = system(EngineSlot::Audio);
    if (!held) held = &setSystem(EngineSlot::Audio, Audio::silent());
    return static_cast<Audio&>(*held);
}

void Engine::setAudio(std::unique_ptr<Audio> value) {
    if (!value) return;
    const float volume = audio().masterVolume();
    value->setMasterVolume(volume);
    setSystem(EngineSlot::Audio, std::move(value));
}

} // namespace hr

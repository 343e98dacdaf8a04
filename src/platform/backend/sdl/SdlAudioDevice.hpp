#pragma once

#include "platform/audio/AudioDevice.hpp"

#include <cstdint>
#include <memory>

namespace hr {

/// The sound card through SDL: one mono float stream at the bank's default rate, in buffers of about 10 ms.
/// Owns SDL's audio subsystem for its lifetime, and keeps ALSA's own error lines off stderr meanwhile: when a
/// device cannot open, SDL's error (in the one line open() writes) says so.
class SdlAudioDevice final : public AudioDevice {
public:
    /// Opens the default device; without one falls back to SDL's dummy driver, then to none at all
    /// (nullptr), and says which once via logInfo. Main thread.
    static std::unique_ptr<SdlAudioDevice> open();

    /// Closes the device (waiting for a pull under way) and releases SDL audio.
    ~SdlAudioDevice() override;

    int sampleRate() const override;
    void start(Pull pull) override;
    void lock() override;
    void unlock() override;

private:
    class QuietAlsa;

    SdlAudioDevice();
    bool openDevice();
    static void callback(void* self, std::uint8_t* stream, int bytes);

    Pull pull;
    std::uint32_t device = 0; // SDL_AudioDeviceID
    bool ownsAudioSubsystem = false;
    std::unique_ptr<QuietAlsa> quietAlsa; // last out: ALSA may still talk while SDL lets it go
};

} // namespace hr

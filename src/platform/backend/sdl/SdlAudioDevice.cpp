#include "platform/backend/sdl/SdlAudioDevice.hpp"

#include "platform/audio/SoundBank.hpp"
#include "platform/core/Log.hpp"

#include <SDL.h>
#include <dlfcn.h>
#if __has_include(<alsa/error.h>)
#include <alsa/error.h>
#define HR_QUIET_ALSA 1
#endif

#include <algorithm>
#include <string>

namespace hr {
namespace {

// About 10 ms at 48 kHz: short enough that a tap and its sound feel simultaneous.
constexpr Uint16 kDeviceBufferFrames = 512;

#ifdef HR_QUIET_ALSA
using AlsaSetErrorHandler = decltype(&snd_lib_error_set_handler);
void ignoreAlsa(const char*, int, const char*, int, const char*, ...) {}
#endif

} // namespace

// SDL loads ALSA itself at run time (and copes without it), so the game does not link it either: it opens
// the same library by its soname, which shares SDL's copy, to turn ALSA's stderr lines off. Without ALSA,
// nothing to do.
class SdlAudioDevice::QuietAlsa {
public:
    QuietAlsa() {
#ifdef HR_QUIET_ALSA
        library = dlopen("libasound.so.2", RTLD_LAZY | RTLD_LOCAL);
        if (!library) return;
        setHandler = reinterpret_cast<AlsaSetErrorHandler>(dlsym(library, "snd_lib_error_set_handler"));
        if (setHandler) setHandler(&ignoreAlsa);
#endif
    }
    ~QuietAlsa() {
#ifdef HR_QUIET_ALSA
        if (setHandler) setHandler(nullptr); // ALSA's own handler again, before our code can go
        if (library) dlclose(library);
#endif
    }
    QuietAlsa(const QuietAlsa&) = delete;
    QuietAlsa& operator=(const QuietAlsa&) = delete;

#ifdef HR_QUIET_ALSA
private:
    void* library = nullptr;
    AlsaSetErrorHandler setHandler = nullptr;
#endif
};

SdlAudioDevice::SdlAudioDevice() : quietAlsa(std::make_unique<QuietAlsa>()) {}

std::unique_ptr<SdlAudioDevice> SdlAudioDevice::open() {
    std::unique_ptr<SdlAudioDevice> audio(new SdlAudioDevice());
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
        audio->ownsAudioSubsystem = true;
        if (audio->openDevice()) return audio;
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
        audio->openDevice();
    }
    SDL_ResetHint(SDL_HINT_AUDIODRIVER);

    if (audio->device != 0) {
        logInfo("audio: no sound device (" + reason + "); playing into the dummy driver");
        return audio;
    }
    logInfo("audio: no sound device (" + reason + ", dummy driver: " + SDL_GetError() + "); sound is off");
    return nullptr; // the destructor gives the subsystem back
}

SdlAudioDevice::~SdlAudioDevice() {
    if (device != 0) SDL_CloseAudioDevice(device);
    if (ownsAudioSubsystem) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool SdlAudioDevice::openDevice() {
    SDL_AudioSpec wanted{};
    wanted.freq = SoundBank::kDefaultSampleRate;
    wanted.format = AUDIO_F32SYS;
    wanted.channels = 1;
    wanted.samples = kDeviceBufferFrames;
    wanted.callback = &SdlAudioDevice::callback;
    wanted.userdata = this;
    // No allowed changes: SDL converts to whatever the hardware wants, so the bank's rate always matches.
    SDL_AudioSpec obtained{};
    device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    return device != 0; // opened paused: nothing pulls before start()
}

int SdlAudioDevice::sampleRate() const {
    return SoundBank::kDefaultSampleRate;
}

void SdlAudioDevice::start(Pull value) {
    pull = std::move(value);
    SDL_PauseAudioDevice(device, 0);
}

void SdlAudioDevice::lock() {
    SDL_LockAudioDevice(device);
}

void SdlAudioDevice::unlock() {
    SDL_UnlockAudioDevice(device);
}

void SdlAudioDevice::callback(void* self, std::uint8_t* stream, int bytes) {
    auto* audio = static_cast<SdlAudioDevice*>(self);
    const std::span<float> out(reinterpret_cast<float*>(stream),
                               static_cast<std::size_t>(bytes) / sizeof(float));
    if (audio->pull)
        audio->pull(out);
    else
        std::fill(out.begin(), out.end(), 0.0f);
}

} // namespace hr

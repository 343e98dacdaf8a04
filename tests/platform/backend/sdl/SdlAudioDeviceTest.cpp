#include "platform/backend/sdl/SdlAudioDevice.hpp"
#include "platform/audio/Audio.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace hr {
namespace {

constexpr Sound kAllSounds[] = {Sound::Coin,     Sound::Hourglass,  Sound::ObstacleTick,
                                Sound::Break,    Sound::FormChange, Sound::Chest,
                                Sound::GameOver, Sound::Button,     Sound::Thud};

TEST(SdlAudioDeviceTest, OpenWorksWithoutASoundCardAndReleasesSdl) {
    const Uint32 before = SDL_WasInit(SDL_INIT_AUDIO);
    {
        const auto audio = Audio::open(SdlAudioDevice::open());
        ASSERT_NE(audio, nullptr);
        EXPECT_TRUE(audio->hasDevice()) << "the dummy driver should always open";
        for (Sound s : kAllSounds)
            audio->play(s);
        audio->setMasterVolume(0.3f);
        // Give the device thread a few callbacks while voices are live.
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        for (int i = 0; i < 40; ++i)
            audio->play(Sound::ObstacleTick);
        EXPECT_EQ(audio->playCount(Sound::ObstacleTick), 41);
    }
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), before);
    // A second session after a full shutdown must work just as well.
    const auto again = Audio::open(SdlAudioDevice::open());
    EXPECT_TRUE(again->hasDevice());
}

} // namespace
} // namespace hr

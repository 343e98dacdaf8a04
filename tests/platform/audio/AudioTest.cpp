/*
 * Checks the samples of SoundBank and the mixer that plays them. Audio is tested in three forms:
 * silent, which counts plays and renders zeros; offline, where the test draws samples through
 * render(); and with a device, which draws them through the callback handed to start(). The mixing
 * tests build their own bank at the mixer's rate and compare sample by sample, so they rely on two
 * banks of one rate being identical, which a bank test checks.
 */
#include "platform/audio/Audio.hpp"
#include "platform/audio/SoundBank.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace hr {
namespace {

// Sound::Count is left out because the bank has no samples for it.
constexpr Sound kAllSounds[] = {Sound::Coin,     Sound::Hourglass,  Sound::ObstacleTick,
                                Sound::Break,    Sound::FormChange, Sound::Chest,
                                Sound::GameOver, Sound::Button,     Sound::Thud};

struct SoundShape {
    Sound sound;
    double maxSeconds; // the drain tick repeats every 0.05 s, the UI click must not lag behind a tap
};

// A new sound needs a row here and an entry in kAllSounds, or the bank tests pass over it.
constexpr SoundShape kShapes[] = {
    {Sound::Coin, 0.5},     {Sound::Hourglass, 1.2},  {Sound::ObstacleTick, 0.04},
    {Sound::Break, 0.6},    {Sound::FormChange, 0.5}, {Sound::Chest, 1.2},
    {Sound::GameOver, 2.0}, {Sound::Button, 0.03},    {Sound::Thud, 0.3},
};

// Root mean square, the level of a whole stretch, so a single sample near zero cannot pass for
// silence. An empty span gives 0 instead of a division by zero.
double rms(std::span<const float> samples) {
    double sum = 0.0;
    for (float s : samples)
        sum += static_cast<double>(s) * s;
    return samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

TEST(SoundBankTest, EverySoundIsShortBoundedAndStartsAndEndsInSilence) {
    const SoundBank bank(SoundBank::kDefaultSampleRate);
    const auto rate = static_cast<double>(bank.sampleRate());
    for (const SoundShape& shape : kShapes) {
        SCOPED_TRACE(SoundBank::name(shape.sound));
        const std::span<const float> samples = bank.samples(shape.sound);
        ASSERT_FALSE(samples.empty());
        EXPECT_LE(static_cast<double>(samples.size()) / rate, shape.maxSeconds);

        float peak = 0.0f;
        for (float s : samples) {
            // NaN has to be caught here: std::max(peak, NaN) keeps peak, so the limits below would
            // not notice it.
            ASSERT_TRUE(std::isfinite(s));
            peak = std::max(peak, std::abs(s));
        }
        EXPECT_LE(peak, 1.0f);
        EXPECT_GT(peak, 0.1f) << "inaudible";

        // A sound cut off while still loud clicks even through a short fade: the tail must have died down.
        const auto tail = static_cast<std::size_t>(0.003 * rate);
        // The last 3 ms (144 samples at 48000 Hz) must lie below 5% of the peak, a relative limit
        // that holds quiet sounds to the same rule. last() needs a sound at least that long.
        EXPECT_LT(rms(samples.last(tail)), 0.05 * peak);
        // Starting and ending near zero avoids a click where a voice begins and stops.
        EXPECT_LT(std::abs(samples.back()), 1e-3f);
        EXPECT_LT(std::abs(samples.front()), 1e-3f);
    }
}

TEST(SoundBankTest, IsDeterministicAndKeepsDurationsAcrossRates) {
    const SoundBank a(48000);
    const SoundBank b(48000);
    const SoundBank slow(44100);
    for (Sound s : kAllSounds) {
        SCOPED_TRACE(SoundBank::name(s));
        EXPECT_TRUE(std::ranges::equal(a.samples(s), b.samples(s)));
        // Sample counts differ with the rate, so lengths are compared in seconds: half a second is
        // 24000 samples at 48000 Hz and 22050 at 44100 Hz. The 1 ms of slack leaves room for
        // rounding to whole samples.
        EXPECT_NEAR(static_cast<double>(slow.samples(s).size()) / 44100.0,
                    static_cast<double>(a.samples(s).size()) / 48000.0, 0.001);
    }
}

TEST(SoundBankTest, HandlesBadRatesAndOutOfRangeSounds) {
    // A rate outside the range moves to the nearer limit, so even 0 gives a bank with sounds in
    // it.
    const SoundBank zero(0);
    EXPECT_EQ(zero.sampleRate(), SoundBank::kMinSampleRate);
    EXPECT_FALSE(zero.samples(Sound::Coin).empty());
    EXPECT_EQ(SoundBank(10'000'000).sampleRate(), SoundBank::kMaxSampleRate);
    // This bank is filled, so the empty span comes from the argument: neither Count nor 200 names
    // a sound.
    EXPECT_TRUE(zero.samples(Sound::Count).empty());
    EXPECT_TRUE(zero.samples(static_cast<Sound>(200)).empty());

    // A default-constructed bank holds nothing, unlike one made with rate 0.
    const SoundBank none;
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(none.samples(Sound::Coin).empty());
}

TEST(AudioTest, SilentCountsPlaysWithoutSound) {
    const auto audio = Audio::silent();
    audio->play(Sound::Coin);
    audio->play(Sound::Coin);
    audio->play(Sound::Break);
    audio->play(static_cast<Sound>(200)); // ignored, not a crash
    EXPECT_EQ(audio->playCount(Sound::Coin), 2);
    EXPECT_EQ(audio->playCount(Sound::Break), 1);
    EXPECT_EQ(audio->playCount(Sound::Chest), 0);
    EXPECT_EQ(audio->playCount(Sound::Count), 0);
    EXPECT_FALSE(audio->hasDevice());

    // Filled with ones so that zeros afterwards prove render() wrote the whole buffer.
    std::vector<float> out(256, 1.0f);
    audio->render(out);
    EXPECT_TRUE(std::ranges::all_of(out, [](float s) { return s == 0.0f; }));
}

TEST(AudioTest, MasterVolumeIsClamped) {
    struct Case {
        float in;
        float expected;
    };
    // NaN needs a rule of its own: it compares false with both limits, so std::clamp would hand it
    // back and it would spread into the mix. Here it becomes 0.
    constexpr Case kCases[] = {
        {-1.0f, 0.0f},
        {0.0f, 0.0f},
        {0.25f, 0.25f},
        {1.0f, 1.0f},
        {3.0f, 1.0f},
        {std::numeric_limits<float>::quiet_NaN(), 0.0f},
        {std::numeric_limits<float>::infinity(), 1.0f},
    };
    const auto audio = Audio::silent();
    EXPECT_EQ(audio->masterVolume(), 1.0f);
    for (const Case& c : kCases) {
        audio->setMasterVolume(c.in);
        EXPECT_EQ(audio->masterVolume(), c.expected) << "in " << c.in;
    }
}

class OfflineAudioTest : public ::testing::Test {
protected:
    std::unique_ptr<Audio> audio = Audio::offline();
    // The reference for the mixer's output. Comparing index by index works only while the offline
    // mixer runs at this same rate.
    SoundBank bank{SoundBank::kDefaultSampleRate};

    std::vector<float> render(std::size_t count) {
        std::vector<float> out(count);
        audio->render(out);
        return out;
    }
};

TEST_F(OfflineAudioTest, PlaysTheBankSoundScaledByMasterVolumeThenFallsSilent) {
    const std::span<const float> coin = bank.samples(Sound::Coin);
    audio->setMasterVolume(0.5f);
    render(1000); // lets the volume glide settle

    audio->play(Sound::Coin);
    // Odd block sizes so a voice crosses block boundaries.
    std::vector<float> mixed;
    // The 500 samples past the sound's end show the silence that follows it.
    while (mixed.size() < coin.size() + 500) {
        const std::vector<float> block = render(333);
        mixed.insert(mixed.end(), block.begin(), block.end());
    }
    // Playback begins with the first sample rendered after play(), so mixed[i] lines up with
    // coin[i].
    for (std::size_t i = 0; i < coin.size(); ++i)
        ASSERT_FLOAT_EQ(mixed[i], 0.5f * coin[i]) << "sample " << i;
    for (std::size_t i = coin.size(); i < mixed.size(); ++i)
        ASSERT_EQ(mixed[i], 0.0f) << "sample " << i;
}

TEST_F(OfflineAudioTest, VolumeChangeGlidesInsteadOfJumping) {
    audio->play(Sound::GameOver);
    render(20000); // into the held last note
    audio->setMasterVolume(0.0f);
    const std::vector<float> out = render(2000);
    float largestStep = 0.0f;
    // A gain cut to 0 at once would show as one step as high as the wave at that moment. A last
    // sample of exactly 0 means the glide is over within the 2000 samples.
    for (std::size_t i = 1; i < out.size(); ++i)
        largestStep = std::max(largestStep, std::abs(out[i] - out[i - 1]));
    EXPECT_LT(largestStep, 0.1f);
    EXPECT_EQ(out.back(), 0.0f);
}

TEST_F(OfflineAudioTest, FullPoolStillStartsANewSoundAndNeverClips) {
    const std::span<const float> gameOver = bank.samples(Sound::GameOver);
    const std::span<const float> coin = bank.samples(Sound::Coin);
    // Nothing is rendered between these calls, so the voices run in step, and the expected mix is
    // the same whichever one is replaced.
    for (int i = 0; i < Audio::kVoiceCount; ++i)
        audio->play(Sound::GameOver);
    constexpr std::size_t kLead = 1000;
    render(kLead);

    audio->play(Sound::Coin); // replaces one of the identical game-over voices
    const std::vector<float> out = render(coin.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        ASSERT_LE(std::abs(out[i]), 1.0f);
        // At output sample i the remaining voices are at kLead + i and the new coin is at i. Their
        // sum is limited to -1 to 1, as the mixer's output must be.
        const float expected =
            std::clamp((Audio::kVoiceCount - 1) * gameOver[kLead + i] + coin[i], -1.0f, 1.0f);
        ASSERT_NEAR(out[i], expected, 1e-4f) << "sample " << i;
    }
    // The count is of plays asked for, not of voices sounding, so replacing a voice does not lower
    // it.
    EXPECT_EQ(audio->playCount(Sound::GameOver), Audio::kVoiceCount);
}

// Stands in for a sound card: pulls only when the test says, and tells what the mixer asked of it.
class FakeDevice final : public AudioDevice {
public:
    // Kept outside the device because Audio owns and destroys the device, and the test reads
    // destroyed after that. It has to outlive the Audio.
    struct State {
        Pull pull;
        int locks = 0;
        bool locked = false;
        bool destroyed = false;
    };
    FakeDevice(State& state, int rate) : state(state), rate(rate) {}
    ~FakeDevice() override { state.destroyed = true; }
    int sampleRate() const override { return rate; }
    void start(Pull pull) override { state.pull = std::move(pull); }
    void lock() override {
        // A second lock before an unlock fails the test, as does an unlock without a lock.
        EXPECT_FALSE(state.locked);
        state.locked = true;
        ++state.locks;
    }
    void unlock() override {
        EXPECT_TRUE(state.locked);
        state.locked = false;
    }

private:
    State& state;
    int rate;
};

TEST(AudioTest, MixesIntoItsDeviceAtTheDeviceRate) {
    constexpr int kRate = 22050;
    FakeDevice::State device;
    auto audio = Audio::open(std::make_unique<FakeDevice>(device, kRate));
    ASSERT_TRUE(device.pull) << "the device was not started";
    EXPECT_TRUE(audio->hasDevice());

    audio->play(Sound::Coin);
    // Counted since the device was made: opening took no lock, and play() took it once and gave it
    // back.
    EXPECT_EQ(device.locks, 1) << "a voice started without the device lock";
    EXPECT_FALSE(device.locked);
    // The device owns the stream: render() has nothing to give.
    std::vector<float> rendered(64, 1.0f);
    audio->render(rendered);
    EXPECT_TRUE(std::ranges::all_of(rendered, [](float s) { return s == 0.0f; }));

    // Built at the device's rate, so equal samples show that the mixer made its sounds for 22050
    // Hz. The master volume is still at its initial 1, so nothing is scaled.
    const SoundBank bank(kRate);
    const std::span<const float> coin = bank.samples(Sound::Coin);
    std::vector<float> pulled(coin.size());
    device.pull(pulled);
    for (std::size_t i = 0; i < coin.size(); ++i)
        ASSERT_FLOAT_EQ(pulled[i], coin[i]) << "sample " << i;

    // Destroys the device through its owner. The state was declared before audio and is still
    // there to read.
    audio.reset();
    EXPECT_TRUE(device.destroyed);
}

} // namespace
} // namespace hr

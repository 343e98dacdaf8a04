#include "app/SimRun.hpp"
#include "game/PrefKeys.hpp"

#include "platform/audio/Audio.hpp"
#include "platform/core/Engine.hpp"
#include "platform/core/Log.hpp"
#include "platform/prefs/PrefStore.hpp"
#include "platform/services/AppServices.hpp"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <random>
#include <string>

namespace hr {
namespace {

namespace fs = std::filesystem;

struct Felt {
    std::array<int, kHapticCount> count{};
    int coins = 0, hourglasses = 0, chests = 0, breaks = 0, gameOvers = 0;
    int operator[](Haptic h) const { return count[static_cast<std::size_t>(h)]; }
};

// One headless run of a shipped level to its end, with the vibration setting stored beforehand (or not).
Felt play(int level, bool autopilot, const char* vibration) {
    std::random_device seed;
    const fs::path dir = fs::temp_directory_path() / ("hr-haptics-" + std::to_string(seed()));
    if (vibration) {
        PrefStore prefs = PrefStore::open(dir / "prefs.db");
        prefs.setString(kVibrationKey, vibration);
        prefs.save();
    }
    SimOptions options;
    options.level = level;
    options.autopilot = autopilot;
    options.dataDir = dir;
    options.fps = 30;
    options.seed = 3;
    Felt felt;
    {
        SimRun run(options);
        if (!run.start()) {
            ADD_FAILURE() << "level " << level << " did not start";
            return felt;
        }
        do
            run.step();
        while (!run.finished());
        const AppServices& services = run.engine().services();
        for (std::size_t i = 0; i < kHapticCount; ++i)
            felt.count[i] = services.vibrationCount(static_cast<Haptic>(i));
        const Audio& audio = run.engine().audio();
        felt.coins = audio.playCount(Sound::Coin);
        felt.hourglasses = audio.playCount(Sound::Hourglass);
        felt.chests = audio.playCount(Sound::Chest);
        felt.breaks = audio.playCount(Sound::Break);
        felt.gameOvers = audio.playCount(Sound::GameOver);
    }
    fs::remove_all(dir);
    return felt;
}

class Haptics : public ::testing::Test {
protected:
    void SetUp() override { setLogQuiet(true); }
    void TearDown() override { setLogQuiet(false); }
};

// Each moment that has a sound is felt exactly as often as it is heard (the best adult's smashing has no
// sound, so breaks may be felt more often); between them the runs below meet each such moment. The wall
// stop has no sound either: tests/player/TimeFlowTest.cpp feels it.
TEST_F(Haptics, EveryMomentIsFeltWithVibrationOnAsOftenAsItIsHeard) {
    struct Case {
        int level;
        bool autopilot;
    };
    const Case cases[] = {{2, true}, {8, true}, {7, false}}; // hands off, level 7 is lost
    Felt total;
    for (const Case& c : cases) {
        SCOPED_TRACE("level " + std::to_string(c.level) + (c.autopilot ? " autopilot" : " hands off"));
        const Felt felt = play(c.level, c.autopilot, nullptr);
        EXPECT_EQ(felt[Haptic::Pickup], felt.coins + felt.hourglasses + felt.chests);
        EXPECT_GE(felt[Haptic::Break], felt.breaks) << "every obstacle counted down to zero is felt";
        EXPECT_EQ(felt[Haptic::GameOver], felt.gameOvers);
        for (std::size_t i = 0; i < kHapticCount; ++i)
            total.count[i] += felt.count[i];
    }
    for (Haptic h : {Haptic::Pickup, Haptic::Break, Haptic::GameOver})
        EXPECT_GT(total[h], 0) << "moment " << static_cast<int>(h)
                               << " never came up: the cases test nothing";
}

TEST_F(Haptics, NothingIsFeltWithVibrationOff) {
    const Felt felt = play(8, true, "Disabled");
    for (std::size_t i = 0; i < kHapticCount; ++i)
        EXPECT_EQ(felt.count[i], 0) << "moment " << i;
    EXPECT_GT(felt.coins, 0) << "the run happened";
    EXPECT_GT(play(2, true, "Enabled")[Haptic::Pickup], 0) << "\"Enabled\" is on";
}

} // namespace
} // namespace hr

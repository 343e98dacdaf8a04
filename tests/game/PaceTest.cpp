#include "tests/game/GameFixture.hpp"

#include <string>
#include <tuple>

// The game's timed sequences take the same game time at every frame rate: each wait counts from the end of
// the one before it, so only the last step can land up to a frame late.
namespace hr::testing {
namespace {

using Form = GameController::Form;

/// The fixture's level run at another frame length than the fixture's own.
class FrameRate : public GameFixture {
protected:
    double frameSeconds = kFrame;

    /// Runs frames of `frameSeconds` until `done` holds or `seconds` of game time passed.
    template <class Pred> bool runFor(Pred done, double seconds) {
        const int limit = static_cast<int>(seconds / frameSeconds) + 1;
        for (int i = 0; i < limit; ++i) {
            if (done()) return true;
            engine.frame(frameSeconds);
        }
        return done();
    }
    /// `elapsed` is `expected` or falls in the frame that follows it.
    void expectWithinAFrameAfter(double elapsed, double expected) {
        EXPECT_GE(elapsed, expected - 1e-6);
        EXPECT_LT(elapsed, expected + frameSeconds) << "more than a frame late";
    }
};

std::string fpsName(int fps) {
    return "At" + std::to_string(fps) + "fps";
}

class Pace : public FrameRate, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        FrameRate::SetUp();
        frameSeconds = 1.0 / GetParam();
    }
};

TEST_P(Pace, BestAdultLastsFiftyCountdownTicks) {
    enterBody(2);
    setAge(150, Form::Adult);
    gc().ControlAge();
    ASSERT_EQ(GameController::currentForm, Form::BestAdult);
    EXPECT_EQ(GameController::age, 199) << "+50, then the first tick at once";
    const double enteredAt = engine.time().gameTime();
    ASSERT_TRUE(runFor([] { return GameController::currentForm == Form::Adult; }, 6.0));
    EXPECT_EQ(GameController::age, 124);
    expectWithinAFrameAfter(engine.time().gameTime() - enteredAt, 50 * 0.075);
}

TEST_P(Pace, BonusStretchFromThirtyFiveCompletesTheLevelAfterOnePointEightSeconds) {
    GameController::age = 35;
    gc().ControlAge();
    follower().setFollowSpeed(13.0f);
    spawn("Finish", {0, 1.5f, 4});
    ASSERT_TRUE(runFor([&] { return gc().onBonusPart; }, 2.0));
    EXPECT_EQ(GameController::age, 34);
    const double finishedAt = engine.time().gameTime();
    ASSERT_TRUE(runFor([&] { return handler().completedCount() > 0; }, 4.0));
    EXPECT_EQ(GameController::age, -1);
    EXPECT_FALSE(GameController::gameOver);
    // 35 more years at 0.05 s each, then the call one wait later sees -1.
    expectWithinAFrameAfter(engine.time().gameTime() - finishedAt, 36 * 0.05);
}

INSTANTIATE_TEST_SUITE_P(PaceTest, Pace, ::testing::Values(24, 30, 60, 120),
                         [](const auto& info) { return fpsName(info.param); });

class DrainPace : public FrameRate, public ::testing::WithParamInterface<std::tuple<int, int>> {
protected:
    void SetUp() override {
        FrameRate::SetUp();
        frameSeconds = 1.0 / std::get<0>(GetParam());
    }
};

TEST_P(DrainPace, ObstacleDrainTicksEveryFiftiethOfASecondFromFirstToLast) {
    const int count = std::get<1>(GetParam());
    const int startAge = 19; // the crawling baby's band holds the whole drain: no body switch midway
    GameController::age = startAge;
    gc().ControlAge();
    follower().setFollowSpeed(GameController::speedOf(GameController::currentForm));
    obstacleAt(20, count);
    ASSERT_TRUE(runFor([&] { return GameController::age == startAge - 1; }, 4.0));
    const double firstTick = engine.time().gameTime();
    ASSERT_TRUE(runFor([&] { return GameController::age == startAge - count; }, 4.0));
    const double lastTick = engine.time().gameTime();
    engine.frame(frameSeconds);
    EXPECT_EQ(GameController::age, startAge - count) << "the drain ended with its count";
    expectWithinAFrameAfter(lastTick - firstTick, (count - 1) * 0.05);
}

INSTANTIATE_TEST_SUITE_P(PaceTest, DrainPace,
                         ::testing::Combine(::testing::Values(24, 30, 60, 120), ::testing::Values(7, 19)),
                         [](const auto& info) {
                             return fpsName(std::get<0>(info.param)) + "Count" +
                                    std::to_string(std::get<1>(info.param));
                         });

} // namespace
} // namespace hr::testing

#include "tests/game/GameFixture.hpp"

#include "track/ChestController.hpp"
#include "track/CoinController.hpp"

#include "platform/input/Input.hpp"

namespace hr::testing {
namespace {

using Form = GameController::Form;

class RunEnd : public GameFixture {
protected:
    void walkAt(int age) {
        GameController::age = age;
        gc().ControlAge();
        follower().setFollowSpeed(GameController::speedOf(GameController::currentForm));
    }
};

// The age runs out on the obstacle's last point: the tick that takes the last year also takes the count
// to zero. The lost character must stand there, not break the block and walk on into what lies behind it.
struct LastPoint {
    const char* name;
    int age;
    int count;
};
void PrintTo(const LastPoint& c, std::ostream* os) {
    *os << c.name;
}

class LostOnTheLastPoint : public RunEnd, public ::testing::WithParamInterface<LastPoint> {};

TEST_P(LostOnTheLastPoint, TheCharacterStandsAndNothingChangesUntilTheScreen) {
    const LastPoint p = GetParam();
    walkAt(p.age);
    ObstacleController& o = obstacleAt(20, p.count);
    NodeRef block = o.node().ref();
    Node* glass = spawn("Hourglass", {0, 1, 24});
    NodeRef glassRef = glass->ref();
    spawn("Finish", {0, 1.5f, 27});
    ASSERT_TRUE(runUntil([] { return GameController::gameOver; }));
    EXPECT_EQ(GameController::age, -1);
    EXPECT_EQ(o.count, 0) << "the tick ran to its end";
    const int barValue = ImageController::value;
    const float stoodAt = follower().travelled();
    // The second until the game-over screen, and a while after it with time running again.
    for (int i = 0; i < 120; ++i) {
        frames(1);
        ASSERT_EQ(follower().followSpeed(), 0.0f) << "frame " << i;
    }
    EXPECT_EQ(handler().gameOverCount(), 1);
    engine.time().setTimeScale(1.0f);
    frames(240);
    EXPECT_EQ(follower().followSpeed(), 0.0f);
    EXPECT_FLOAT_EQ(follower().travelled(), stoodAt);
    EXPECT_TRUE(block) << "the block did not break";
    EXPECT_TRUE(glassRef) << "nothing was picked up";
    EXPECT_FALSE(gc().onBonusPart) << "the finish did nothing";
    EXPECT_EQ(GameController::age, -1);
    EXPECT_EQ(ImageController::value, barValue);
    EXPECT_EQ(handler().gameOverCount(), 1);
    EXPECT_EQ(handler().completedCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(RunEnd, LostOnTheLastPoint,
                         ::testing::Values(LastPoint{"Age10Count11", 10, 11},
                                           LastPoint{"Age9Count10", 9, 10}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunEnd, ALostCharacterTakesNothingThatComesToIt) {
    walkAt(0);
    obstacleAt(20, 10);
    ASSERT_TRUE(runUntil([] { return GameController::gameOver; }));
    // Things that reach the standing character after the end: none counts.
    const glm::vec3 at = bodyNode(0).worldPosition() + glm::vec3(0, 1, 0);
    NodeRef glass = spawn("Hourglass", at)->ref();
    auto* coin = spawn("Coin", at)->getComponent<CoinController>();
    spawn("Finish", at);
    auto* chest = spawn("Chest", at)->getComponent<ChestController>();
    frames(6);
    EXPECT_TRUE(glass);
    EXPECT_FALSE(coin->collected);
    EXPECT_FALSE(chest->collected);
    EXPECT_FALSE(gc().onBonusPart);
    EXPECT_EQ(GameController::age, -1);
    EXPECT_EQ(follower().followSpeed(), 0.0f);
}

TEST_F(RunEnd, TheOpenedChestHoldsTheAdultWhenItsPowerUpEndsInThePause) {
    enterBody(2);
    setAge(150, Form::Adult);
    gc().ControlAge();
    ASSERT_EQ(GameController::currentForm, Form::BestAdult);
    follower().setFollowSpeed(GameController::speedOf(Form::BestAdult));
    gc().GameFinish();
    // The chest comes 3.3 s into the 3.75 s power-up: the countdown ends inside the one-second pause.
    frames(396);
    ASSERT_EQ(GameController::currentForm, Form::BestAdult);
    auto* chest = spawn("Chest", bodyNode(2).worldPosition())->getComponent<ChestController>();
    ASSERT_TRUE(runUntil([&] { return chest->collected; }, 10));
    const float stoodAt = follower().travelled();
    int frame = 0;
    while (handler().completedCount() == 0 && frame < 240) {
        frames(1);
        ++frame;
        ASSERT_EQ(follower().followSpeed(), 0.0f) << "frame " << frame << " of the pause";
    }
    EXPECT_EQ(handler().completedCount(), 1);
    EXPECT_EQ(GameController::currentForm, Form::Adult) << "the power-up did end within the pause";
    EXPECT_FLOAT_EQ(follower().travelled(), stoodAt);
}

} // namespace
} // namespace hr::testing

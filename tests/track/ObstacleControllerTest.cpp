/*
 * Runs an obstacle's count-down task against the game's age and checks the label, tint, node and
 * body left behind. Each tick moves the count and the static age down by one and rewrites the
 * label; a tick that brings the count to zero breaks the obstacle and ends the task. The CountDown
 * fixture places the obstacle, sets the age, then starts the task on the baby body, so one tick
 * has already run when start() returns. Later ticks depend on stepping the engine by hand with
 * frames().
 */
#include "tests/game/GameFixture.hpp"

#include "platform/render/MeshRenderer.hpp"
#include "platform/render/TextLabel.hpp"

#include <limits>
#include <string>

namespace hr::testing {
namespace {

using Form = GameController::Form;

// The blend factor is count / 75 held within 0 and 1: a count of 37 gives about 0.493, while -5
// stays fully green and 100 fully red.
TEST_F(GameFixture, ObstacleTintBlendsGreenToRedByCount) {
    ObstacleController& o = obstacleAt(200, 10);
    struct Case {
        int count;
        float t;
    };
    for (const Case c :
         {Case{0, 0.0f}, Case{-5, 0.0f}, Case{37, 37.0f / 75.0f}, Case{75, 1.0f}, Case{100, 1.0f}}) {
        const glm::vec4 expected = o.greenColor + (o.redColor - o.greenColor) * c.t;
        const glm::vec4 got = o.colorFor(c.count);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(got[i], expected[i], 1e-6f) << c.count;
    }
}

TEST_F(GameFixture, ObstacleSetUpShowsItsCountAndTint) {
    ObstacleController& o = obstacleAt(200, 37);
    frames(1);
    EXPECT_FALSE(o.decrease);
    EXPECT_EQ(o.startCount, 37);
    EXPECT_EQ(o.tmp->text, "37");
    const glm::vec4 c = o.meshRenderer->drawMaterial().color;
    EXPECT_NEAR(c.x, o.colorFor(37).x, 1e-6f);
    EXPECT_EQ(&o.vane->parent()->parent()->getComponent<ObstacleController>()->node(), &o.node());
}

// A count-down started directly as a task of the baby body, as the time flow does.
class CountDown : public GameFixture {
protected:
    ObstacleController* obstacle = nullptr;
    TaskHandle handle;
    void start(int count, int age) {
        obstacle = &obstacleAt(300, count);
        frames(1);
        // The age is written straight to the static, so ControlAge() has to run before the task
        // starts for the game to act on it.
        GameController::age = age;
        gc().ControlAge();
        handle = engine.startTask(baby(), obstacle->DecreaseCount());
    }
};

TEST_F(CountDown, TicksOneYearAtOnceThenEveryFiftiethOfASecond) {
    start(5, 15);
    EXPECT_EQ(GameController::age, 14) << "the first tick runs inside the start";
    EXPECT_EQ(obstacle->count, 4);
    EXPECT_EQ(obstacle->tmp->text, "4");
    // Ticks are six fixture frames apart: five leave the age at 14 and the sixth brings it to 13.
    frames(5);
    EXPECT_EQ(GameController::age, 14);
    frames(1);
    EXPECT_EQ(GameController::age, 13) << "0.05 s later";
    // The reference is taken while the node still exists, because the raw obstacle pointer must
    // not be used once the fifth tick has removed it.
    NodeRef ref = obstacle->node().ref();
    frames(6 * 3);
    EXPECT_EQ(GameController::age, 10) << "5 ticks took 5 years";
    EXPECT_FALSE(ref) << "broken on the fifth tick and removed at the end of that frame";
    EXPECT_EQ(engine.counters().get("obstaclesBroken"), 1);
}

TEST_F(CountDown, StoppedHalfwayKeepsItsCountAndResumesFromIt) {
    start(6, 15);
    frames(6 * 2); // three ticks in all
    EXPECT_EQ(obstacle->count, 3);
    engine.stopTask(handle);
    obstacle->decrease = false;
    const std::string label = obstacle->tmp->text;
    frames(60);
    EXPECT_EQ(obstacle->count, 3);
    EXPECT_EQ(obstacle->tmp->text, label);
    EXPECT_EQ(GameController::age, 12);
    // A new task ticks inside its start even though the flag was just cleared, so the count goes
    // from 3 to 2 at once.
    handle = engine.startTask(baby(), obstacle->DecreaseCount());
    EXPECT_EQ(obstacle->count, 2);
    EXPECT_EQ(GameController::age, 11);
}

TEST_F(CountDown, ClearedFlagEndsItAtTheNextResume) {
    start(6, 15);
    obstacle->decrease = false;
    frames(60);
    EXPECT_EQ(obstacle->count, 5) << "only the first tick ran";
    EXPECT_FALSE(engine.tasks().running(handle));
}

TEST_F(CountDown, CountOfOneBreaksInsideTheStartCall) {
    start(1, 15);
    EXPECT_EQ(obstacle->count, 0);
    EXPECT_TRUE(obstacle->node().removalPending());
    EXPECT_FALSE(engine.tasks().running(handle));
}

TEST_F(CountDown, CountOfZeroOrLessTicksOn) {
    // The first tick gives -1 and four more give -5, so a count that starts at zero passes the
    // breaking point without stopping there.
    start(0, 19);
    frames(6 * 4);
    EXPECT_EQ(obstacle->count, -5);
    EXPECT_EQ(GameController::age, 14);
    EXPECT_TRUE(engine.tasks().running(handle));
}

// Subtracting one from the lowest int would be undefined behaviour, so the count has to hold still
// while the ticks go on.
TEST_F(CountDown, CountAtTheBottomOfTheIntRangeTicksOnWithoutOverflowing) {
    constexpr int kMin = std::numeric_limits<int>::min();
    start(kMin, 19);
    frames(6 * 4);
    EXPECT_EQ(obstacle->count, kMin) << "the count stays at the bottom";
    EXPECT_EQ(obstacle->tmp->text, std::to_string(kMin));
    EXPECT_EQ(GameController::age, 14) << "the years drain as for any count";
    EXPECT_TRUE(engine.tasks().running(handle));
}

TEST_F(CountDown, BodySwitchInsideATickSendsTheEndToTheNewFormsBody) {
    // Teen at 40 with an obstacle of 1: the tick takes the age to 39, the baby body takes over, and the
    // count reaches 0 in that same tick: the baby's end-of-flow sequence runs.
    enterBody(1);
    obstacle = &obstacleAt(300, 1);
    frames(1);
    setAge(40, Form::Kid);
    // The task is started on the teen body, yet the trigger must land on the body active after the
    // switch.
    engine.startTask(teen(), obstacle->DecreaseCount());
    EXPECT_EQ(GameController::currentForm, Form::WalkingBaby);
    EXPECT_EQ(activeBody(), 0);
    EXPECT_EQ(baby().anim->triggerCount("EndTimeFlowing"), 1);
    EXPECT_EQ(teen().animator()->triggerCount("EndTimeFlowing"), 0);
}

} // namespace
} // namespace hr::testing

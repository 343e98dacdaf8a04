#include "tests/game/GameFixture.hpp"
#include "tests/support/CaseName.hpp"

#include "platform/input/Input.hpp"
#include "platform/motion/ScaleTween.hpp"
#include "platform/services/AppServices.hpp"

namespace hr::testing {
namespace {

using Form = GameController::Form;

class TimeFlow : public GameFixture {
protected:
    /// Flow effects attached to bodies and not on their way out.
    int liveFlowEffects() {
        int n = 0;
        for (int b = 0; b < 3; ++b)
            for (const Node* c : bodyNode(b).children())
                if (c->name() == "FlowFx" && !c->removalPending()) ++n;
        return n;
    }
    void startRun(int age) {
        GameController::age = age;
        gc().ControlAge();
        follower().setFollowSpeed(GameController::speedOf(GameController::currentForm));
    }
    Animator& babyAnim() { return *baby().anim.get(); }
};

TEST_F(TimeFlow, DrainsTheCountAndWalksOnFifteenHundredthsAfterTheLastTick) {
    startRun(19);
    ObstacleController& o = obstacleAt(20, 5);
    NodeRef obstacle = o.node().ref();
    ASSERT_TRUE(runUntil([] { return GameController::timeFlowing; }));
    EXPECT_EQ(GameController::age, 18) << "the first year flows at once";
    EXPECT_EQ(follower().followSpeed(), 0.0f);
    EXPECT_EQ(babyAnim().triggerCount("TimeFlowing"), 1);
    EXPECT_EQ(liveFlowEffects(), 1);
    const float stoppedAt = follower().travelled();
    frames(4 * 6); // four more ticks: the last one breaks it
    EXPECT_EQ(GameController::age, 14);
    EXPECT_FALSE(obstacle);
    EXPECT_FALSE(GameController::timeFlowing);
    frames(17); // 0.15 s is 18 frames: still standing just before
    EXPECT_EQ(follower().followSpeed(), 0.0f);
    EXPECT_EQ(liveFlowEffects(), 1);
    frames(1);
    EXPECT_EQ(follower().followSpeed(), 13.0f);
    EXPECT_EQ(liveFlowEffects(), 0);
    EXPECT_FLOAT_EQ(follower().travelled(), stoppedAt);
    frames(1);
    EXPECT_GT(follower().travelled(), stoppedAt);
}

TEST_F(TimeFlow, SteeringOffStopsTheFlowAndLeavesTheRemainingCount) {
    startRun(19);
    ObstacleController& o = obstacleAt(20, 30, -1.5f);
    ASSERT_TRUE(runUntil([] { return GameController::timeFlowing; }));
    frames(6 * 3);
    const int left = o.count;
    // Drag right by 250 px: 5 units sideways, clear of the block.
    engine.input().feedPointerDown(500, 900);
    frames(1);
    engine.input().feedPointerMove(750, 900);
    frames(2); // the baby looks ahead before it steers: the next frame sees the open road
    EXPECT_FALSE(GameController::timeFlowing);
    EXPECT_EQ(babyAnim().triggerCount("EndTimeFlowing"), 1);
    EXPECT_EQ(follower().followSpeed(), 13.0f);
    EXPECT_EQ(liveFlowEffects(), 0);
    EXPECT_EQ(o.count, left);
    EXPECT_FALSE(o.decrease);
    // Back in front of it: a fresh flow from the remaining count.
    engine.input().feedPointerMove(500, 900);
    frames(2);
    EXPECT_TRUE(GameController::timeFlowing);
    EXPECT_EQ(babyAnim().triggerCount("TimeFlowing"), 2);
    EXPECT_EQ(o.count, left - 1);
}

TEST_F(TimeFlow, SteeringStraightToAnotherObstacleMovesTheFlow) {
    startRun(19);
    ObstacleController& first = obstacleAt(20, 30, 0.0f);
    ObstacleController& second = obstacleAt(20, 30, 4.5f);
    ASSERT_TRUE(runUntil([] { return GameController::timeFlowing; }));
    frames(6);
    const int firstLeft = first.count;
    engine.input().feedPointerDown(500, 900);
    frames(1);
    engine.input().feedPointerMove(500 + 225, 900); // 4.5 units: from the first block to the one beside it
    frames(2);
    EXPECT_TRUE(GameController::timeFlowing);
    EXPECT_EQ(babyAnim().triggerCount("TimeFlowing"), 1) << "no new TimeFlowing";
    EXPECT_EQ(babyAnim().triggerCount("EndTimeFlowing"), 0);
    EXPECT_EQ(follower().followSpeed(), 0.0f);
    EXPECT_EQ(liveFlowEffects(), 1);
    EXPECT_EQ(first.count, firstLeft);
    EXPECT_TRUE(second.decrease);
    EXPECT_EQ(second.count, 29);
}

TEST_F(TimeFlow, ObstacleMetDuringTheEndWaitStartsANewFlowThatTheWaitLeavesAlone) {
    startRun(19);
    obstacleAt(20, 1);
    obstacleAt(20.6f, 30); // right behind it: within reach as soon as the first is gone
    ASSERT_TRUE(runUntil([] { return GameController::timeFlowing; }));
    // The first broke at once (count 1); the second is seen in the next frame, inside the 0.15 s wait.
    frames(2);
    EXPECT_TRUE(GameController::timeFlowing);
    EXPECT_EQ(babyAnim().triggerCount("TimeFlowing"), 2);
    frames(30);
    EXPECT_TRUE(GameController::timeFlowing);
    EXPECT_EQ(follower().followSpeed(), 0.0f) << "the pending end-of-flow did not restore the speed";
    EXPECT_EQ(liveFlowEffects(), 1);
}

TEST_F(TimeFlow, WallBeyondTheStopDistanceEndsAFlowWithoutStopping) {
    startRun(19);
    ObstacleController& o = obstacleAt(20, 30, 0.0f);
    spawn("Wall", {4.5f, 1.5f, 22.5f});
    ASSERT_TRUE(runUntil([] { return GameController::timeFlowing; }));
    const float z = bodyNode(0).worldPosition().z;
    // Steer right, in front of the wall: it is ~3 ahead, beyond the crawling baby's 1.6.
    engine.input().feedPointerDown(500, 900);
    frames(1);
    engine.input().feedPointerMove(725, 900);
    frames(2);
    EXPECT_FALSE(GameController::timeFlowing);
    EXPECT_FALSE(GameController::hitToWall);
    EXPECT_EQ(follower().followSpeed(), 13.0f);
    EXPECT_LT(o.count, 30);
    (void)z;
}

struct StopCase {
    const char* name;
    int age;
    int body;
    float stopDistance;
};
void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name << ": age " << c.age << " in body " << c.body << ", stops " << c.stopDistance
        << " short of the wall";
}

class WallStop : public TimeFlow, public ::testing::WithParamInterface<StopCase> {};

TEST_P(WallStop, StopsInFrontOfAWallAtItsDistance) {
    const StopCase c = GetParam();
    enterBody(c.body);
    GameController::currentForm = Form::CrawlingBaby;
    GameController::age = c.age;
    gc().ControlAge();
    enterBody(c.body);
    follower().setFollowSpeed(10.0f);
    Node* wall = spawn("Wall", {0.0f, 1.5f, 30.0f});
    const float face = 30.0f - 0.5f;
    ASSERT_TRUE(runUntil([] { return GameController::hitToWall; }));
    const float gap = face - bodyNode(c.body).worldPosition().z;
    EXPECT_LT(gap, c.stopDistance) << c.name;
    EXPECT_GT(gap, c.stopDistance - 0.2f) << c.name << ": stops within a frame of the distance";
    EXPECT_EQ(follower().followSpeed(), 0.0f);
    frames(5);
    EXPECT_EQ(engine.services().vibrationCount(Haptic::WallHit), 1)
        << c.name << ": felt once, not every frame";
    // Moving the wall away releases the stop at the form's speed.
    wall->setLocalPosition({20.0f, 1.5f, 30.0f});
    frames(4);
    EXPECT_FALSE(GameController::hitToWall);
    EXPECT_EQ(follower().followSpeed(), GameController::speedOf(GameController::currentForm)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(TimeFlow, WallStop,
                         ::testing::Values(StopCase{"crawling", 5, 0, 1.6f}, StopCase{"walking", 25, 0, 1.0f},
                                           StopCase{"kid", 45, 1, 2.5f}, StopCase{"adult", 125, 2, 2.5f}),
                         CaseName());

TEST_F(TimeFlow, HourglassAheadCountsAsOpenRoad) {
    startRun(5);
    Node* wall = spawn("Wall", {0.0f, 1.5f, 30.0f});
    ASSERT_TRUE(runUntil([] { return GameController::hitToWall; }));
    // An hourglass between the body and the wall is the nearest thing ahead.
    const float z = bodyNode(0).worldPosition().z;
    spawn("Hourglass", {0.0f, 1.0f, z + 1.0f});
    frames(2);
    EXPECT_FALSE(GameController::hitToWall);
    EXPECT_EQ(follower().followSpeed(), 13.0f);
    (void)wall;
}

TEST_F(TimeFlow, SteeringIsClampedByTheRoadAndPushedFromANearWall) {
    startRun(5);
    follower().setFollowSpeed(0.0f);
    frames(1);
    // A drag far to the right ends at half the road.
    engine.input().feedPointerDown(100, 900);
    frames(1);
    engine.input().feedPointerMove(1000, 900);
    frames(1);
    EXPECT_FLOAT_EQ(bodyNode(0).localPosition().x, 5.5f);
    // More than 1200 px in one frame counts as 1200 (24 units), then the left edge holds.
    engine.input().feedPointerMove(1000 - 1500, 900);
    frames(1);
    EXPECT_FLOAT_EQ(bodyNode(0).localPosition().x, -5.5f);
    // A wall just left of the body, pointer held still: pushed right to where the ray measures 1.
    engine.input().feedPointerUp();
    frames(1);
    bodyNode(0).setLocalPosition({0.0f, 0.0f, 0.0f});
    const float bodyX = bodyNode(0).worldPosition().x;
    // Walls are 4 wide (x): the right face sits 0.3 left of the body; the left ray starts 0.5 right of the
    // body, so it measures 0.8 and the body goes to where it would measure 1.
    spawn("Wall", {bodyX - 2.0f - 0.3f, 1.5f, bodyNode(0).worldPosition().z});
    engine.input().feedPointerDown(500, 900);
    frames(1);
    EXPECT_NEAR(bodyNode(0).localPosition().x, 0.2f, 1e-3f) << "pushed away from the wall";
    frames(1);
    EXPECT_NEAR(bodyNode(0).localPosition().x, 0.2f, 1e-3f) << "and no further";
}

TEST_F(TimeFlow, BestAdultReenteredStartsAFreshCountdown) {
    enterBody(2);
    setAge(150, Form::Adult);
    gc().ControlAge();
    const TaskHandle first = adult().bestAdultCountdown();
    frames(9 * 10);
    GameController::age += 30; // another bonus while still BestAdult changes nothing
    gc().ControlAge();
    EXPECT_EQ(adult().bestAdultCountdown(), first);
    // Leave, then come back: the old task stays stopped and one fresh countdown runs.
    runUntil([] { return GameController::currentForm == Form::Adult; });
    EXPECT_FALSE(engine.tasks().running(first));
    GameController::age = 150;
    gc().ControlAge();
    EXPECT_NE(adult().bestAdultCountdown(), first);
    EXPECT_TRUE(engine.tasks().running(adult().bestAdultCountdown()));
    EXPECT_EQ(engine.tasks().countOwnedBy(adult()), 1u);
}

TEST_F(TimeFlow, GrowingIntoKidSwitchesToTheTeenAtTheBabysPlace) {
    startRun(39);
    bodyNode(0).setLocalPosition({2.0f, 0.0f, 0.0f});
    baby().dragOrigin = 321.0f;
    GameController::age = 49;
    gc().ControlAge();
    EXPECT_EQ(activeBody(), 1);
    EXPECT_EQ(GameController::preForm, Form::WalkingBaby);
    EXPECT_NEAR(bodyNode(1).localPosition().x, 2.0f, 1e-4f);
    EXPECT_FLOAT_EQ(teen().dragOrigin, 321.0f);
    EXPECT_FLOAT_EQ(bodyNode(1).localScale().x, 2.5f);
    frames(60);
    EXPECT_FLOAT_EQ(bodyNode(1).localScale().x, 4.0f) << "tweened to 4 within 0.5 s";
    EXPECT_EQ(follower().followSpeed(), 16.0f) << "runs at the form it shows";
}

TEST_F(TimeFlow, ShrinkingIntoTheBabyDuringADrainKeepsOneFlowEffect) {
    enterBody(1);
    setAge(41, Form::Kid);
    follower().setFollowSpeed(16.0f);
    ObstacleController& o = obstacleAt(20, 30);
    ASSERT_TRUE(runUntil([] { return GameController::currentForm == Form::WalkingBaby; }));
    EXPECT_EQ(activeBody(), 0);
    EXPECT_TRUE(baby().anim->getBool("Walking"));
    EXPECT_FLOAT_EQ(bodyNode(0).localScale().x, 9.0f);
    EXPECT_EQ(liveFlowEffects(), 1);
    EXPECT_TRUE(baby().flowEffectNode());
    EXPECT_EQ(baby().flowEffectNode()->parent(), &bodyNode(0));
    frames(2);
    EXPECT_TRUE(GameController::timeFlowing) << "the baby's look-ahead resumes the flow";
    EXPECT_TRUE(o.decrease);
    frames(60);
    EXPECT_FLOAT_EQ(bodyNode(0).localScale().x, 5.0f);
    EXPECT_EQ(liveFlowEffects(), 1);
}

TEST_F(TimeFlow, ShrinkingFromAdultLeavesTheBabyAlone) {
    enterBody(2);
    setAge(120, Form::Adult);
    GameController::age = 119;
    gc().ControlAge();
    EXPECT_EQ(activeBody(), 1);
    EXPECT_EQ(GameController::preForm, Form::Adult);
    EXPECT_FALSE(bodyNode(0).activeSelf());
}

TEST_F(TimeFlow, DragHeldThroughASwitchGoesOnWithoutAJump) {
    startRun(39);
    follower().setFollowSpeed(0.0f);
    engine.input().feedPointerDown(500, 900);
    frames(1);
    engine.input().feedPointerMove(550, 900);
    frames(1);
    const float x = bodyNode(0).localPosition().x;
    EXPECT_NEAR(x, 1.0f, 1e-4f);
    GameController::age = 49;
    gc().ControlAge();
    engine.input().feedPointerMove(600, 900);
    frames(1);
    EXPECT_NEAR(bodyNode(1).localPosition().x, x + 1.0f, 1e-3f) << "the teen measures from the copied origin";
}

// A drain goes on whenever a body comes back to the obstacle it was draining. The player steers into an
// hourglass beside the block: the body switches up, the drain takes it back across the border, and a body
// that still names that block from its last turn takes over again (in every order of switches).
struct SwitchBack {
    const char* name;
    int body; // the body that reaches the block
    int age;
    Form form;
};
void PrintTo(const SwitchBack& c, std::ostream* os) {
    *os << c.name;
}

class DrainAfterSwitchBack : public TimeFlow, public ::testing::WithParamInterface<SwitchBack> {};

TEST_P(DrainAfterSwitchBack, NeverStallsAtTheSameObstacle) {
    const SwitchBack p = GetParam();
    enterBody(p.body);
    setAge(p.age, p.form);
    gc().ControlAge();
    follower().setFollowSpeed(GameController::speedOf(p.form));
    ObstacleController& o = obstacleAt(20, 70);
    ASSERT_TRUE(runUntil([] { return GameController::timeFlowing; }));
    frames(12);
    const int reached = activeBody();
    gc().CollectHourglass(*spawn("Hourglass", bodyNode(reached).worldPosition()));
    ASSERT_NE(activeBody(), reached) << "the hourglass switches bodies";
    std::vector<int> bodies{reached, activeBody()};
    int lastAge = GameController::age;
    int framesSinceTick = 0;
    const int gap = GameController::age - o.count;
    for (int i = 0; i < 240; ++i) {
        frames(1);
        if (activeBody() != bodies.back()) bodies.push_back(activeBody());
        if (GameController::age != lastAge) {
            lastAge = GameController::age;
            framesSinceTick = 0;
        }
        ASSERT_LE(++framesSinceTick, 7) << "the drain stalled at frame " << i << " in body " << activeBody();
        ASSERT_EQ(follower().followSpeed(), 0.0f);
    }
    EXPECT_GE(bodies.size(), 3u) << "a body came back to the block";
    EXPECT_EQ(GameController::age - o.count, gap) << "one year per point";
    EXPECT_TRUE(GameController::timeFlowing);
    EXPECT_EQ(liveFlowEffects(), 1);
}

INSTANTIATE_TEST_SUITE_P(TimeFlow, DrainAfterSwitchBack,
                         ::testing::Values(SwitchBack{"BabyTeenBaby", 0, 39, Form::WalkingBaby},
                                           SwitchBack{"TeenAdultTeen", 1, 119, Form::PreAdult},
                                           SwitchBack{"TeenBabyTeen", 1, 40, Form::Kid},
                                           SwitchBack{"AdultTeenAdult", 2, 120, Form::Adult}),
                         CaseName());

// A held finger moves nothing until it moves: not on resuming from a pause, not when play starts.
TEST_F(TimeFlow, FingerHeldThroughAPauseMovesNothingOnResume) {
    follower().setFollowSpeed(0.0f);
    engine.input().feedPointerDown(500, 900);
    frames(1);
    GamePlayPanelController::canMove = false; // the pause panel hides the in-game panel
    frames(1);
    engine.input().feedPointerMove(800, 900);
    frames(3);
    GamePlayPanelController::canMove = true;
    frames(2);
    EXPECT_NEAR(bodyNode(0).localPosition().x, 0.0f, 1e-5f) << "no jump on resume";
    engine.input().feedPointerMove(850, 900);
    frames(1);
    EXPECT_NEAR(bodyNode(0).localPosition().x, 1.0f, 1e-4f) << "the drag goes on from where the finger was";
}

TEST_F(TimeFlow, FingerAlreadyDownWhenPlayStartsMovesNothing) {
    follower().setFollowSpeed(0.0f);
    GamePlayPanelController::canMove = false;
    frames(1);
    engine.input().feedPointerDown(900, 900);
    frames(2);
    GamePlayPanelController::canMove = true;
    frames(2);
    EXPECT_NEAR(bodyNode(0).localPosition().x, 0.0f, 1e-5f) << "no snap to the road's edge";
    engine.input().feedPointerMove(850, 900);
    frames(1);
    EXPECT_NEAR(bodyNode(0).localPosition().x, -1.0f, 1e-4f);
}

} // namespace
} // namespace hr::testing

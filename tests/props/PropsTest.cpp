/*
 * Drives prop components through a live engine in small fixed time steps and checks what they
 * leave behind: hand rotations, pose numbers, an animator's enabled flag and blend shape weights.
 * Most tests build bare nodes by hand, add the component, set its public fields and then step
 * frames. The clock tower test loads a real template instead and projects its hands through a
 * camera, so it checks what a player would see. Angle checks share two helpers, one that reads a
 * hand's rotation and one that compares angles across the 0/360 seam.
 */
#include "app/Game.hpp"
#include "props/Clock.hpp"
#include "props/RagDoll.hpp"
#include "props/blendshapes.hpp"
#include "props/poses.hpp"

#include "platform/core/ComponentRegistry.hpp"
#include "platform/core/Engine.hpp"
#include "platform/core/Node.hpp"
#include "platform/motion/Animator.hpp"
#include "platform/motion/PathFollower.hpp"
#include "platform/render/Camera.hpp"
#include "platform/render/SkinnedMeshRenderer.hpp"
#include "platform/scene/SceneLoader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace hr {
namespace {

// A hand's angle from 12, clockwise as seen from in front of the dial: from -Z, where +X is on the right.
float clockwiseDegrees(const Node& hand) {
    // Rotates the hand's rest direction, straight up, and measures it with x before y, so 12
    // o'clock gives 0 and 3 o'clock gives 90.
    const glm::vec3 arm = hand.localRotation() * glm::vec3(0, 1, 0);
    float d = glm::degrees(std::atan2(arm.x, arm.y));
    // atan2 yields -180 to 180, so 9 o'clock arrives as -90 and becomes 270. Tiny negatives from
    // rounding stay near 0; wrapped to almost 360 they would fail the checks that expect 0.
    return d < -1e-3f ? d + 360.0f : d;
}

// Shortest distance between two angles, 0 to 180: for 359 and 1 the raw difference is 358, and the
// result is 2.
float angleApart(float a, float b) {
    const float d = std::fmod(std::abs(a - b), 360.0f);
    return std::min(d, 360.0f - d);
}

// GoogleTest builds a new fixture for every test, so scene contents, game time and the drawing
// flag don't carry over from one test to the next.
class Props : public ::testing::Test {
protected:
    Props() { engine.setDrawing(true); } // clock hands turn only where they are seen
    Engine engine;
    // The hands exist under these names before a caller adds the Clock, and the tests look them up
    // by the same names.
    Node& clockNode() {
        Node& clock = engine.scene().createNode("Clock");
        engine.scene().createNode("rotation_axis_pointer_seconds", &clock);
        engine.scene().createNode("rotation_axis_pointer_minutes", &clock);
        engine.scene().createNode("rotation_axis_pointer_hour", &clock);
        return clock;
    }
};

TEST_F(Props, ClockTurnsOverAtMidnight) {
    // A scene's time at the top of the int range turns over like 23:59 rather than overflowing.
    constexpr int kMax = std::numeric_limits<int>::max();
    for (const int start : {59, kMax}) {
        SCOPED_TRACE(start);
        Node& n = clockNode();
        auto& clock = n.addComponent<Clock>();
        clock.hour = start == kMax ? kMax : 23;
        clock.minutes = start;
        engine.frame(1.0 / 60.0); // start: seconds 0
        // Set only after the first frame, because starting puts the seconds at 0. Clearing the
        // milliseconds makes the 60 frames below one full second, just enough to carry 59 into the
        // minute and hour.
        clock.seconds = 59;
        clock.msecs = 0.0;
        for (int i = 0; i < 60; ++i)
            engine.frame(1.0 / 60.0);
        EXPECT_EQ(clock.hour, 0);
        EXPECT_EQ(clock.minutes, 0);
        EXPECT_EQ(clock.seconds, 0);
        for (const char* hand :
             {"rotation_axis_pointer_seconds", "rotation_axis_pointer_minutes", "rotation_axis_pointer_hour"})
            EXPECT_NEAR(clockwiseDegrees(*n.findChild(hand)), 0.0f, 1e-3f) << hand;
        // Clears the first clock away so the second start value runs in an emptied scene.
        engine.scene().unloadNonPersistent();
    }
}

TEST_F(Props, HourHandMovesHalfADegreePerMinute) {
    Node& n = clockNode();
    auto& clock = n.addComponent<Clock>();
    clock.hour = 3;
    clock.minutes = 30;
    engine.frame(1.0 / 60.0);
    engine.frame(1.0 / 60.0);
    // 3 hours at 30 degrees plus 30 minutes at half a degree is 105; a hand that jumped only on
    // the hour would show 90.
    EXPECT_NEAR(clockwiseDegrees(*n.findChild("rotation_axis_pointer_hour")), 105.0f, 1e-3f);
    EXPECT_NEAR(clockwiseDegrees(*n.findChild("rotation_axis_pointer_minutes")), 180.0f, 1e-3f);
}

TEST_F(Props, HeadlessClocksKeepTimeWithoutTurningTheirHands) {
    engine.setDrawing(false);
    Node& n = clockNode();
    auto& clock = n.addComponent<Clock>();
    clock.hour = 3;
    clock.minutes = 30;
    // One frame more than a second, so the count has reached 1 and is far from 2.
    for (int i = 0; i < 61; ++i)
        engine.frame(1.0 / 60.0);
    EXPECT_EQ(clock.seconds, 1) << "the time still runs";
    // At 30 minutes a turned hand would read 180, so 0 shows it kept its initial rotation.
    EXPECT_NEAR(clockwiseDegrees(*n.findChild("rotation_axis_pointer_minutes")), 0.0f, 1e-3f)
        << "no hand turned";
}

TEST_F(Props, FastClockAdvancesAtMostOneSecondPerFrame) {
    Node& n = clockNode();
    auto& clock = n.addComponent<Clock>();
    clock.clockSpeed = 120.0f;
    engine.frame(1.0 / 60.0);
    // Minutes are folded in because 60 counted seconds bring the seconds field back to the value
    // it started from.
    const int before = clock.minutes * 60 + clock.seconds;
    for (int i = 0; i < 60; ++i)
        engine.frame(1.0 / 60.0);
    EXPECT_EQ(clock.minutes * 60 + clock.seconds - before, 60) << "60 clock seconds per real second, not 120";
}

TEST_F(Props, SecondsHandMovesOnTheFrameThatEndsEachWholeSecond) {
    for (const int fps : {60, 120}) {
        Node& n = clockNode();
        n.addComponent<Clock>();
        const Node& hand = *n.findChild("rotation_axis_pointer_seconds");
        // Two minutes: a float sum of the frame times slips a frame within the first.
        for (int frame = 1; frame <= 120 * fps; ++frame) {
            engine.frame(1.0 / fps);
            // Integer division comes first: at 60 fps frame 59 gives 0 degrees, frame 60 gives 6,
            // and frame 3600 wraps back to 0.
            const float want = 6.0f * static_cast<float>(frame / fps % 60);
            if (angleApart(clockwiseDegrees(hand), want) > 1e-3f) {
                ADD_FAILURE() << fps << " fps, frame " << frame << ": the hand shows "
                              << clockwiseDegrees(hand) << " degrees, not " << want;
                // One late frame tends to repeat every second, so only the first mismatch per
                // frame rate is reported.
                break;
            }
        }
        engine.scene().destroy(n);
    }
}

// The shipped clock tower on the left of the road, turned towards it as the levels place it, seen from where
// the game's camera is at the start of a run.
TEST(ClockTower, HandsReadTheTimeAndTurnClockwiseOnScreen) {
    constexpr float kWidth = 540.0f, kHeight = 960.0f;
    ComponentRegistry registry;
    Engine engine;
    engine.setDrawing(true);
    registerAllComponents(registry);
    registry.install(engine.scene());
    engine.setRegistry(&registry);
    SceneLoader loader{registry, std::string(HR_SOURCE_DIR) + "/assets/templates"};
    std::vector<LoadProblem> problems;
    const TemplateRef tower = loader.templateNamed(engine.scene(), "ClockTower", problems);
    ASSERT_TRUE(tower);
    Node* placed = engine.scene().spawn(tower, {-12.0f, 0.0f, 60.0f},
                                        glm::angleAxis(glm::radians(-25.0f), glm::vec3(0, 1, 0)));
    ASSERT_NE(placed, nullptr);
    Node& eye = engine.scene().createNode("Main Camera");
    eye.setTag("MainCamera");
    eye.setWorldPosition({0.0f, 10.0f, -10.5f});
    eye.setWorldRotation(facing(glm::vec3(0.0f, 1.5f, 10.0f) - eye.worldPosition()));
    eye.addComponent<Camera>();
    Clock& clock = *placed->getComponentInChildren<Clock>();
    // Real-time speed makes the 120 frames per step below equal one clock second, whatever speed
    // the template carries.
    clock.clockSpeed = 1.0f;
    engine.frame(1.0 / 120.0);
    ASSERT_EQ(clock.hour, 9);
    ASSERT_EQ(clock.minutes, 10);
    const Camera& camera = *engine.mainCamera();

    // A hand's angle on screen from straight up, clockwise (screen y runs down).
    auto onScreen = [&](const char* name) {
        const Node& hand = *clock.node().findChild(name);
        const glm::vec3 pivot = camera.worldToScreen(hand.worldPosition(), kWidth, kHeight);
        // The tip is a point one unit along the hand's own up axis, taken through its full world
        // matrix so the tower's yaw and the perspective both count.
        const glm::vec3 tip =
            camera.worldToScreen(glm::vec3(hand.worldMatrix() * glm::vec4(0, 1, 0, 1)), kWidth, kHeight);
        EXPECT_GT(pivot.z, 0.0f) << "in front of the camera";
        EXPECT_TRUE(pivot.x > 0.0f && pivot.x < kWidth && pivot.y > 0.0f && pivot.y < kHeight) << "on screen";
        float d = glm::degrees(std::atan2(tip.x - pivot.x, pivot.y - tip.y));
        return d < 0.0f ? d + 360.0f : d;
    };
    // 9:10 reads as 9:10, not as its mirror image 2:50.
    EXPECT_LT(angleApart(onScreen("rotation_axis_pointer_hour"), 275.0f), 20.0f);
    EXPECT_LT(angleApart(onScreen("rotation_axis_pointer_minutes"), 60.0f), 20.0f);
    EXPECT_LT(angleApart(onScreen("rotation_axis_pointer_seconds"), 0.0f), 10.0f);

    float last = onScreen("rotation_axis_pointer_seconds");
    for (int second = 1; second <= 30; ++second) {
        for (int i = 0; i < 120; ++i)
            engine.frame(1.0 / 120.0);
        const float now = onScreen("rotation_axis_pointer_seconds");
        // Folds the step into -180 to 180: from 357 to 3 is -354 raw but 6 here. A hand running
        // backwards comes out negative and fails the lower bound.
        const float turned = std::remainder(now - last, 360.0f);
        EXPECT_TRUE(turned > 1.0f && turned < 12.0f)
            << "second " << second << ": the seconds hand turned " << turned << " degrees clockwise";
        if (second == 15) {
            EXPECT_LT(angleApart(now, 90.0f), 20.0f) << "a quarter past: to the right of the pin";
        }
        last = now;
    }
}

TEST_F(Props, PosesKeepOneToTwelveAndReplaceTheRest) {
    struct Case {
        int scene;
        bool keeps;
    };
    // The cases sit on both sides of the kept range's ends, 1 and 12.
    for (const Case c : {Case{12, true}, Case{1, true}, Case{13, false}, Case{-1, false}, Case{0, false}}) {
        // A replacement is drawn at random, so many seeds are tried. Draws stay within 1 to 11,
        // which means 12 appears only when the scene sets it.
        for (int seed = 0; seed < 20; ++seed) {
            engine.random().seed(static_cast<std::uint64_t>(seed));
            Node& n = engine.scene().createNode("Figure");
            auto& anim = n.addComponent<Animator>();
            auto& pose = n.addComponent<poses>();
            pose.pose = c.scene;
            engine.frame(1.0 / 60.0);
            if (c.keeps) {
                EXPECT_EQ(pose.pose, c.scene);
            } else {
                EXPECT_GE(pose.pose, 1) << c.scene;
                EXPECT_LE(pose.pose, 11) << c.scene;
            }
            EXPECT_EQ(anim.getInteger("pose"), pose.pose);
            engine.scene().destroy(n);
        }
    }
}

TEST_F(Props, RagDollSwitchesItsAnimationOffWithinFourSeconds) {
    Node& n = engine.scene().createNode("Doll");
    auto& anim = n.addComponent<Animator>();
    auto& doll = n.addComponent<RagDoll>();
    engine.frame(1.0 / 60.0);
    EXPECT_GE(doll.time, 1.0f);
    EXPECT_LE(doll.time, 4.0f);
    // The 5 second limit lies past the longest delay of 4, so a doll that never switches off fails
    // the check below instead of looping forever.
    while (anim.isEnabled() && engine.time().gameTime() < 5.0)
        engine.frame(1.0 / 60.0);
    EXPECT_FALSE(anim.isEnabled());
    EXPECT_NEAR(engine.time().gameTime(), doll.time, 2.0 / 60.0);
}

TEST_F(Props, BlendShapesFollowTheAxes) {
    Node& n = engine.scene().createNode("Face");
    auto& skin = n.addComponent<SkinnedMeshRenderer>();
    n.addComponent<blendshapes>();
    engine.frame(1.0 / 60.0);
    for (int i = 16; i <= 19; ++i)
        EXPECT_EQ(skin.getBlendShapeWeight(i), 0.0f) << "no input, no shapes";
    engine.input().feedAxis("Horizontal", 0.5f);
    engine.input().feedAxis("Vertical", -1.0f);
    engine.frame(1.0 / 60.0);
    // Each axis drives a pair of shapes in opposite directions at 100 times its value: 0.5
    // horizontally gives 50 and -50, and -1 vertically gives -100 and 100.
    EXPECT_FLOAT_EQ(skin.getBlendShapeWeight(18), 50.0f);
    EXPECT_FLOAT_EQ(skin.getBlendShapeWeight(19), -50.0f);
    EXPECT_FLOAT_EQ(skin.getBlendShapeWeight(16), -100.0f);
    EXPECT_FLOAT_EQ(skin.getBlendShapeWeight(17), 100.0f);
}

} // namespace
} // namespace hr

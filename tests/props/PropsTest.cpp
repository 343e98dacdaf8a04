#include "props/Clock.hpp"
#include "props/RagDoll.hpp"
#include "props/blendshapes.hpp"
#include "props/poses.hpp"

#include "platform/Animator.hpp"
#include "platform/Engine.hpp"
#include "platform/Node.hpp"
#include "platform/SkinnedMeshRenderer.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace hr {
namespace {

float zDegrees(const Node& n) {
    const glm::vec3 x = n.localRotation() * glm::vec3(1, 0, 0);
    float d = glm::degrees(std::atan2(x.y, x.x));
    return d < -1e-3f ? d + 360.0f : d;
}

class Props : public ::testing::Test {
protected:
    Props() { engine.setDrawing(true); } // clock hands turn only where they are seen
    Engine engine;
    Node& clockNode() {
        Node& clock = engine.scene().createNode("Clock");
        engine.scene().createNode("rotation_axis_pointer_seconds", &clock);
        engine.scene().createNode("rotation_axis_pointer_minutes", &clock);
        engine.scene().createNode("rotation_axis_pointer_hour", &clock);
        return clock;
    }
};

TEST_F(Props, ClockTurnsOverAtMidnight) {
    Node& n = clockNode();
    auto& clock = n.addComponent<Clock>();
    clock.hour = 23;
    clock.minutes = 59;
    engine.frame(1.0 / 60.0); // start: seconds 0
    clock.seconds = 59;
    clock.msecs = 0.0f;
    for (int i = 0; i < 60; ++i)
        engine.frame(1.0 / 60.0);
    EXPECT_EQ(clock.hour, 0);
    EXPECT_EQ(clock.minutes, 0);
    EXPECT_EQ(clock.seconds, 0);
    for (const char* hand :
         {"rotation_axis_pointer_seconds", "rotation_axis_pointer_minutes", "rotation_axis_pointer_hour"})
        EXPECT_NEAR(zDegrees(*n.findChild(hand)), 0.0f, 1e-3f) << hand;
}

TEST_F(Props, HourHandMovesHalfADegreePerMinute) {
    Node& n = clockNode();
    auto& clock = n.addComponent<Clock>();
    clock.hour = 3;
    clock.minutes = 30;
    engine.frame(1.0 / 60.0);
    engine.frame(1.0 / 60.0);
    EXPECT_NEAR(zDegrees(*n.findChild("rotation_axis_pointer_hour")), 105.0f, 1e-3f);
    EXPECT_NEAR(zDegrees(*n.findChild("rotation_axis_pointer_minutes")), 180.0f, 1e-3f);
}

TEST_F(Props, HeadlessClocksKeepTimeWithoutTurningTheirHands) {
    engine.setDrawing(false);
    Node& n = clockNode();
    auto& clock = n.addComponent<Clock>();
    clock.hour = 3;
    clock.minutes = 30;
    for (int i = 0; i < 61; ++i)
        engine.frame(1.0 / 60.0);
    EXPECT_EQ(clock.seconds, 1) << "the time still runs";
    EXPECT_NEAR(zDegrees(*n.findChild("rotation_axis_pointer_minutes")), 0.0f, 1e-3f) << "no hand turned";
}

TEST_F(Props, FastClockAdvancesAtMostOneSecondPerFrame) {
    Node& n = clockNode();
    auto& clock = n.addComponent<Clock>();
    clock.clockSpeed = 120.0f;
    engine.frame(1.0 / 60.0);
    const int before = clock.minutes * 60 + clock.seconds;
    for (int i = 0; i < 60; ++i)
        engine.frame(1.0 / 60.0);
    EXPECT_EQ(clock.minutes * 60 + clock.seconds - before, 60) << "60 clock seconds per real second, not 120";
}

TEST_F(Props, PosesKeepOneToTwelveAndReplaceTheRest) {
    struct Case {
        int scene;
        bool keeps;
    };
    for (const Case c : {Case{12, true}, Case{1, true}, Case{13, false}, Case{-1, false}, Case{0, false}}) {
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
    EXPECT_FLOAT_EQ(skin.getBlendShapeWeight(18), 50.0f);
    EXPECT_FLOAT_EQ(skin.getBlendShapeWeight(19), -50.0f);
    EXPECT_FLOAT_EQ(skin.getBlendShapeWeight(16), -100.0f);
    EXPECT_FLOAT_EQ(skin.getBlendShapeWeight(17), 100.0f);
}

} // namespace
} // namespace hr

#include "platform/motion/CameraFollow.hpp"
#include "platform/core/Engine.hpp"
#include "platform/core/Node.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace hr {
namespace {

class CameraFollowTest : public ::testing::Test {
protected:
    Engine engine;
    Node* runner = nullptr;
    Node* eye = nullptr;
    CameraFollow* follow = nullptr;

    void SetUp() override {
        runner = &engine.scene().createNode("Runner");
        eye = &engine.scene().createNode("Camera");
        follow = &eye->addComponent<CameraFollow>();
        follow->target = runner->ref();
        follow->offset = {0.0f, 10.0f, -10.5f};
        follow->lookAt = {0.0f, 1.5f, 10.0f};
        frames(1);
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i)
            engine.frame(1.0 / 60.0);
    }
};

TEST_F(CameraFollowTest, ShakeJoltsTheViewAndFadesBackToTheSamePlace) {
    const glm::mat4 still = eye->worldMatrix();
    follow->shake(0.4f, 0.3f);
    float widest = 0.0f;
    for (int i = 0; i < 18; ++i) {
        frames(1);
        widest = std::max(widest, glm::distance(eye->worldPosition(), glm::vec3(still[3])));
        EXPECT_LE(glm::length(follow->shakeOffset()), 0.4f * 1.42f) << "frame " << i;
    }
    EXPECT_GT(widest, 0.1f) << "a shake shows";
    frames(2);
    EXPECT_EQ(follow->shakeOffset(), glm::vec3(0.0f));
    EXPECT_TRUE(eye->worldMatrix() == still) << "the shake never feeds into the smoothed place";
}

TEST_F(CameraFollowTest, ShakeAndNudgeStandStillWhileTimeIsStopped) {
    follow->shake(0.4f, 1.0f);
    frames(3);
    engine.time().setTimeScale(0.0f);
    const glm::mat4 frozen = eye->worldMatrix();
    frames(30);
    EXPECT_TRUE(eye->worldMatrix() == frozen);
    engine.time().setTimeScale(1.0f);
    frames(60);
    EXPECT_EQ(follow->shakeOffset(), glm::vec3(0.0f)) << "the paused second did not count";

    // A nudge is camera-relative: x to the camera's right, added as it is.
    const glm::vec3 before = eye->worldPosition();
    follow->nudge = {0.5f, 0.0f, 0.0f};
    frames(1);
    EXPECT_NEAR(glm::dot(eye->worldPosition() - before, eye->right()), 0.5f, 1e-4f);
}

TEST_F(CameraFollowTest, AWeakerShakeDoesNotCutAStrongOneShort) {
    follow->shake(0.5f, 1.0f);
    frames(6);
    follow->shake(0.05f, 2.0f);
    frames(60);
    EXPECT_EQ(follow->shakeOffset(), glm::vec3(0.0f)) << "the strong one ran its second and ended";
    follow->shake(0.05f, 0.5f);
    frames(6);
    follow->shake(0.3f, 0.5f);
    frames(1);
    EXPECT_GT(glm::length(follow->shakeOffset()), 0.0f);
}

} // namespace
} // namespace hr

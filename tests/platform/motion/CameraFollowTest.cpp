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

TEST_F(CameraFollowTest, ShakeStandsStillWhileTimeIsStopped) {
    follow->shake(0.4f, 1.0f);
    frames(3);
    engine.time().setTimeScale(0.0f);
    const glm::mat4 frozen = eye->worldMatrix();
    frames(30);
    EXPECT_TRUE(eye->worldMatrix() == frozen);
    engine.time().setTimeScale(1.0f);
    frames(60);
    EXPECT_EQ(follow->shakeOffset(), glm::vec3(0.0f)) << "the paused second did not count";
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

// A runner with two bodies side by side in its frame, one shown at a time, as the player node has.
class SidewaysFollow : public CameraFollowTest {
protected:
    Node* bodyA = nullptr;
    Node* bodyB = nullptr;
    void SetUp() override {
        CameraFollowTest::SetUp();
        bodyA = &engine.scene().createNode("A", runner);
        bodyB = &engine.scene().createNode("B", runner);
        bodyB->setActive(false);
        follow->followActiveChild = true;
    }
    float cameraSide() const {
        return glm::dot(eye->worldPosition() - runner->worldPosition(), runner->right());
    }
};

TEST_F(SidewaysFollow, SettlesPartTheWayAndEasesInAndOut) {
    // Steering at 12 units a second to the edge, where a wall stops the body dead.
    float previous = cameraSide(), speed = 0.0f, hardestChange = 0.0f;
    for (int i = 0; i < 120; ++i) {
        bodyA->setLocalPosition({std::min(0.2f * static_cast<float>(i), 5.5f), 0.0f, 0.0f});
        frames(1);
        const float nowSpeed = (cameraSide() - previous) * 60.0f;
        hardestChange = std::max(hardestChange, std::abs(nowSpeed - speed));
        ASSERT_LE(std::abs(follow->side() - bodyA->localPosition().x), follow->sideMaxLag + 1e-4f) << i;
        speed = nowSpeed;
        previous = cameraSide();
    }
    EXPECT_NEAR(cameraSide(), follow->sideFollow * 5.5f, 0.01f) << "settled half way";
    // The body's own speed jumps by 12/s at the start and at the wall; the view's changes by far less a
    // frame.
    EXPECT_LT(hardestChange, 2.0f);
}

TEST_F(SidewaysFollow, FollowsWhicheverBodyIsShownAndStandsStillWithTime) {
    bodyA->setLocalPosition({-3.0f, 0.0f, 0.0f});
    bodyB->setLocalPosition({-3.0f, 0.0f, 0.0f});
    frames(120);
    // The hand-over puts the new body where the old one was; then it moves on.
    bodyA->setActive(false);
    bodyB->setActive(true);
    bodyB->setLocalPosition({3.0f, 0.0f, 0.0f});
    engine.time().setTimeScale(0.0f);
    const glm::mat4 frozen = eye->worldMatrix();
    frames(60);
    EXPECT_TRUE(eye->worldMatrix() == frozen) << "no sideways glide while time stands";
    engine.time().setTimeScale(1.0f);
    frames(120);
    EXPECT_NEAR(follow->side(), 3.0f, 0.01f);
    // Turned a little towards the side it went to: the point looked at is further over than the eye.
    EXPECT_GT(glm::dot(eye->forward(), runner->right()), 0.0f);
}

} // namespace
} // namespace hr

/*
 * Drives scene components through a whole engine and judges them by what they leave behind: node
 * transforms, ray hits, material colours and sleeping bodies. A test creates nodes, configures
 * components on them, advances simulated time with frames() and compares the outcome with values
 * worked out by hand. SetUp() fills the registry and installs it into the scene before a test
 * makes its first node. The tests with broken pieces load a template from the fixtures, and the
 * engine's drawing switch decides whether those pieces move.
 */
#include "app/Game.hpp"

#include "platform/core/ComponentRegistry.hpp"
#include "platform/core/Engine.hpp"
#include "platform/core/Node.hpp"
#include "platform/motion/CameraFollow.hpp"
#include "platform/motion/PathFollower.hpp"
#include "platform/motion/ScaleTween.hpp"
#include "platform/physics/Blast.hpp"
#include "platform/physics/Collider.hpp"
#include "platform/physics/Fracture.hpp"
#include "platform/physics/PhysicsSystem.hpp"
#include "platform/physics/RigidBody.hpp"
#include "platform/render/MaterialLibrary.hpp"
#include "platform/render/MeshRenderer.hpp"
#include "platform/scene/SceneLoader.hpp"

#include <glm/gtx/string_cast.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace hr {
namespace {

// GoogleTest builds a new fixture for each test, so no nodes, time scale or drawing switch carry
// over. The registry is declared before the engine and therefore outlives it.
class Components : public ::testing::Test {
protected:
    ComponentRegistry registry;
    Engine engine;
    void SetUp() override {
        registerAllComponents(registry);
        registry.install(engine.scene());
    }
    // Simulated time is n * dt before the time scale applies: frames(180) is 3 s, frames(60, 1.0 /
    // 120.0) is half a second.
    void frames(int n, double dt = 1.0 / 60.0) {
        for (int i = 0; i < n; ++i)
            engine.frame(dt);
    }
};

TEST_F(Components, PathFollowerTravelsAtItsSpeedAlongACurve) {
    Node& path = engine.scene().createNode("Path");
    // A quarter circle of radius 40 in 16 points, then straight on.
    for (int i = 0; i <= 16; ++i) {
        // At i = 0 the point is (0, 0, 0) and the curve heads along +Z; at i = 16 it is (40, 0,
        // 40), heading along +X. The arc is about 62.8 long, so the 48 units measured below stay
        // on it.
        const float a = glm::radians(90.0f * static_cast<float>(i) / 16.0f);
        engine.scene()
            .createNode("p", &path)
            .setLocalPosition({40.0f - 40.0f * std::cos(a), 0.0f, 40.0f * std::sin(a)});
    }
    Node& runner = engine.scene().createNode("Runner");
    auto& follower = runner.addComponent<PathFollower>();
    follower.path = path.ref();
    follower.rebuild();
    follower.setFollowSpeed(16.0f);
    // One frame puts the runner on the path before anything is measured. It may already have
    // travelled a little, so distances are taken from start and not from zero.
    frames(1);
    const float start = follower.travelled();
    glm::vec3 last = runner.worldPosition();
    float walked = 0.0f;
    for (int i = 0; i < 180; ++i) {
        engine.frame(1.0 / 60.0);
        // Adds up straight steps of about 0.27 units. On a radius of 40 these are almost as long
        // as the arc itself, so the sum checks the real movement independently of travelled().
        walked += glm::distance(runner.worldPosition(), last);
        last = runner.worldPosition();
    }
    EXPECT_NEAR(follower.travelled() - start, 48.0f, 0.48f) << "3 s at 16 units/s";
    EXPECT_NEAR(walked, 48.0f, 0.48f) << "measured along the arc, within 1 %";
    // It faces along the path.
    const glm::vec3 ahead = follower.curve().tangentAt(follower.travelled());
    // A dot product above 0.999 allows about 2.6 degrees between the two directions.
    EXPECT_GT(glm::dot(runner.forward(), ahead), 0.999f);
    follower.setFollowSpeed(0.0f);
    const glm::vec3 held = runner.worldPosition();
    frames(30);
    EXPECT_EQ(runner.worldPosition(), held) << "speed 0 stops it";
    // One second at this speed would cover 500 units, far more than the path has, so the follower
    // must clamp at the end.
    follower.setFollowSpeed(500.0f);
    frames(60);
    EXPECT_TRUE(follower.atEnd());
    EXPECT_NEAR(follower.travelled(), follower.pathLength(), 1e-3f) << "it stops at the end";
}

TEST_F(Components, CameraFollowMovesInGameTimeOnly) {
    Node& path = engine.scene().createNode("Path");
    // A quarter circle of radius 40, then 200 straight on along +X.
    for (int i = 0; i <= 16; ++i) {
        const float a = glm::radians(90.0f * static_cast<float>(i) / 16.0f);
        engine.scene()
            .createNode("p", &path)
            .setLocalPosition({40.0f - 40.0f * std::cos(a), 0.0f, 40.0f * std::sin(a)});
    }
    // The arc ends at (40, 0, 40), so this single point adds the 200 units and makes the path
    // about 263 long.
    engine.scene().createNode("p", &path).setLocalPosition({240.0f, 0.0f, 40.0f});
    Node& runner = engine.scene().createNode("Runner");
    auto& follower = runner.addComponent<PathFollower>();
    follower.path = path.ref();
    follower.rebuild();
    Node& eye = engine.scene().createNode("Camera");
    auto& follow = eye.addComponent<CameraFollow>();
    follow.target = runner.ref();
    // Both vectors are relative to the runner's heading: a negative z lies behind it, a positive z
    // ahead. framed() below repeats the same numbers in world terms.
    follow.offset = {0.0f, 10.0f, -10.5f};
    follow.lookAt = {0.0f, 1.5f, 10.0f};
    follow.smoothing = 5.0f;
    // Where the camera frames the runner: behind and above it, looking at a point ahead of it.
    auto framed = [&] {
        // Worked out from the runner's pose at the moment of the call, without asking the camera
        // component, so it can be compared with the camera after any number of frames.
        const glm::vec3 base = runner.worldPosition();
        const glm::vec3 pos = base + glm::vec3(0, 10, 0) - 10.5f * runner.forward();
        const glm::vec3 look = base + glm::vec3(0, 1.5f, 0) + 10.0f * runner.forward();
        return std::pair{pos, glm::normalize(look - pos)};
    };
    auto expectFramed = [&](const char* when) {
        const auto [pos, dir] = framed();
        EXPECT_LT(glm::distance(eye.worldPosition(), pos), 1e-3f) << when;
        // This allows about a quarter of a degree, so the camera's aim is checked as well as its
        // place.
        EXPECT_GT(glm::dot(eye.forward(), dir), 0.99999f) << when;
    };

    // A level starts behind its start panel: frozen, and the camera already frames the runner.
    engine.time().setTimeScale(0.0f);
    // No game time passes in this frame, so smoothing alone could not bring the camera here; the
    // first placement has to be immediate.
    frames(1);
    expectFramed("at the start");
    // The whole matrix is kept and compared exactly, so a slow turn would be noticed as well as a
    // drift.
    const glm::mat4 atStart = eye.worldMatrix();
    frames(120);
    EXPECT_TRUE(eye.worldMatrix() == atStart)
        << "nothing moves before the run starts: now at " << glm::to_string(eye.worldPosition());

    // Running through the curve the camera trails, then the run ends where it stands and time stops
    // (a level completed on the bonus stretch): the view stops with it.
    engine.time().setTimeScale(1.0f);
    follower.setFollowSpeed(16.0f);
    // 2.5 s at 16 units/s is 40 units, still inside the arc of about 62.8, so the runner stops
    // while the camera is trailing in the curve.
    frames(150);
    follower.setFollowSpeed(0.0f);
    engine.time().setTimeScale(0.0f);
    // The freeze check below would prove nothing if the camera had already caught up, so a real
    // lag is required first.
    ASSERT_GT(glm::distance(eye.worldPosition(), framed().first), 0.5f) << "the camera trails in the curve";
    const glm::mat4 frozen = eye.worldMatrix();
    frames(240);
    EXPECT_TRUE(eye.worldMatrix() == frozen) << "no glide behind a frozen panel: moved "
                                             << glm::distance(eye.worldPosition(), glm::vec3(frozen[3]));

    // With time running again it settles on the runner smoothly, without a jump.
    engine.time().setTimeScale(1.0f);
    float longestStep = 0.0f;
    for (int i = 0; i < 180; ++i) {
        const glm::vec3 before = eye.worldPosition();
        frames(1);
        // The lag was more than 0.5 when time stopped, so closing it in a single frame would
        // exceed the limit below.
        longestStep = std::max(longestStep, glm::distance(eye.worldPosition(), before));
    }
    EXPECT_LT(longestStep, 0.5f);
    expectFramed("settled");
    // And it keeps up with the runner at its speed.
    follower.setFollowSpeed(16.0f);
    // 5 s adds 80 units, taking the runner from about 40 to 120: past the curve and well before
    // the end of the straight. The allowed lag is 16 / 5 + 0.5 = 3.7.
    frames(300);
    EXPECT_LT(glm::distance(eye.worldPosition(), framed().first), 16.0f / 5.0f + 0.5f)
        << "on the straight it trails by about speed / smoothing";
}

TEST_F(Components, CollidersFollowEveryWayTheirNodesMove) {
    // The physics step looks only at nodes that moved; each way of moving must reach it.
    Node& holder = engine.scene().createNode("Holder");
    Node& box = engine.scene().createNode("Box", &holder);
    box.addComponent<Collider>();
    Node& other = engine.scene().createNode("Other");
    frames(1);
    auto hitAt = [&](float x) {
        // The ray runs along z from -10 to 10 at height 0, so only x decides whether it meets the
        // box. Comparing the node keeps a hit on something else from counting.
        const auto hit = engine.physics().raycast({x, 0.0f, -10.0f}, {0.0f, 0.0f, 1.0f}, 20.0f);
        return hit && hit->node == &box;
    };
    ASSERT_TRUE(hitAt(0.0f));
    struct Move {
        const char* how;
        std::function<void()> move;
        float x;
    };
    // The moves run in this order and build on each other. Local x 5 under a holder at 10 gives
    // 15; the new parent stands at 0 and the local position is kept, which gives 5 again.
    const std::vector<Move> moves = {
        {"its own position",
         [&] {
             box.setLocalPosition({5, 0, 0});
         },
         5.0f},
        {"its parent",
         [&] {
             holder.setLocalPosition({10, 0, 0});
         },
         15.0f},
        {"a new parent", [&] { box.setParent(&other, false); }, 5.0f},
        {"its world position",
         [&] {
             box.setWorldPosition({-20, 0, 0});
         },
         -20.0f},
        {"while switched off",
         [&] {
             // A frame passes before and after the move while the box is off, so its new place has
             // to be picked up when it is switched on again.
             box.setActive(false);
             frames(1);
             box.setWorldPosition({30, 0, 0});
             frames(1);
             box.setActive(true);
         },
         30.0f},
    };
    for (const Move& m : moves) {
        SCOPED_TRACE(m.how);
        const float before = box.worldPosition().x;
        m.move();
        frames(2);
        EXPECT_TRUE(hitAt(m.x)) << "not found where it went";
        // A move that ends where it began has no old place that should be empty.
        if (before != m.x) {
            EXPECT_FALSE(hitAt(before)) << "still found where it was";
        }
    }
}

TEST_F(Components, ScaleTweenReachesItsTargetInItsDuration) {
    Node& n = engine.scene().createNode("n");
    n.setLocalScale(glm::vec3(2.5f));
    frames(1);
    ScaleTween::run(n, glm::vec3(4.0f), 0.5f);
    // 59 frames of 1/120 s make about 0.492 s, just short of the duration; the next frame
    // completes it and must land on the target.
    frames(59, 1.0 / 120.0);
    EXPECT_LT(n.localScale().x, 4.0f);
    EXPECT_GT(n.localScale().x, 2.5f);
    frames(1, 1.0 / 120.0);
    EXPECT_FLOAT_EQ(n.localScale().x, 4.0f);
    engine.time().setTimeScale(0.0f);
    ScaleTween::run(n, glm::vec3(1.0f), 0.5f);
    frames(120);
    EXPECT_FLOAT_EQ(n.localScale().x, 4.0f) << "game time: frozen while the time scale is 0";
}

TEST_F(Components, OwnMaterialTintsOneObjectSharedMaterialTintsAll) {
    Node& a = engine.scene().createNode("a");
    Node& b = engine.scene().createNode("b");
    auto& ra = a.addComponent<MeshRenderer>();
    auto& rb = b.addComponent<MeshRenderer>();
    ra.sharedMaterial = rb.sharedMaterial = "stone";
    // Both renderers start with the same grey, so the differences below come from the material
    // edits alone.
    ra.color = rb.color = glm::vec4(0.5f, 0.5f, 0.5f, 1.0f);
    ra.sharedMaterialRef().color = glm::vec4(1, 0, 0, 1);
    EXPECT_EQ(rb.drawMaterial().color, glm::vec4(1, 0, 0, 1)) << "every user sees the shared colour";
    // From here on a draws with a material of its own, so this write reaches neither b nor the
    // library's entry.
    ra.material().color = glm::vec4(0, 1, 0, 1);
    EXPECT_EQ(ra.drawMaterial().color, glm::vec4(0, 1, 0, 1));
    EXPECT_EQ(rb.drawMaterial().color, glm::vec4(1, 0, 0, 1)) << "an own material tints one object";
    EXPECT_EQ(engine.materials().find("stone")->color, glm::vec4(1, 0, 0, 1));
}

TEST_F(Components, FractureReplacesTheObjectAndItsPiecesComeToRest) {
    // Pieces are simulated only while drawing is on; the headless test further down leaves it off
    // and sees them stay put.
    engine.setDrawing(true);
    SceneLoader loader(registry, std::string(HR_FIXTURES) + "/game/templates");
    std::vector<LoadProblem> problems;
    const TemplateRef pieces = loader.templateNamed(engine.scene(), "Pieces", problems);
    ASSERT_TRUE(pieces);
    Node& ground = engine.scene().createNode("Ground");
    ground.setLocalPosition({0, -0.5f, 0});
    ground.setLocalScale({20, 1, 20});
    ground.addComponent<Collider>();
    Node& block = engine.scene().createNode("Block");
    block.setLocalPosition({0, 2, 0});
    block.addComponent<Collider>();
    auto& fracture = block.addComponent<Fracture>();
    fracture.pieces = pieces;
    frames(1);
    Node* copy = fracture.demolish();
    ASSERT_NE(copy, nullptr);
    EXPECT_FALSE(block.activeInHierarchy()) << "out of play at once";
    EXPECT_EQ(copy->childCount(), 2u);
    // The block is only inactive so far and is destroyed during the following frames. After that
    // the C++ reference must not be used, while a NodeRef can be tested and turns false.
    NodeRef blockRef = block.ref();
    frames(180);
    EXPECT_FALSE(blockRef);
    for (Node* piece : copy->children()) {
        EXPECT_NEAR(piece->worldPosition().y, 0.25f, 0.1f) << "resting on the ground";
        EXPECT_TRUE(piece->getComponent<RigidBody>()->sleeping());
    }
}

TEST_F(Components, HeadlessPiecesAreLeftWhereTheyWereSpawned) {
    SceneLoader loader(registry, std::string(HR_FIXTURES) + "/game/templates");
    std::vector<LoadProblem> problems;
    const TemplateRef pieces = loader.templateNamed(engine.scene(), "Pieces", problems);
    ASSERT_TRUE(pieces);
    // glm's quaternion constructor takes w first, so this is the identity rotation.
    Node* copy = engine.scene().spawn(pieces, {0, 3, 0}, glm::quat(1, 0, 0, 0));
    const glm::vec3 spawned = copy->child(0)->worldPosition();
    frames(60);
    EXPECT_EQ(copy->child(0)->worldPosition(), spawned) << "no one sees them fall";
    // Still awake, so the piece stayed in place because it was not simulated, not because it came
    // to rest.
    EXPECT_FALSE(copy->child(0)->getComponent<RigidBody>()->sleeping());
}

TEST_F(Components, BlastPushesPiecesAwayFromItsCentre) {
    engine.setDrawing(true);
    SceneLoader loader(registry, std::string(HR_FIXTURES) + "/game/templates");
    std::vector<LoadProblem> problems;
    const TemplateRef pieces = loader.templateNamed(engine.scene(), "Pieces", problems);
    Node& ground = engine.scene().createNode("Ground");
    ground.setLocalPosition({0, -0.5f, 0});
    ground.setLocalScale({40, 1, 40});
    ground.addComponent<Collider>();
    Node* copy = engine.scene().spawn(pieces, {0, 0, 0}, glm::quat(1, 0, 0, 0));
    // Lets the pieces settle first, so that the movement measured later comes from the blast and
    // not from landing.
    frames(60);
    const glm::vec3 before = copy->child(0)->worldPosition();
    Node& centre = engine.scene().createNode("Blast");
    // The centre lies on the negative x side of the pieces, so a push away from it shows as
    // growing x.
    centre.setLocalPosition({-2, 0.5f, 0});
    centre.addComponent<Blast>().fire(0.0f);
    frames(30);
    const glm::vec3 after = copy->child(0)->worldPosition();
    EXPECT_GT(after.x - before.x, 0.3f) << "away from the centre on its left";
}

} // namespace
} // namespace hr

/*
 * Checks which positions count as within reach of the main camera, and that far things stop
 * working and start again as the distance changes. The first tests ask the range question
 * directly, at fixed offsets from a camera and with no camera at all. The fixture tests build an
 * engine with a camera tagged MainCamera, run whole frames and read particle counts, rotations and
 * sleep states. Moves take effect in the frames run afterwards, so each test moves something
 * first, then steps, then looks.
 */
#include "platform/render/ViewRange.hpp"
#include "platform/core/Engine.hpp"
#include "platform/core/Node.hpp"
#include "platform/render/Camera.hpp"
#include "platform/render/ParticleEmitter.hpp"
#include "track/CoinController.hpp"

#include <gtest/gtest.h>

#include <glm/glm.hpp>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace hr {
namespace {

constexpr double kFrame = 1.0 / 60.0;

// The position is an offset from the camera, not a world position; the test adds the camera's own
// place to it.
struct Reach {
    std::string name;
    glm::vec3 position;
    bool inRange;
};

// GoogleTest finds this by argument lookup, so it has to stay in the same namespace as Reach; a
// failing case then prints its name.
void PrintTo(const Reach& r, std::ostream* os) {
    *os << r.name;
}

class ViewRangeReach : public ::testing::TestWithParam<Reach> {};

// A sphere of the far plane plus the margin around the camera: behind it counts as near, as the camera may
// turn; the margin is the object's own size.
TEST_P(ViewRangeReach, WithinTheFarPlanePlusTheMarginAnyWayRound) {
    Engine engine;
    Node& eye = engine.scene().createNode("camera");
    eye.setTag("MainCamera");
    // Raising the camera by 5 and every probed point with it shows that distance is measured from
    // the camera and not from the world's origin.
    eye.setLocalPosition({0.0f, 5.0f, 0.0f});
    eye.addComponent<Camera>().farPlane = 400.0f;
    EXPECT_EQ(ViewRange::contains(engine, GetParam().position + glm::vec3(0.0f, 5.0f, 0.0f)),
              GetParam().inRange);
}

// The far plane of 400 and a margin of 20 put the edge at 420, so 419 and 421 bracket it.
INSTANTIATE_TEST_SUITE_P(ViewRange, ViewRangeReach,
                         ::testing::Values(Reach{"Near", {0, 0, 100}, true},
                                           Reach{"InsideTheMargin", {0, 0, 419}, true},
                                           Reach{"BeyondTheMargin", {0, 0, 421}, false},
                                           Reach{"BehindTheCamera", {0, 0, -300}, true},
                                           Reach{"FarToTheSide", {2000, 0, 0}, false}),
                         [](const ::testing::TestParamInfo<Reach>& info) { return info.param.name; });

TEST(ViewRange, WithoutACameraEverythingCounts) {
    Engine engine;
    EXPECT_TRUE(ViewRange::contains(engine, glm::vec3(1e6f)));
}

class FarMotion : public ::testing::Test {
protected:
    FarMotion() {
        engine.setDrawing(true);
        Node& eye = engine.scene().createNode("camera");
        eye.setTag("MainCamera");
        eye.addComponent<Camera>().farPlane = 400.0f;
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i)
            engine.frame(kFrame);
    }
    Engine engine;
};

TEST_F(FarMotion, ParticlesRunOnlyNearTheCameraAndStartOnceItComesNear) {
    auto sparkle = [this](const char* name, float z) -> ParticleEmitter& {
        Node& n = engine.scene().createNode(name);
        n.setLocalPosition({0.0f, 0.0f, z});
        ParticleEmitter& e = n.addComponent<ParticleEmitter>();
        e.mode = "sparkle";
        e.rate = 60.0f;
        return e;
    };
    ParticleEmitter& near = sparkle("near", 50.0f);
    ParticleEmitter& far = sparkle("far", 2000.0f);
    frames(30);
    EXPECT_GT(near.liveCount(), 0);
    EXPECT_EQ(far.liveCount(), 0);
    EXPECT_TRUE(far.sleeping());
    // The emitter goes from 2000 to 60 away, inside the reach of 420, and two frames have to be
    // enough for it to emit.
    far.node().setLocalPosition({0.0f, 0.0f, 60.0f});
    frames(2);
    EXPECT_GT(far.liveCount(), 0) << "a far thing that moves near wakes at once";
    far.node().setLocalPosition({0.0f, 0.0f, 3000.0f});
    frames(2);
    EXPECT_EQ(far.liveCount(), 0) << "what goes out of range keeps no particles";
}

TEST_F(FarMotion, ACoinSpinsOnlyNearTheCamera) {
    auto coin = [this](const char* name, float z) -> Node& {
        Node& n = engine.scene().createNode(name);
        n.setLocalPosition({0.0f, 0.0f, z});
        n.addComponent<CoinController>();
        return n;
    };
    Node& near = coin("near", 30.0f);
    Node& far = coin("far", 5000.0f);
    // Kept as a copy, since the near coin's rotation changes during the frames. It serves for the
    // far coin too, as both start unrotated.
    const glm::quat rest = near.localRotation();
    frames(20);
    EXPECT_NE(near.localRotation(), rest);
    EXPECT_EQ(far.localRotation(), rest);
}

// The camera's distance to a thing that stays put cannot shrink faster than the camera travels: a far coin
// sleeps off the update list until the camera has come far enough, whichever way it went.
TEST_F(FarMotion, FarThingsSleepUntilTheCameraHasTravelledFarEnough) {
    Node& eye = *engine.scene().findWithTag("MainCamera");
    Node& coin = engine.scene().createNode("coin");
    coin.setLocalPosition({0.0f, 0.0f, 1000.0f}); // 580 beyond the far plane and its margin
    CoinController& spin = coin.addComponent<CoinController>();
    frames(3);
    ASSERT_TRUE(spin.sleeping());
    const glm::quat rest = coin.localRotation();
    struct Step {
        const char* what;
        glm::vec3 camera;
        bool asleep;
    };
    // Each step moves the camera 300. The coin may sleep through 580 of travel: after two steps
    // the sum is 600, so it looks, finds itself 1000 away and sleeps again. The third step adds
    // 300 to a fresh count; the fourth makes it 600, and at 400 away the coin is within 420 and
    // stays awake.
    const Step steps[] = {
        {"sideways: 300 travelled, still 1044 away", {300.0f, 0.0f, 0.0f}, true},
        {"back: 600 travelled (asleep until it looks), still 1000 away", {0.0f, 0.0f, 0.0f}, true},
        {"closer: 900 travelled, 700 away, beyond reach again", {0.0f, 0.0f, 300.0f}, true},
        {"near: 400 away", {0.0f, 0.0f, 600.0f}, false},
    };
    for (const Step& step : steps) {
        eye.setLocalPosition(step.camera);
        frames(2);
        EXPECT_EQ(spin.sleeping(), step.asleep) << step.what;
    }
    EXPECT_NE(coin.localRotation(), rest) << "awake near the camera, it spins";
}

TEST_F(FarMotion, AThousandFarCoinsStayOffTheUpdateList) {
    std::vector<CoinController*> coins;
    // The nearest coin is 5000 from the camera, which leaves 5000 - 420 = 4580 to travel before
    // one could come in reach.
    for (int i = 0; i < 1000; ++i) {
        Node& n = engine.scene().createNode("coin");
        n.setLocalPosition({static_cast<float>(i), 0.0f, 5000.0f});
        coins.push_back(&n.addComponent<CoinController>());
    }
    frames(2);
    EXPECT_TRUE(
        std::all_of(coins.begin(), coins.end(), [](const CoinController* c) { return c->sleeping(); }));
    Node& eye = *engine.scene().findWithTag("MainCamera");
    for (int i = 1; i <= 30; ++i) {
        eye.setLocalPosition({0.0f, 0.0f, 10.0f * static_cast<float>(i)});
        frames(1);
    }
    EXPECT_TRUE(std::all_of(coins.begin(), coins.end(), [](const CoinController* c) {
        return c->sleeping();
    })) << "300 travelled of the 4580 that could bring them in reach";
}

} // namespace
} // namespace hr

#include "app/LevelSurvey.hpp"

#include "tests/game/GameFixture.hpp"

#include "platform/core/NodeRef.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace hr::testing {
namespace {

using Kind = LevelReport::Kind;

// The fixture's level with its path turned off the axes: from the origin 1000 units towards (0.6, 0.8) in X
// and Z, so that along and across the path both mix X and Z.
class LevelSurveyTest : public GameFixture {
protected:
    void SetUp() override {
        GameFixture::SetUp();
        Node* path = engine.scene().findByName("Path");
        ASSERT_NE(path, nullptr);
        path->child(1)->setLocalPosition({600.0f, 0.0f, 800.0f});
        follower().rebuild();
    }
    // A point `along` the path and `across` it (to the right), seen from above, at height 1.
    static glm::vec3 at(float along, float across) {
        return {0.6f * along + 0.8f * across, 1.0f, 0.8f * along - 0.6f * across};
    }
    std::vector<LevelReport::Thing> survey() {
        LevelReport report;
        std::vector<NodeRef> obstacles;
        EXPECT_TRUE(LevelSurvey::take(engine, report, obstacles));
        EXPECT_NEAR(report.length, 1000.0, 0.5);
        EXPECT_EQ(static_cast<int>(obstacles.size()), report.placed(Kind::Obstacle));
        return report.things;
    }
};

TEST_F(LevelSurveyTest, PlacesEachThingWhereThePathComesNearest) {
    struct Case {
        const char* templ;
        float along, across;
        Kind kind;
    };
    const Case cases[] = {
        {"Obstacle", 300.0f, 2.0f, Kind::Obstacle}, {"Wall", 450.0f, -3.5f, Kind::Wall},
        {"Hourglass", 0.0f, 0.0f, Kind::Hourglass}, {"Coin", 999.0f, 5.0f, Kind::Coin},
        {"Coin", 120.25f, -0.75f, Kind::Coin},
    };
    for (const Case& c : cases)
        ASSERT_NE(spawn(c.templ, at(c.along, c.across)), nullptr) << c.templ;
    const std::vector<LevelReport::Thing> things = survey();
    ASSERT_EQ(things.size(), std::size(cases));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.templ) + " at " + std::to_string(c.along));
        const auto found = std::find_if(things.begin(), things.end(), [&](const LevelReport::Thing& t) {
            return t.kind == c.kind && std::abs(t.distance - c.along) < 0.5;
        });
        ASSERT_NE(found, things.end());
        EXPECT_NEAR(found->distance, c.along, 0.05);
        EXPECT_NEAR(found->lateral, c.across, 0.05);
        EXPECT_NEAR(found->x, at(c.along, c.across).x, 1e-3);
        EXPECT_NEAR(found->z, at(c.along, c.across).z, 1e-3);
    }
}

TEST_F(LevelSurveyTest, MeasuresWidthAcrossThePathAndKeepsTheCount) {
    // The fixture's obstacle is 4 wide and 1 deep: square to the path it spans 4 across, turned a quarter
    // turn it spans 1.
    Node* square = spawn("Obstacle", at(200.0f, 0.0f));
    Node* turned = spawn("Obstacle", at(400.0f, 0.0f));
    ASSERT_TRUE(square && turned);
    const float heading = std::atan2(0.6f, 0.8f); // the path's direction as a turn about Y from +Z
    square->setWorldRotation(glm::angleAxis(heading, glm::vec3(0, 1, 0)));
    turned->setWorldRotation(glm::angleAxis(heading + glm::half_pi<float>(), glm::vec3(0, 1, 0)));
    square->getComponent<ObstacleController>()->count = 17;
    const std::vector<LevelReport::Thing> things = survey();
    ASSERT_EQ(things.size(), 2u);
    const auto& first = things[0].distance < things[1].distance ? things[0] : things[1];
    const auto& second = things[0].distance < things[1].distance ? things[1] : things[0];
    EXPECT_NEAR(first.halfWidth, 2.0, 1e-3);
    EXPECT_EQ(first.count, 17);
    EXPECT_NEAR(second.halfWidth, 0.5, 1e-3);
}

TEST_F(LevelSurveyTest, CountsOnlyLiveThingsOnce) {
    Node* live = spawn("Coin", at(100.0f, 0.0f));
    Node* hidden = spawn("Coin", at(110.0f, 0.0f));
    Node* gone = spawn("Coin", at(120.0f, 0.0f));
    Node* outer = spawn("Wall", at(130.0f, 0.0f));
    Node* inner = spawn("Coin", at(130.0f, 1.0f));
    ASSERT_TRUE(live && hidden && gone && outer && inner);
    hidden->setActive(false);
    engine.scene().destroy(*gone);
    inner->setParent(outer, true); // a tagged thing inside a tagged thing is part of it
    // The loaded templates (Coin, Wall) wait in the scene as prototypes: none of them is a thing.
    const std::vector<LevelReport::Thing> things = survey();
    ASSERT_EQ(things.size(), 2u);
    EXPECT_EQ(std::count_if(things.begin(), things.end(), [](const auto& t) { return t.kind == Kind::Coin; }),
              1);
    EXPECT_EQ(std::count_if(things.begin(), things.end(), [](const auto& t) { return t.kind == Kind::Wall; }),
              1);
}

} // namespace
} // namespace hr::testing

#include "app/Game.hpp"
#include "game/GameController.hpp"
#include "track/ObstacleController.hpp"
#include "ui/ImageController.hpp"
#include "ui/LevelSliderController.hpp"

#include "platform/core/Engine.hpp"
#include "platform/core/Node.hpp"
#include "platform/motion/CameraFollow.hpp"
#include "platform/motion/PathFollower.hpp"
#include "platform/render/Camera.hpp"
#include "platform/render/ScreenBox.hpp"
#include "platform/render/TextLabel.hpp"
#include "platform/scene/SceneLoader.hpp"
#include "platform/ui/UiRect.hpp"
#include "platform/ui/UiSystem.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

namespace hr {
namespace {

namespace fs = std::filesystem;
using Form = GameController::Form;

struct Screen {
    const char* name;
    float width;
    float height;
};

void PrintTo(const Screen& screen, std::ostream* os) {
    *os << screen.name;
}

// From a tall phone to a desktop window.
const Screen kScreens[] = {
    {"Phone9x19_5", 540, 1170}, {"Phone9x16", 1080, 1920}, {"Desktop16x9", 1920, 1080}};

// The shipped first level, started, on one screen: the character stands where the test puts it (the path
// follower is held at 0) while game time runs, so the camera and the age bar do what they do in a run.
class Framing : public ::testing::TestWithParam<Screen> {
protected:
    static constexpr double kFrame = 1.0 / 60.0;
    fs::path dir;
    std::unique_ptr<Game> game;

    void SetUp() override {
        resetGameStatics();
        dir = fs::temp_directory_path() /
              (std::string("hr-framing-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        GameOptions options;
        options.assetDir = fs::path(HR_SOURCE_DIR) / "assets";
        options.dataDir = dir;
        options.screenWidth = GetParam().width;
        options.screenHeight = GetParam().height;
        game = std::make_unique<Game>(options);
        // Framing is what a drawn run shows: the age bar is placed and faded only when frames are drawn.
        engine().setDrawing(true);
        std::string error;
        ASSERT_TRUE(game->boot("Level0", error)) << error;
        frames(2);
        ASSERT_TRUE(engine().ui().pressAction("StartGame"));
        frames(2);
    }
    void TearDown() override {
        game.reset();
        resetGameStatics();
        fs::remove_all(dir);
    }
    Engine& engine() { return game->engine(); }
    Node& player() { return *engine().scene().findWithTag("Player"); }
    Camera& camera() { return *engine().mainCamera(); }
    ImageController& bar() { return *GameController::instance->imageController.get(); }
    void frames(int n) {
        for (int i = 0; i < n; ++i) {
            if (auto* follower = player().getComponent<PathFollower>()) follower->setFollowSpeed(0.0f);
            engine().frame(kFrame);
        }
    }
    /// Shows the body of `form` alone, as if the run had grown into it.
    Node& enter(Form form) {
        GameController::currentForm = form;
        const auto serving = GameController::bodyOf(form);
        for (int i = 0; i < 3; ++i)
            player().child(static_cast<std::size_t>(i))->setActive(i == static_cast<int>(serving));
        bar().SetSliderImages();
        return *GameController::bodyNode(serving);
    }
    static void moveTo(Node& body, float x) {
        const glm::vec3 local = body.localPosition();
        body.setLocalPosition({x, local.y, local.z});
    }
    ScreenBox view() const { return {0.0f, 0.0f, GetParam().width, GetParam().height}; }
    ScreenBox barBox() {
        engine().ui().layout();
        const UiScreenRect r = bar().screenBounds();
        return {r.x, r.y, r.x + r.width, r.y + r.height};
    }
    /// The level bar at the top of the play screen, circles and numbers included.
    ScreenBox levelBarBox() {
        engine().ui().layout();
        ScreenBox box{1e9f, 1e9f, -1e9f, -1e9f};
        struct Walk {
            static void run(const Node& n, ScreenBox& b) {
                if (!n.activeInHierarchy()) return;
                if (const UiRect* r = n.getComponent<UiRect>(); r && r->screenRect().height > 0) {
                    const UiScreenRect s = r->screenRect();
                    b = {std::min(b.x0, s.x), std::min(b.y0, s.y), std::max(b.x1, s.x + s.width),
                         std::max(b.y1, s.y + s.height)};
                }
                for (const Node* c : n.children())
                    run(*c, b);
            }
            static const Node* find(const Node& n) {
                if (n.getComponent<LevelSliderController>()) return &n;
                for (const Node* c : n.children())
                    if (const Node* f = find(*c)) return f;
                return nullptr;
            }
        };
        for (const Node* root : engine().scene().roots())
            if (const Node* bar = Walk::find(*root)) {
                Walk::run(*bar, box);
                break;
            }
        return box;
    }
    /// A block counting 42, spawned well away from the character (a contact would start a drain and end the
    /// run); nullptr, with the failure added, when the template is not there.
    Node* spawnBlockOf42() {
        std::vector<LoadProblem> problems;
        const TemplateRef block = game->loader().templateNamed(engine().scene(), "Obstacle", problems);
        EXPECT_TRUE(block) << "the Obstacle template";
        if (!block) return nullptr;
        Node* obstacle = engine().scene().spawn(block, glm::vec3(0.0f, -500.0f, 0.0f), glm::quat(1, 0, 0, 0));
        if (obstacle) obstacle->getComponent<ObstacleController>()->count = 42;
        return obstacle;
    }
    static std::string describe(const ScreenBox& b) {
        return "[" + std::to_string(b.x0) + ", " + std::to_string(b.y0) + ", " + std::to_string(b.x1) + ", " +
               std::to_string(b.y1) + "]";
    }
};

TEST_P(Framing, CharacterAndAgeBarStayInViewAcrossTheWholeRoad) {
    const float edge = GameController::roadWidth * 0.5f;
    // A finger held still on the road, as in a run (it steers nothing until it moves).
    engine().input().feedPointerDown(GetParam().width * 0.5f, GetParam().height * 0.9f);
    for (const Form form : {Form::CrawlingBaby, Form::WalkingBaby, Form::Kid, Form::Teen, Form::PreAdult,
                            Form::Adult, Form::BestAdult}) {
        Node& body = enter(form);
        SCOPED_TRACE("form " + std::to_string(static_cast<int>(form)));
        const ScreenBox levelBar = levelBarBox();
        ASSERT_GT(levelBar.x1, levelBar.x0) << "the play screen shows its level bar";
        // A steady sweep, then flicks from edge to edge in one frame: every frame of it counts.
        std::vector<float> stops;
        for (float x = -edge; x <= edge + 1e-3f; x += 0.5f)
            stops.push_back(x);
        stops.insert(stops.end(), {-edge, edge, -edge, 0.0f});
        for (const float x : stops) {
            moveTo(body, x);
            ASSERT_EQ(engine().time().timeScale(), 1.0f) << "the run goes on";
            for (int i = 0; i < 40; ++i) {
                frames(1);
                const auto character = meshScreenBox(camera(), body, GetParam().width, GetParam().height);
                ASSERT_TRUE(character) << "at " << x;
                ASSERT_TRUE(character->inside(view()))
                    << "at " << x << ", frame " << i << ": " << describe(*character);
                const ScreenBox b = barBox();
                ASSERT_TRUE(b.inside(view())) << "at " << x << ", frame " << i << ": " << describe(b);
                // The level bar's numbers stay readable: the age bar keeps below it.
                ASSERT_FALSE(b.overlaps(levelBar))
                    << "at " << x << ", frame " << i << ": " << describe(b) << " over " << describe(levelBar);
            }
        }
    }
}

TEST_P(Framing, NearTheRoadsMiddleTheWallLanesAreInView) {
    // Walls and hourglasses stand at +-3.8: with the character in the middle both lanes show, body and all.
    enter(Form::Teen);
    frames(60);
    const float depth = 1.0f;
    for (const float side : {-3.8f, 3.8f}) {
        const glm::vec3 lane =
            player().worldPosition() + player().right() * side + player().forward() * depth;
        const glm::vec3 at = camera().worldToScreen(lane, GetParam().width, GetParam().height);
        EXPECT_GT(at.x, 0.0f) << side;
        EXPECT_LT(at.x, GetParam().width) << side;
    }
}

TEST_P(Framing, AgeBarFadesOverEveryCountItCoversAndOnlyThere) {
    Node& body = enter(Form::Kid);
    GameController::age = 50;
    Node* obstacle = spawnBlockOf42();
    ASSERT_TRUE(obstacle);
    // A finger held still on the road, as in a run: the UI then skips its own layout each frame.
    engine().input().feedPointerDown(GetParam().width * 0.5f, GetParam().height * 0.9f);
    int covered = 0, clear = 0;
    // Counts all over the road ahead, the character at either edge and in the middle: wherever the bar
    // lies over a count it is faded, and nowhere else.
    for (const float x : {-5.5f, 0.0f, 5.5f}) {
        moveTo(body, x);
        frames(40);
        // From 8 ahead on: the character, standing still, never reaches the block (a drain would stop the
        // run).
        for (float ahead = 8.0f; ahead <= 40.0f; ahead += 2.0f) {
            for (float side = -5.0f; side <= 5.0f; side += 2.5f) {
                obstacle->setWorldPosition(player().worldPosition() + player().forward() * ahead +
                                           player().right() * side + glm::vec3(0, 1.2f, 0));
                frames(30);
                ASSERT_EQ(engine().time().timeScale(), 1.0f) << "the run goes on";
                const TextLabel& label = *obstacle->getComponent<ObstacleController>()->tmp.get();
                const auto count = labelScreenBox(camera(), label, GetParam().width, GetParam().height);
                ASSERT_TRUE(count);
                if (!count->overlaps(view())) continue;
                const bool over = count->overlaps(barBox());
                SCOPED_TRACE("body at " + std::to_string(x) + ", count " + std::to_string(ahead) +
                             " ahead, " + std::to_string(side) + " aside: " + describe(*count) + " bar " +
                             describe(barBox()));
                EXPECT_EQ(bar().overCount(), over);
                if (over) {
                    ++covered;
                    EXPECT_NEAR(bar().opacity(), ImageController::kFadedAlpha, 0.02f);
                } else {
                    ++clear;
                    EXPECT_EQ(bar().opacity(), 1.0f);
                }
            }
        }
    }
    EXPECT_GT(covered, 0) << "some counts lay under the bar";
    EXPECT_GT(clear, 0);
}

// A block's count must be readable from when it is big enough to read until the character reaches it:
// the level bar stays above the road ahead on every screen (on a wide one, too, where the road's far end
// climbs high).
TEST_P(Framing, TheLevelBarHidesNoCountOnTheRoadAhead) {
    enter(Form::Kid);
    GameController::age = 50;
    frames(40);
    Node* obstacle = spawnBlockOf42();
    ASSERT_TRUE(obstacle);
    const ScreenBox levelBar = levelBarBox();
    ASSERT_GT(levelBar.x1, levelBar.x0) << "the play screen shows its level bar";
    int seen = 0;
    for (float ahead = 8.0f; ahead <= 80.0f; ahead += 4.0f) {
        for (float side = -5.0f; side <= 5.0f; side += 2.5f) {
            obstacle->setWorldPosition(player().worldPosition() + player().forward() * ahead +
                                       player().right() * side + glm::vec3(0, 1.2f, 0));
            frames(2);
            const TextLabel& label = *obstacle->getComponent<ObstacleController>()->tmp.get();
            const auto count = labelScreenBox(camera(), label, GetParam().width, GetParam().height);
            ASSERT_TRUE(count);
            if (!count->overlaps(view())) continue;
            ++seen;
            EXPECT_FALSE(count->overlaps(levelBar))
                << "count " << ahead << " ahead, " << side << " aside at " << describe(*count)
                << ", level bar " << describe(levelBar);
        }
    }
    EXPECT_GT(seen, 0);
}

INSTANTIATE_TEST_SUITE_P(Screens, Framing, ::testing::ValuesIn(kScreens),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace hr

/*
 * Plays a fixture level frame by frame, with drawing on or off, to check what the player sees and
 * hears at a wall hit and while years drain or are gained. Level loads the scene, adds the visual
 * components and offers helpers to set a form, spawn obstacles and run until a condition holds.
 * The rules of the game must come out the same in both modes, with the visual effects missing when
 * nothing is drawn. Much of the game's state is static, so each Level resets it when it is made
 * and when it goes.
 */
#include "app/Game.hpp"
#include "game/GameController.hpp"
#include "track/ObstacleController.hpp"
#include "ui/GamePlayPanelController.hpp"

#include "platform/audio/Audio.hpp"
#include "platform/core/ComponentRegistry.hpp"
#include "platform/core/Engine.hpp"
#include "platform/core/Node.hpp"
#include "platform/motion/Animator.hpp"
#include "platform/motion/CameraFollow.hpp"
#include "platform/motion/PathFollower.hpp"
#include "platform/render/AnimationRig.hpp"
#include "platform/render/FloatingLabels.hpp"
#include "platform/render/TextLabel.hpp"
#include "platform/scene/SceneLoader.hpp"

#include "tests/support/AllocationScope.hpp"
#include "tests/support/CaseName.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hr {
namespace {

using Form = GameController::Form;

// Fixed step of all runs: 60 frames are half a second and 120 are one second.
constexpr double kFrame = 1.0 / 120.0;

// The game fixture level (tests/fixtures/game/level.json) with what the player only sees added the way the
// shipped templates have it: a rig on every body, a following camera and the rising year labels. Drawn or
// headless, as the backend would set it before the level loads.
struct Level {
    // Declared first because the engine keeps a pointer to it and the loader a reference, so it
    // has to outlive both.
    ComponentRegistry registry;
    Engine engine;
    SceneLoader loader{registry, std::string(HR_FIXTURES) + "/game/templates"};
    FloatingLabels* labels = nullptr;
    CameraFollow* camera = nullptr;

    explicit Level(bool drawn) {
        // Comes before the load, so that age, form and flags left by an earlier test cannot reach
        // the new scene.
        resetGameStatics();
        registerAllComponents(registry);
        registry.install(engine.scene());
        engine.setRegistry(&registry);
        engine.setSceneList({"Level0"});
        // Builds nothing and reports success; the level is loaded by hand further down.
        engine.setSceneBuilder([](Engine&, const std::string&, std::string&) { return true; });
        engine.setDrawing(drawn);
        std::vector<LoadProblem> problems;
        const bool loaded =
            loader.load(engine.scene(), std::string(HR_FIXTURES) + "/game/level.json", problems);
        EXPECT_TRUE(loaded) << (problems.empty() ? std::string("?") : problems.front().text());
        for (int i = 0; i < 3; ++i)
            player().child(static_cast<std::size_t>(i))->addComponent<AnimationRig>();
        Node& holder = engine.scene().createNode("YearLabels", &player());
        labels = &holder.addComponent<FloatingLabels>();
        camera = &engine.scene().findWithTag("MainCamera")->addComponent<CameraFollow>();
        camera->target = player().ref();
        GamePlayPanelController::canMove = true;
        engine.frame(kFrame);
        // instance is dereferenced here, so the load and the first frame must come before.
        GameController::instance->yearLabels = labels;
    }
    ~Level() { resetGameStatics(); }
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;

    Node& player() { return *engine.scene().findWithTag("Player"); }
    Node& body(int i) { return *player().child(static_cast<std::size_t>(i)); }
    PathFollower& follower() { return *player().getComponent<PathFollower>(); }
    void frames(int n) {
        for (int i = 0; i < n; ++i)
            engine.frame(kFrame);
    }
    // Tests the condition before each frame, so one that already holds runs none. The default
    // limit of 6000 frames is 50 seconds of play.
    template <class Pred> bool runUntil(Pred done, int limit = 6000) {
        for (int i = 0; i < limit && !done(); ++i)
            engine.frame(kFrame);
        // Asked once more, so that a condition met on the very last frame still counts.
        return done();
    }
    Node* spawn(const std::string& templ, const glm::vec3& position) {
        std::vector<LoadProblem> problems;
        const TemplateRef t = loader.templateNamed(engine.scene(), templ, problems);
        EXPECT_TRUE(t) << templ;
        return engine.scene().spawn(t, position, glm::quat(1, 0, 0, 0));
    }
    /// Puts the run into `form` with `body` the only one awake, at that form's speed.
    void enter(int bodyIndex, int age, Form form) {
        for (int i = 0; i < 3; ++i)
            body(i).setActive(i == bodyIndex);
        // Written straight into the statics, so the speed must be set to match the form by hand.
        GameController::age = age;
        GameController::currentForm = form;
        follower().setFollowSpeed(GameController::speedOf(form));
    }
    /// The texts of the year labels rising now.
    std::vector<std::string> risingTexts() {
        // The label pool hangs below the labels node; inactive children are free places and are
        // skipped.
        std::vector<std::string> out;
        for (Node* n : labels->node().children())
            if (n->activeInHierarchy()) out.push_back(n->getComponent<TextLabel>()->text);
        return out;
    }
};

struct WallCase {
    const char* name;
    int body;
    int age;
    Form form;
};
// GoogleTest finds this by argument type and shows the case name instead of raw bytes.
void PrintTo(const WallCase& c, std::ostream* os) {
    *os << c.name;
}

class WallHit : public ::testing::TestWithParam<WallCase> {};

// Where a wall stops the character is a rule: the knock, the thud and the shake are for the eye and ear only.
TEST_P(WallHit, KnocksTheModelAndShakesTheViewButStopsWhereItAlwaysDid) {
    const WallCase& c = GetParam();
    struct Stop {
        glm::vec3 body;
        float distance;
    };
    Stop stops[2];
    // The headless run fills stops[0] and the drawn run stops[1]. Each has its own Level, which is
    // gone before the next is built.
    for (const bool drawn : {false, true}) {
        Level level(drawn);
        level.enter(c.body, c.age, c.form);
        level.spawn("Wall", {0, 1.5f, 20});
        ASSERT_TRUE(level.runUntil([] { return GameController::hitToWall; }));
        Animator& anim = *level.body(c.body).getComponent<Animator>();
        AnimationRig& rig = *level.body(c.body).getComponent<AnimationRig>();
        EXPECT_EQ(level.engine.audio().playCount(Sound::Thud), 1);
        // Long enough for the knock and the shake to begin, short enough that they are not over.
        level.frames(3);
        if (drawn) {
            EXPECT_EQ(anim.triggerCount("HitWall"), 1);
            EXPECT_GT(rig.recoil(), 0.0f) << "the model is thrown back";
            EXPECT_GT(glm::length(level.camera->shakeOffset()), 0.0f) << "the view shakes";
        } else {
            EXPECT_EQ(anim.triggerCount("HitWall"), 0) << "nothing to show in a headless run";
            EXPECT_EQ(glm::length(level.camera->shakeOffset()), 0.0f);
        }
        level.frames(60); // standing at the wall: one knock, not one a frame
        EXPECT_EQ(level.engine.audio().playCount(Sound::Thud), 1);
        EXPECT_EQ(rig.recoil(), 0.0f) << "over after " << AnimationRig::kRecoilSeconds << " s";
        EXPECT_EQ(glm::length(level.camera->shakeOffset()), 0.0f);
        EXPECT_EQ(level.follower().followSpeed(), 0.0f);
        stops[drawn ? 1 : 0] = {level.body(c.body).worldPosition(), level.follower().distance};
    }
    // Compared exactly, without tolerance: both runs take the same steps, so any difference means
    // an effect has leaked into the movement.
    EXPECT_EQ(stops[0].body, stops[1].body) << "the body stands exactly where it stood before";
    EXPECT_EQ(stops[0].distance, stops[1].distance);
}

// Four forms share three bodies: both baby forms use body 0 and differ in age and speed.
INSTANTIATE_TEST_SUITE_P(Bodies, WallHit,
                         ::testing::Values(WallCase{"CrawlingBaby", 0, 5, Form::CrawlingBaby},
                                           WallCase{"WalkingBaby", 0, 25, Form::WalkingBaby},
                                           WallCase{"Teen", 1, 70, Form::Teen},
                                           WallCase{"Adult", 2, 125, Form::Adult}),
                         CaseName());

TEST(YearLabels, ADrainShowsEachYearLeavingAndAPickupItsGain) {
    Level level(true);
    ASSERT_EQ(level.labels->poolSize(), static_cast<std::size_t>(level.labels->capacity));
    level.enter(0, 15, Form::CrawlingBaby);
    Node* obstacle = level.spawn("Obstacle", {0, 1.0f, 15});
    obstacle->getComponent<ObstacleController>()->count = 6;
    // Turns false once the obstacle is removed, which marks the end of the drain.
    NodeRef gone = obstacle->ref();
    int most = 0;
    ASSERT_TRUE(level.runUntil([&] {
        // Keeps the highest number seen, since labels may fade before the loop ends.
        most = std::max(most, level.labels->liveCount());
        return !gone;
    }));
    // 15 - 6 = 9, with a separate label for each year.
    EXPECT_EQ(GameController::age, 9);
    EXPECT_EQ(level.labels->shownCount(), 6u) << "one label per year drained";
    EXPECT_EQ(most, 6) << "all six rise together: a label lives longer than the drain";
    for (const std::string& text : level.risingTexts())
        EXPECT_EQ(text, "-1");
    // They rise beside the body and fade, then free their places.
    const glm::vec3 body = level.body(0).worldPosition();
    for (Node* n : level.labels->node().children())
        if (n->activeInHierarchy()) {
            const glm::vec3 at = n->worldPosition();
            // Height is left out here and checked on its own in the next line.
            EXPECT_LT(glm::length(glm::vec2(at.x - body.x, at.z - body.z)), 3.0f) << "beside the body";
            EXPECT_GT(at.y, body.y + 1.0f) << "above its feet";
        }
    // The level ends here, say: the game freezes under a panel, and the labels still finish and fade.
    level.engine.time().setTimeScale(0.0f);
    level.frames(120);
    EXPECT_EQ(level.labels->liveCount(), 0) << "no numbers left hanging over a frozen screen";
    level.engine.time().setTimeScale(1.0f);

    level.spawn("Hourglass", level.body(0).worldPosition() + glm::vec3(0, 1, 3));
    // The age stood at 9, so the pickup's ten years bring it to 19.
    ASSERT_TRUE(level.runUntil([] { return GameController::age == 19; }, 600));
    // The drain's labels are gone by now, so the list holds this one alone.
    EXPECT_EQ(level.risingTexts(), std::vector<std::string>{"+10"}) << "one label for the whole pickup";
}

TEST(YearLabels, AHeadlessRunMakesShowsAndMovesNothing) {
    Level level(false);
    EXPECT_EQ(level.labels->poolSize(), 0u) << "no pool is made when nothing is drawn";
    EXPECT_FALSE(level.labels->show("-1", glm::vec3(0.0f), glm::vec4(1.0f)));
    level.enter(0, 15, Form::CrawlingBaby);
    Node* obstacle = level.spawn("Obstacle", {0, 1.0f, 15});
    obstacle->getComponent<ObstacleController>()->count = 4;
    NodeRef gone = obstacle->ref();
    ASSERT_TRUE(level.runUntil([&] { return !gone; }));
    // 15 - 4 = 11, the same sum as in a drawn run.
    EXPECT_EQ(GameController::age, 11) << "the drain itself runs as ever";
    EXPECT_EQ(level.labels->shownCount(), 0u);
    EXPECT_TRUE(level.labels->node().children().empty());
}

// The frames of a drain, headless: the years leave, nothing is shown, nothing is allocated.
TEST(YearLabels, AHeadlessDrainAllocatesNothing) {
#if defined(HR_COUNTS_ALLOCATIONS)
    Level level(false);
    level.enter(0, 15, Form::CrawlingBaby);
    Node* obstacle = level.spawn("Obstacle", {0, 1.0f, 12});
    // Far more than in the tests above, so that the drain is still going during the measured
    // frames.
    obstacle->getComponent<ObstacleController>()->count = 60;
    ASSERT_TRUE(level.runUntil([] { return GameController::timeFlowing; }));
    // Lets the work done once at the start of a drain pass before counting begins.
    level.frames(12);
    const int before = GameController::age;
    AllocationScope scope;
    if (!scope.available) GTEST_SKIP() << "the sanitizer runtime offers no allocation hooks";
    level.frames(60);
    // Read before the checks, whose own allocations would otherwise be counted.
    const int allocations = scope.allocations();
    // Guards against an empty result: zero allocations would mean nothing if no years had drained.
    EXPECT_LT(GameController::age, before) << "the frames measured were drain frames";
    EXPECT_EQ(allocations, 0);
#else
    GTEST_SKIP() << "allocations are counted in sanitizer builds only";
#endif
}

} // namespace
} // namespace hr

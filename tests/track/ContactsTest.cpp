/*
 * Plays short runs of the game without a player and checks what touching pickups, obstacles,
 * walls, the finish and the chest does to the age, the form, the effects and the end of the level.
 * A test sets the age and speed, spawns objects ahead of the body, steps frames and then reads the
 * results. Much of the state lives in static members of GameController, so it has to be set before
 * the frames that depend on it. Frame counts passed to frames() take 120 to a second, while the
 * rate tests step the engine with their own frame length.
 */
#include "tests/game/GameFixture.hpp"
#include "tests/support/CaseName.hpp"

#include "game/PrefKeys.hpp"
#include "track/ChestController.hpp"
#include "track/CoinController.hpp"

#include "platform/physics/PhysicsSystem.hpp"
#include "platform/physics/RigidBody.hpp"
#include "platform/prefs/PrefStore.hpp"
#include "platform/render/MaterialLibrary.hpp"
#include "platform/render/MeshRenderer.hpp"

namespace hr::testing {
namespace {

using Form = GameController::Form;

class Contacts : public GameFixture {
protected:
    // Walks the whole scene with an explicit stack. A node already marked for removal is not
    // counted, though its children are still visited.
    int countNamed(const std::string& name) {
        int n = 0;
        std::vector<Node*> stack(engine.scene().roots().begin(), engine.scene().roots().end());
        while (!stack.empty()) {
            Node* node = stack.back();
            stack.pop_back();
            if (node->name() == name && !node->removalPending()) ++n;
            for (Node* c : node->children())
                stack.push_back(c);
        }
        return n;
    }
    // Sets the age first so that ControlAge works from it, and the speed last so that the value
    // given here is the one the run starts with.
    void run(int age, float speed) {
        GameController::age = age;
        gc().ControlAge();
        follower().setFollowSpeed(speed);
    }
};

// One pickup: the age before and after, then the form and age bar expected afterwards. In the
// table the bar starts again with a form: 161 shows 11 of 50, and 204 shows 54 of 50, so the value
// may exceed the maximum.
struct Pickup {
    const char* name;
    int before;
    int after;
    Form form;
    int barValue;
    int barMax;
};
void PrintTo(const Pickup& p, std::ostream* os) {
    *os << p.name << ": age " << p.before << " -> " << p.after << ", " << formName(p.form) << ", bar "
        << p.barValue << "/" << p.barMax;
}

class Hourglasses : public Contacts, public ::testing::WithParamInterface<Pickup> {};

TEST_P(Hourglasses, PickupAddsYearsThroughTheAgeRule) {
    const Pickup p = GetParam();
    // The body is entered before the age and form are written, so the row's values are the ones
    // that stand when the hourglass is collected.
    if (p.before >= 120) enterBody(2);
    GameController::age = p.before;
    // The form before the pickup is set by hand, without ControlAge: 145 starts as Adult and 160
    // as BestAdult. The change to p.form is then the work of CollectHourglass alone, which is
    // called directly with no frame stepped.
    GameController::currentForm = p.before >= 150   ? Form::BestAdult
                                  : p.before >= 120 ? Form::Adult
                                                    : Form::CrawlingBaby;
    Node* glass = spawn("Hourglass", {0, 1, 5});
    gc().CollectHourglass(*glass);
    EXPECT_EQ(GameController::age, p.after);
    EXPECT_EQ(GameController::currentForm, p.form);
    EXPECT_EQ(ImageController::value, p.barValue);
    EXPECT_EQ(ImageController::maxValue, p.barMax);
}

INSTANTIATE_TEST_SUITE_P(Contacts, Hourglasses,
                         ::testing::Values(Pickup{"TenYearsAsABaby", 5, 15, Form::CrawlingBaby, 15, 20},
                                           Pickup{"TenYearsIntoWalking", 15, 25, Form::WalkingBaby, 5, 20},
                                           Pickup{"OneYearAsBestAdult", 160, 161, Form::BestAdult, 11, 50},
                                           Pickup{"AdultIntoBestAdult", 145, 204, Form::BestAdult, 54, 50}),
                         CaseName());

TEST_F(Contacts, TouchedHourglassGoesAtTheEndOfTheFrameAndItsEffectAfterTwoSeconds) {
    run(5, 13.0f);
    Node* glass = spawn("Hourglass", {0, 1, 6});
    // A NodeRef turns false once its node is removed, where the plain pointer would dangle.
    NodeRef ref = glass->ref();
    ASSERT_TRUE(runUntil([&] { return GameController::age == 15; }));
    EXPECT_FALSE(ref) << "removed at the end of the pickup frame";
    EXPECT_EQ(countNamed("Fx"), 1);
    // 239 frames and then one more make 240, the two seconds at 120 frames each, so the effect is
    // pinned to the exact frame on which it goes.
    frames(239);
    EXPECT_EQ(countNamed("Fx"), 1);
    frames(1);
    EXPECT_EQ(countNamed("Fx"), 0);
}

TEST_F(Contacts, FinishDrainsTheAgeAndRunningOutCompletesTheLevel) {
    run(35, 13.0f);
    spawn("Finish", {0, 1.5f, 4});
    ASSERT_TRUE(runUntil([&] { return gc().onBonusPart; }));
    EXPECT_EQ(GameController::age, 34) << "one year at once";
    const double finishedAt = engine.time().gameTime();
    ASSERT_TRUE(runUntil([&] { return handler().completedCount() > 0; }));
    // The drain takes a year every 0.05 s. From 34 down to -1 is 35 ticks, or 1.75 s, and the tick
    // after that, at 1.8 s, finds the age at -1 and completes the level.
    EXPECT_NEAR(engine.time().gameTime() - finishedAt, 1.8, 1e-6)
        << "the call 1.8 s after the finish sees -1";
    EXPECT_EQ(GameController::age, -1);
    EXPECT_FALSE(GameController::gameOver);
    // Two more seconds show that the level is completed once and the stored level moves on by a
    // single step.
    frames(240);
    EXPECT_EQ(handler().completedCount(), 1);
    EXPECT_EQ(engine.prefs().getInt(kLevelKey), 2);
}

TEST_F(Contacts, TouchingTheFinishAgainAfterABodySwitchStartsNoSecondDrain) {
    run(35, 13.0f);
    gc().GameFinish();
    const TaskHandle first = gc().finishAnimation;
    gc().GameFinish();
    EXPECT_EQ(gc().finishAnimation, first);
    EXPECT_EQ(GameController::age, 34) << "one year at once, not two";
    // Six frames are 0.05 s, one tick of the drain: 34 becomes 33, where two drains side by side
    // would give 32.
    frames(6);
    EXPECT_EQ(GameController::age, 33);
    gc().StopFinishAnimation();
    // Sixty frames would hold ten more ticks if a drain were still running.
    frames(60);
    EXPECT_EQ(GameController::age, 33) << "the chest's stop ends the only drain";
}

TEST_F(Contacts, ChestOpensThenDancesThenCompletesOneSecondLater) {
    run(35, 13.0f);
    spawn("Finish", {0, 1.5f, 4});
    Node* chest = spawn("Chest", {0, 1, 9});
    auto* controller = chest->getComponent<ChestController>();
    ASSERT_TRUE(runUntil([&] { return controller->collected; }));
    EXPECT_EQ(controller->anim->triggerCount("Open"), 1);
    EXPECT_EQ(baby().anim->triggerCount("Dance"), 1);
    EXPECT_EQ(follower().followSpeed(), 0.0f);
    EXPECT_TRUE(chest->child(1)->activeSelf());
    EXPECT_FALSE(bar().node().activeSelf()) << "the age bar is hidden";
    // Read after the chest has opened. In the second before completion a live drain would take 20
    // years, so an unchanged age shows that it was stopped.
    const int age = GameController::age;
    const double openedAt = engine.time().gameTime();
    ASSERT_TRUE(runUntil([&] { return handler().completedCount() > 0; }));
    EXPECT_NEAR(engine.time().gameTime() - openedAt, 1.0, 1e-6);
    EXPECT_EQ(GameController::age, age) << "the chest stopped the drain";
    controller->CollectChest();
    EXPECT_EQ(controller->anim->triggerCount("Open"), 1) << "a second contact does nothing";
    frames(240);
    EXPECT_EQ(handler().completedCount(), 1);
}

TEST_F(Contacts, TwoContactsWithOneCoinInAFrameGiveOneEffect) {
    Node* coin = spawn("Coin", {0, 1, 30});
    auto* c = coin->getComponent<CoinController>();
    frames(1);
    // No frame runs between the two calls, so the coin still exists for the second one and its own
    // guard has to turn it away.
    c->CollectCoin();
    c->CollectCoin();
    EXPECT_EQ(countNamed("Fx"), 1);
    EXPECT_EQ(engine.counters().get("coinsCollected"), 1);
    EXPECT_EQ(engine.prefs().getInt("Coins"), 0) << "no stored counter changes";
}

TEST_F(Contacts, CoinsSpinOnlyWhileTimeRunsAndSomeoneWatches) {
    Node* still = spawn("Coin", {2, 1, 30});
    frames(2);
    const glm::quat unseen = still->localRotation();
    frames(2);
    EXPECT_EQ(still->localRotation(), unseen) << "a headless run spends nothing on the spin";

    // Drawing is what makes a coin spin; from here the time scale is the remaining condition,
    // first 0 for 30 frames and then 1 for a single frame.
    engine.setDrawing(true);
    Node* coin = spawn("Coin", {0, 1, 30});
    frames(2);
    const glm::quat before = coin->localRotation();
    engine.time().setTimeScale(0.0f);
    frames(30);
    EXPECT_EQ(coin->localRotation(), before);
    engine.time().setTimeScale(1.0f);
    frames(1);
    EXPECT_NE(coin->localRotation(), before);
}

TEST_F(Contacts, BonusGridFillsSixColumnsOfEighteenCoins) {
    Node* bonus = spawn("Bonus", {0, 0, 500});
    frames(1);
    Node* parent = bonus->findChild("CoinParent");
    // 6 columns of 18 make 108 coins, so child 107 is the last one and its position fixes the far
    // corner of the grid.
    ASSERT_EQ(parent->childCount(), 108u);
    const glm::vec3 last = parent->child(107)->localPosition();
    EXPECT_NEAR(last.x, 15.0f, 1e-4f);
    EXPECT_NEAR(last.y, 2.0f, 1e-4f);
    EXPECT_NEAR(last.z, 85.0f, 1e-4f);
}

TEST_F(Contacts, RunningOutOfAgeEndsTheRunOnceWithTheScreenOneSecondLater) {
    run(0, 13.0f);
    ObstacleController& o = obstacleAt(20, 10);
    // Starting from age 0, one tick is enough to reach -1. The count stands at 9, one below the 10
    // given to obstacleAt.
    ASSERT_TRUE(runUntil([] { return GameController::gameOver; }));
    EXPECT_EQ(GameController::age, -1) << "the very first tick took the last year";
    EXPECT_FALSE(o.decrease);
    EXPECT_FALSE(GameController::timeFlowing);
    EXPECT_FALSE(baby().currentObstacleNode());
    EXPECT_EQ(follower().followSpeed(), 0.0f);
    EXPECT_EQ(baby().anim->triggerCount("GameOver"), 1);
    EXPECT_EQ(o.count, 9) << "that tick ran to its end";
    // Its handle was stored only after that first tick; the cleared flag ends it at its next resume.
    frames(6);
    EXPECT_FALSE(engine.tasks().running(baby().countDown()));
    EXPECT_EQ(o.count, 9);
    // With the 6 frames above this makes 119, one short of a second; the next frame brings the
    // game over call.
    frames(113);
    EXPECT_EQ(handler().gameOverCount(), 0);
    frames(1);
    EXPECT_EQ(handler().gameOverCount(), 1);
    EXPECT_EQ(engine.time().timeScale(), 0.0f);
    // The game over screen leaves time stopped. Unless it runs again, the 240 frames would pass no
    // game time and the last two checks would prove nothing.
    engine.time().setTimeScale(1.0f);
    frames(240);
    EXPECT_EQ(handler().gameOverCount(), 1);
    EXPECT_EQ(GameController::age, -1) << "nothing drains any more";
}

TEST_F(Contacts, BestAdultShattersObstaclesInTheirTint) {
    enterBody(2);
    // The age is 150 while the form is still Adult, so ControlAge is what makes the change to
    // BestAdult.
    setAge(150, Form::Adult);
    gc().ControlAge();
    follower().setFollowSpeed(23.0f);
    ObstacleController& o = obstacleAt(15, 37);
    frames(1);
    // Copied before the crash, because the obstacle may be gone by the time the pieces are
    // compared with it.
    const glm::vec4 tint = o.meshRenderer->drawMaterial().color;
    NodeRef ref = o.node().ref();
    const int ageBefore = GameController::age;
    // The reference is tested first, since a removed node cannot be asked whether it is active.
    ASSERT_TRUE(runUntil([&] { return !ref || !ref->activeInHierarchy(); }, 600));
    EXPECT_FALSE(GameController::timeFlowing) << "no time flows into it";
    EXPECT_LE(GameController::age, ageBefore) << "only the countdown lowered the age";
    Material* piece = engine.materials().find("fixture-piece");
    ASSERT_NE(piece, nullptr);
    EXPECT_EQ(piece->color, tint);
    EXPECT_NE(engine.materials().find("fixture-piece-a")->color, tint)
        << "pieces named \"a\" keep their colour";
}

TEST_F(Contacts, BestAdultShattersWallsWithABlast) {
    enterBody(2);
    setAge(150, Form::Adult);
    gc().ControlAge();
    follower().setFollowSpeed(23.0f);
    Node* wall = spawn("Wall", {0, 1.5f, 15});
    wall->setLocalScale({4, 3, 10});
    NodeRef ref = wall->ref();
    ASSERT_TRUE(runUntil([&] { return !ref || !ref->activeInHierarchy(); }, 600));
    EXPECT_FALSE(GameController::hitToWall);
    EXPECT_EQ(countNamed("Blast"), 1);
    std::vector<LoadProblem> problems;
    // The scale is read from the loader's Pieces template, not from pieces spawned in the scene.
    EXPECT_NEAR(loader.templateNamed(engine.scene(), "Pieces", problems).get()->localScale().z, 0.5f, 1e-6f);
    frames(120);
    EXPECT_EQ(countNamed("Blast"), 0) << "the blast's node is gone a second later";
}

TEST_F(Contacts, ContactBegunBeforeBestAdultBreaksAtTheFirstStepInIt) {
    enterBody(2);
    setAge(140, Form::Adult);
    GameController::age = 140;
    gc().ControlAge();
    follower().setFollowSpeed(0.0f);
    // An obstacle overlapping the adult already, with its look-ahead blind to it (it is beside the ray).
    Node* block = spawn("Obstacle", {0.9f, 1.0f, bodyNode(2).worldPosition().z});
    // With speed 0 and movement off the adult stays in contact. Six frames are 0.05 s, at least
    // two physics steps of 0.02 s, so the contact has begun well before the form changes, and as
    // an Adult it leaves the block standing.
    block->getComponent<ObstacleController>()->count = 50;
    GamePlayPanelController::canMove = false;
    frames(6);
    ASSERT_TRUE(block->activeInHierarchy());
    NodeRef ref = block->ref();
    GameController::age = 150;
    gc().ControlAge();
    // Three frames are 0.025 s, long enough to hold at least one physics step.
    frames(3);
    EXPECT_FALSE(ref) << "broken and removed";
}

// Every pickup counts once whatever the frame rate. Below 50 frames a second a frame holds two physics
// steps: a body that switches in the first must not collect the same thing again in the second.
struct PickupAtRate {
    const char* name;
    int fps;
    int age;
    int body;
    int ageAfter;
};
void PrintTo(const PickupAtRate& c, std::ostream* os) {
    *os << c.name;
}

// Contacts is a plain fixture, so the parameter comes in through WithParamInterface.
class PickupAtFrameRate : public Contacts, public ::testing::WithParamInterface<PickupAtRate> {};

TEST_P(PickupAtFrameRate, AnHourglassThatSwitchesBodiesCountsOnce) {
    const PickupAtRate p = GetParam();
    enterBody(p.body);
    run(p.age, GameController::speedOf(GameController::formOf(p.age)));
    NodeRef glass = spawn("Hourglass", {0, 1, 6})->ref();
    const double frame = 1.0 / p.fps;
    // At most three seconds of game time whatever the rate. A second collection would show in the
    // age: 39 would end at 59 instead of 49.
    for (int i = 0; i < 3 * p.fps && glass; ++i)
        engine.frame(frame);
    ASSERT_FALSE(glass) << "picked up";
    EXPECT_EQ(GameController::age, p.ageAfter);
    EXPECT_NE(activeBody(), p.body) << "the pickup switched bodies";
}

TEST_P(PickupAtFrameRate, CoinsChestAndFinishCountOnce) {
    const PickupAtRate p = GetParam();
    // The row's age and body are not used here; its frame rate is what varies.
    run(35, 13.0f);
    spawn("Coin", {0, 1, 3});
    spawn("Finish", {0, 1.5f, 5});
    auto* chest = spawn("Chest", {0, 1, 8})->getComponent<ChestController>();
    const double frame = 1.0 / p.fps;
    for (int i = 0; i < 3 * p.fps && handler().completedCount() == 0; ++i)
        engine.frame(frame);
    EXPECT_TRUE(chest->collected);
    EXPECT_EQ(engine.counters().get("coinsCollected"), 1);
    EXPECT_EQ(chest->anim->triggerCount("Open"), 1);
    EXPECT_EQ(baby().anim->triggerCount("Dance"), 1);
    EXPECT_EQ(handler().completedCount(), 1);
}

// The body moves once a frame while physics steps every 0.02 s: a pickup the character passes through,
// even near the edge of its reach, is taken at a slow frame rate as at a fast one.
TEST_P(PickupAtFrameRate, HourglassesPassedThroughAreNeverMissed) {
    const PickupAtRate p = GetParam();
    run(0, 13.0f);
    // Reach sideways: the hourglass's radius plus the baby's capsule radius (0.6 + 0.64).
    const float offsets[] = {0.0f, 0.6f, 1.0f, 1.15f};
    // At 24 frames and 13 units a second the body moves about 0.54 units a frame. Passing 1.15 to
    // the side with a reach of 1.24 leaves an overlap about 0.93 units long for round shapes, so
    // the outermost hourglass is the hardest to catch.
    std::vector<NodeRef> glasses;
    // The hourglasses stand at 6, 12, 18 and 24. At 13 units a second the last is reached in under
    // two seconds, well within the four seconds stepped below.
    float z = 6.0f;
    for (float x : offsets) {
        glasses.push_back(spawn("Hourglass", {x, 1, z})->ref());
        z += 6.0f;
    }
    const double frame = 1.0 / p.fps;
    for (int i = 0; i < 4 * p.fps; ++i)
        engine.frame(frame);
    for (std::size_t i = 0; i < glasses.size(); ++i)
        EXPECT_FALSE(glasses[i]) << "missed the hourglass " << offsets[i] << " to the side";
}

// Rates on both sides of the 50 physics steps a second: a frame at 24 lasts 0.042 s and holds two
// steps, one at 120 lasts 0.008 s and often holds none. Ten years take 119 past the 120 at which
// the Adult form begins.
INSTANTIATE_TEST_SUITE_P(Contacts, PickupAtFrameRate,
                         ::testing::Values(PickupAtRate{"BabyToTeenAt24", 24, 39, 0, 49},
                                           PickupAtRate{"BabyToTeenAt30", 30, 39, 0, 49},
                                           PickupAtRate{"BabyToTeenAt60", 60, 39, 0, 49},
                                           PickupAtRate{"BabyToTeenAt120", 120, 39, 0, 49},
                                           PickupAtRate{"TeenToAdultAt24", 24, 119, 1, 129},
                                           PickupAtRate{"TeenToAdultAt30", 30, 119, 1, 129},
                                           PickupAtRate{"TeenToAdultAt60", 60, 119, 1, 129},
                                           PickupAtRate{"TeenToAdultAt120", 120, 119, 1, 129}),
                         CaseName());

} // namespace
} // namespace hr::testing

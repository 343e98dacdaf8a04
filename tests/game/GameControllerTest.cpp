/*
 * Drives ControlAge by hand on the loaded fixture level and checks what follows from the age: the
 * form, the body and outfit shown, the age bar and the end of the run. The age tests write the
 * static age and form with setAge, which dispatches nothing, then call ControlAge and read the
 * statics and nodes back. Whether the form written agrees with the age decides if a change is
 * dispatched. The last tests check the bar by itself: its fill, its stage icon and its place on
 * screen.
 */
#include "tests/game/GameFixture.hpp"
#include "tests/support/CaseName.hpp"

#include "platform/motion/Animator.hpp"
#include "platform/motion/ScaleTween.hpp"
#include "platform/render/Camera.hpp"
#include "platform/ui/UiImage.hpp"
#include "platform/ui/UiRect.hpp"

namespace hr::testing {
namespace {

using Form = GameController::Form;

TEST_F(GameFixture, LevelCreationResetsTheRunStateAndFindsTheBodies) {
    EXPECT_EQ(GameController::age, 0);
    EXPECT_EQ(GameController::currentForm, Form::CrawlingBaby);
    EXPECT_FALSE(GameController::timeFlowing);
    EXPECT_FALSE(gc().onBonusPart);
    // Compared by node address, so each controller must sit on the player's child with its own
    // index. The body numbers in the later tests rest on this order.
    EXPECT_EQ(&GameController::babyPlayerController->node(), &bodyNode(0));
    EXPECT_EQ(&GameController::teenPlayerController->node(), &bodyNode(1));
    EXPECT_EQ(&GameController::adultPlayerController->node(), &bodyNode(2));
    EXPECT_EQ(ImageController::maxValue, 20) << "right after start the bar's maximum is walkingBabyAge";
    EXPECT_EQ(gc().imageController.get(), &bar());
    EXPECT_EQ(activeBody(), 0);
}

// One row of the age table. The value is the age minus the first age of its band, and the maximum
// is the band's width, except in the open last band, where it is fixed at 50. Age 89 as a Teen,
// whose band starts at 60, gives 89 - 60 = 29 of 30.
struct Band {
    const char* name;
    int age;
    Form form;
    int value;
    int maximum;
};
// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the namespace of Band.
void PrintTo(const Band& b, std::ostream* os) {
    *os << b.name << ": age " << b.age << " -> " << formName(b.form) << ", bar " << b.value << "/"
        << b.maximum;
}

class Bands : public GameFixture, public ::testing::WithParamInterface<Band> {};

TEST_P(Bands, AgeGivesFormAndBar) {
    const Band b = GetParam();
    // Start in the expected form so that only the band rule is under test, not a change of body.
    setAge(b.age, b.form);
    gc().ControlAge();
    EXPECT_EQ(GameController::currentForm, b.form);
    EXPECT_EQ(ImageController::value, b.value);
    EXPECT_EQ(ImageController::maxValue, b.maximum);
}

// The closed bands are probed at their first and last age, so a limit shifted by one year either
// way fails a row. The last band has no upper end: 999 gives 999 - 150 = 849, kept unclamped above
// the maximum of 50.
INSTANTIATE_TEST_SUITE_P(GameController, Bands,
                         ::testing::Values(Band{"CrawlingBabyAt0", 0, Form::CrawlingBaby, 0, 20},
                                           Band{"CrawlingBabyAt19", 19, Form::CrawlingBaby, 19, 20},
                                           Band{"WalkingBabyAt20", 20, Form::WalkingBaby, 0, 20},
                                           Band{"WalkingBabyAt39", 39, Form::WalkingBaby, 19, 20},
                                           Band{"KidAt40", 40, Form::Kid, 0, 20},
                                           Band{"KidAt59", 59, Form::Kid, 19, 20},
                                           Band{"TeenAt60", 60, Form::Teen, 0, 30},
                                           Band{"TeenAt89", 89, Form::Teen, 29, 30},
                                           Band{"PreAdultAt90", 90, Form::PreAdult, 0, 30},
                                           Band{"PreAdultAt119", 119, Form::PreAdult, 29, 30},
                                           Band{"AdultAt120", 120, Form::Adult, 0, 30},
                                           Band{"AdultAt149", 149, Form::Adult, 29, 30},
                                           Band{"BestAdultAt150", 150, Form::BestAdult, 0, 50},
                                           Band{"BestAdultAt999", 999, Form::BestAdult, 849, 50}),
                         CaseName());

TEST_F(GameFixture, EachFormHasItsBodyAndTheActiveBodyIsTheOneShown) {
    using Body = GameController::Body;
    // Indexed by the numeric value of Form: 0 and 1 use the baby body, 2 to 4 the teen, 5 and 6
    // the adult.
    const Body serving[7] = {Body::Baby, Body::Baby,  Body::Teen, Body::Teen,
                             Body::Teen, Body::Adult, Body::Adult};
    for (int form = 0; form < 7; ++form)
        EXPECT_EQ(GameController::bodyOf(static_cast<Form>(form)), serving[form]) << form;
    for (int i = 0; i < 3; ++i) {
        const auto body = static_cast<Body>(i);
        EXPECT_EQ(GameController::bodyNode(body), &bodyNode(i));
        enterBody(i);
        EXPECT_EQ(GameController::activeBody(), body);
    }
    // The loop left body 2 as the one shown, so hiding it leaves none.
    bodyNode(2).setActive(false);
    EXPECT_EQ(GameController::activeBody(), std::nullopt) << "no body shown";
    GameController::adultPlayerController = {};
    EXPECT_EQ(GameController::bodyNode(Body::Adult), nullptr) << "a controller that is gone has no node";
}

// One step between neighbouring forms. preForm is the form just left, and the body numbers are
// those of the fixture's activeBody(). fromAge only serves the failure text; the test does not set
// it.
struct Change {
    const char* name;
    int fromAge;
    Form from;
    int fromBody;
    int toAge;
    Form to;
    Form preForm;
    int toBody;
};
void PrintTo(const Change& c, std::ostream* os) {
    *os << c.name << ": age " << c.fromAge << " -> " << c.toAge << ", " << formName(c.from) << " -> "
        << formName(c.to) << " (preForm " << formName(c.preForm) << "), body " << c.fromBody << " -> "
        << c.toBody;
}

class Dispatch : public GameFixture, public ::testing::WithParamInterface<Change> {};

TEST_P(Dispatch, FormChangeSetsPreFormAndRunsItsAction) {
    const Change c = GetParam();
    enterBody(c.fromBody);
    // The new age is paired with the old form, and this mismatch is what ControlAge resolves. In
    // grow-kid, age 49 lies in the band 40 to 59 while the form is WalkingBaby, so the form
    // becomes Kid and the teen body replaces the baby's.
    setAge(c.toAge, c.from);
    gc().ControlAge();
    EXPECT_EQ(GameController::currentForm, c.to) << c.name;
    EXPECT_EQ(GameController::preForm, c.preForm) << c.name;
    EXPECT_EQ(activeBody(), c.toBody) << c.name;
}

// The limits from 20 to 120 are crossed in both directions. Crossing 150 has its own test, because
// entering or leaving BestAdult also changes the age.
INSTANTIATE_TEST_SUITE_P(
    GameController, Dispatch,
    ::testing::Values(
        Change{"grow-walking", 19, Form::CrawlingBaby, 0, 29, Form::WalkingBaby, Form::CrawlingBaby, 0},
        Change{"grow-kid", 39, Form::WalkingBaby, 0, 49, Form::Kid, Form::WalkingBaby, 1},
        Change{"grow-teen", 59, Form::Kid, 1, 69, Form::Teen, Form::Kid, 1},
        Change{"grow-preadult", 89, Form::Teen, 1, 99, Form::PreAdult, Form::Teen, 1},
        Change{"grow-adult", 119, Form::PreAdult, 1, 129, Form::Adult, Form::PreAdult, 2},
        Change{"shrink-crawling", 20, Form::WalkingBaby, 0, 19, Form::CrawlingBaby, Form::WalkingBaby, 0},
        Change{"shrink-walking", 40, Form::Kid, 1, 39, Form::WalkingBaby, Form::Kid, 0},
        Change{"shrink-kid", 60, Form::Teen, 1, 59, Form::Kid, Form::Teen, 1},
        Change{"shrink-teen", 90, Form::PreAdult, 1, 89, Form::Teen, Form::PreAdult, 1},
        Change{"shrink-preadult", 120, Form::Adult, 2, 119, Form::PreAdult, Form::Adult, 1}),
    CaseName());

// Forms that share a body differ by which child node is shown, so a change between them must show
// the new outfit and hide the old one. The baby also needs its animator's Walking flag to follow.
TEST_F(GameFixture, EvolutionsSwitchOutfitsInsideOneBody) {
    setAge(29, Form::CrawlingBaby);
    gc().ControlAge();
    EXPECT_TRUE(baby().anim->getBool("Walking"));
    EXPECT_TRUE(bodyNode(0).findChild("Walk")->activeSelf());
    EXPECT_FALSE(bodyNode(0).findChild("Crawl")->activeSelf());
    setAge(19, Form::WalkingBaby);
    gc().ControlAge();
    EXPECT_FALSE(baby().anim->getBool("Walking"));
    EXPECT_TRUE(bodyNode(0).findChild("Crawl")->activeSelf());

    // Kid to Teen stays inside the teen body, so that body has to be shown beforehand.
    enterBody(1);
    setAge(69, Form::Kid);
    gc().ControlAge();
    const Node& t = bodyNode(1);
    EXPECT_TRUE(t.findChild("Teen")->activeSelf());
    EXPECT_FALSE(t.findChild("Kid")->activeSelf());
    EXPECT_FALSE(t.findChild("PreAdult")->activeSelf());
}

TEST_F(GameFixture, BestAdultAndBackChangeTheAgeInsideTheCall) {
    enterBody(2);
    setAge(150, Form::Adult);
    gc().ControlAge();
    EXPECT_EQ(GameController::currentForm, Form::BestAdult);
    EXPECT_EQ(GameController::age, 199) << "+50, then the countdown's first tick at once";
    EXPECT_TRUE(bodyNode(2).findChild("Best")->activeSelf());
    // 49 more ticks of 0.075 s bring it to 150, the 50th to 149: back to Adult and -25.
    frames(50 * 9);
    // A wait of 0.075 s is exactly 9 frames here, so 450 frames hold the 50 remaining ticks. The
    // last one gives 149, and 149 - 25 = 124 is still inside Adult's band, so no further change
    // follows.
    EXPECT_EQ(GameController::currentForm, Form::Adult);
    EXPECT_EQ(GameController::age, 124);
    EXPECT_EQ(GameController::preForm, Form::BestAdult);
    EXPECT_TRUE(bodyNode(2).findChild("Adult")->activeSelf());
    // A countdown left running would go on taking years from the adult.
    EXPECT_FALSE(engine.tasks().running(adult().bestAdultCountdown()));
}

TEST_F(GameFixture, AgeBelowZeroOffTheBonusStretchStartsGameOverOnce) {
    setAge(-1, Form::CrawlingBaby);
    gc().ControlAge();
    EXPECT_TRUE(GameController::gameOver);
    EXPECT_TRUE(gc().runEnded());
    EXPECT_EQ(GameController::currentForm, Form::CrawlingBaby);
    // The bar keeps the first band's rule below zero: -1 - 0 = -1 of 20. The value is stored as it
    // is; only the fill drawn from it is limited.
    EXPECT_EQ(ImageController::value, -1);
    EXPECT_EQ(ImageController::maxValue, 20);
    EXPECT_EQ(GameController::preForm, Form::CrawlingBaby) << "no form change is dispatched";
    EXPECT_EQ(baby().anim->triggerCount("GameOver"), 1);
    // The age is still -1, so the condition for losing holds again, and the ended run must keep
    // the trigger from firing twice.
    gc().ControlAge();
    EXPECT_EQ(baby().anim->triggerCount("GameOver"), 1) << "a second ending in the same run is impossible";
}

TEST_F(GameFixture, FillFollowsValueOverMaximum) {
    struct Case {
        int value, maximum;
        float fill;
    };
    // The fill is value / maximum held between 0 and 1: 25/20 = 1.25 gives 1 and -3/20 gives 0.
    // Such values do occur, as with 849 of 50 at age 999 or -1 in a lost run.
    for (const Case c : {Case{0, 20, 0.0f}, Case{10, 20, 0.5f}, Case{25, 20, 1.0f}, Case{-3, 20, 0.0f},
                         Case{20, 20, 1.0f}}) {
        ImageController::value = c.value;
        ImageController::maxValue = c.maximum;
        // The image is brought up to date by a frame, so one must pass after the statics change.
        frames(1);
        const auto* fill = bar().node().child(1)->getComponent<UiImage>();
        EXPECT_FLOAT_EQ(fill->fill, c.fill) << c.value << "/" << c.maximum;
    }
}

TEST_F(GameFixture, StageIconOfTheCurrentFormIsTheOnlyOneShown) {
    for (int form = 0; form < 7; ++form) {
        GameController::currentForm = static_cast<Form>(form);
        bar().SetSliderImages();
        // The bar's first two children are not stage icons (child 1 is the fill image), so the
        // icon of form i is child 2 + i.
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(bar().node().child(static_cast<std::size_t>(2 + i))->activeSelf(), i == form)
                << form << " " << i;
    }
}

TEST_F(GameFixture, BarFollowsTheActiveBodyOnScreen) {
    engine.setDrawing(true); // the bar is placed only where it is seen
    frames(1);
    const UiRect* rect = bar().node().getComponent<UiRect>();
    ASSERT_TRUE(rect->hasScreenPosition());
    // The bar hangs over a point 5 units above the active body. That point is projected through
    // the same camera and compared with the bar's horizontal centre, to within a pixel.
    const glm::vec3 expected = engine.mainCamera()->worldToScreen(
        bodyNode(0).worldPosition() + glm::vec3(0, 5, 0), engine.screenWidth(), engine.screenHeight());
    EXPECT_NEAR(rect->screenRect().x + rect->screenRect().width * 0.5f, expected.x, 1.0f);
}

} // namespace
} // namespace hr::testing

/*
 * Keeps the run's age and derives from it the form, the body shown, the running speed, the age bar
 * and the end of the run. Code that changes the age calls ControlAge afterwards, which works out
 * the form and then either lets the current body's controller adapt or swaps bodies through
 * ChangeForm. Past the finish line a task drains the age until it falls below zero or is stopped.
 * A run can end by a loss, by the drain or by the chest, and the ended flag lets only the first of
 * these through.
 */
#include "game/GameController.hpp"

#include "game/Cue.hpp"
#include "player/AdultPlayerController.hpp"
#include "player/BabyPlayerController.hpp"
#include "player/TeenPlayerController.hpp"
#include "ui/ButtonHandler.hpp"
#include "ui/ImageController.hpp"

#include "platform/audio/Audio.hpp"
#include "platform/core/Engine.hpp"
#include "platform/core/Node.hpp"
#include "platform/motion/Animator.hpp"
#include "platform/motion/PathFollower.hpp"
#include "platform/motion/ScaleTween.hpp"
#include "platform/render/FloatingLabels.hpp"

#include <cstdio>

namespace hr {

using Form = GameController::Form;
using Body = GameController::Body;

namespace {

constexpr glm::vec4 kYearsGained{0.35f, 0.95f, 0.55f, 1.0f}; // green: time won
constexpr glm::vec4 kYearsLost{1.0f, 0.42f, 0.32f, 1.0f};    // coral: time going

} // namespace

// The return after the switch covers a value outside the enum. Leaving out a default label lets
// compilers warn about a forgotten enumerator, and the lookups below follow the same pattern.
const char* formName(Form form) {
    switch (form) {
    case Form::CrawlingBaby:
        return "CrawlingBaby";
    case Form::WalkingBaby:
        return "WalkingBaby";
    case Form::Kid:
        return "Kid";
    case Form::Teen:
        return "Teen";
    case Form::PreAdult:
        return "PreAdult";
    case Form::Adult:
        return "Adult";
    case Form::BestAdult:
        return "BestAdult";
    }
    return "?";
}

const char* bodyName(Body body) {
    switch (body) {
    case Body::Baby:
        return "baby";
    case Body::Teen:
        return "teen";
    case Body::Adult:
        return "adult";
    }
    return "?";
}

// Restores the tuning values as well as the run state, whereas awake clears only run state.
// Statics outlive a scene, so a changed threshold or speed would otherwise carry over. The ages
// must stay ascending, because formOf tests them in that order and bandWidth subtracts neighbours.
void GameController::resetStatics() {
    maximumMoveAmout = 1200.0f;
    moveSpeed = 3.0f;
    timeFlowing = false;
    hitToWall = false;
    gameOver = false;
    maxObstacleCount = 75;
    roadWidth = 11.0f;
    instance = {};
    preForm = Form::CrawlingBaby;
    currentForm = Form::CrawlingBaby;
    age = 0;
    maxAge = 200;
    walkingBabyAge = 20;
    kidAge = 40;
    teenAge = 60;
    preAdultAge = 90;
    adultAge = 120;
    bestAdultAge = 150;
    crawlingBabySpeed = 13;
    walkingBabySpeed = 14;
    kidSpeed = 16;
    teenSpeed = 18;
    preAdultSpeed = 20;
    adultSpeed = 22;
    bestAdultSpeed = 23;
    babyPlayerController = {};
    teenPlayerController = {};
    adultPlayerController = {};
}

float GameController::speedOf(Form form) {
    switch (form) {
    case Form::CrawlingBaby:
        return static_cast<float>(crawlingBabySpeed);
    case Form::WalkingBaby:
        return static_cast<float>(walkingBabySpeed);
    case Form::Kid:
        return static_cast<float>(kidSpeed);
    case Form::Teen:
        return static_cast<float>(teenSpeed);
    case Form::PreAdult:
        return static_cast<float>(preAdultSpeed);
    case Form::Adult:
        return static_cast<float>(adultSpeed);
    case Form::BestAdult:
        return static_cast<float>(bestAdultSpeed);
    }
    return 0.0f;
}

// Seven forms share three bodies. A change within one body is left to that body's controller;
// crossing a border, such as WalkingBaby to Kid or PreAdult to Adult, needs ChangeForm.
GameController::Body GameController::bodyOf(Form form) {
    switch (form) {
    case Form::CrawlingBaby:
    case Form::WalkingBaby:
        return Body::Baby;
    case Form::Kid:
    case Form::Teen:
    case Form::PreAdult:
        return Body::Teen;
    case Form::Adult:
    case Form::BestAdult:
        return Body::Adult;
    }
    return Body::Adult;
}

// Null when the body's handle is empty, so callers have to test the result.
Node* GameController::bodyNode(Body body) {
    Component* controller = nullptr;
    switch (body) {
    case Body::Baby:
        controller = babyPlayerController.get();
        break;
    case Body::Teen:
        controller = teenPlayerController.get();
        break;
    case Body::Adult:
        controller = adultPlayerController.get();
        break;
    }
    return controller ? &controller->node() : nullptr;
}

// The first active body in the order baby, teen, adult. An inactive parent hides them too, and
// then the result is empty.
std::optional<GameController::Body> GameController::activeBody() {
    for (const Body body : {Body::Baby, Body::Teen, Body::Adult})
        if (const Node* n = bodyNode(body); n && n->activeInHierarchy()) return body;
    return std::nullopt;
}

// Lower bounds are inclusive: with the values from resetStatics, 19 is CrawlingBaby, 20 is
// WalkingBaby, and 150 or more is BestAdult. A negative age would also map to CrawlingBaby, so
// ControlAge deals with that case before calling.
GameController::Form GameController::formOf(int age) {
    if (age < walkingBabyAge) return Form::CrawlingBaby;
    if (age < kidAge) return Form::WalkingBaby;
    if (age < teenAge) return Form::Kid;
    if (age < preAdultAge) return Form::Teen;
    if (age < adultAge) return Form::PreAdult;
    if (age < bestAdultAge) return Form::Adult;
    return Form::BestAdult;
}

// With bandWidth this gives the bar its scale. At age 75 the form is Teen, the band starts at 60
// and is 90 - 60 = 30 wide, so the bar stands at 15 of 30.
int GameController::bandStart(Form form) {
    switch (form) {
    case Form::CrawlingBaby:
        return 0;
    case Form::WalkingBaby:
        return walkingBabyAge;
    case Form::Kid:
        return kidAge;
    case Form::Teen:
        return teenAge;
    case Form::PreAdult:
        return preAdultAge;
    case Form::Adult:
        return adultAge;
    case Form::BestAdult:
        return bestAdultAge;
    }
    return 0;
}

int GameController::bandWidth(Form form) {
    switch (form) {
    case Form::CrawlingBaby:
        return walkingBabyAge;
    case Form::WalkingBaby:
        return kidAge - walkingBabyAge;
    case Form::Kid:
        return teenAge - kidAge;
    case Form::Teen:
        return preAdultAge - teenAge;
    case Form::PreAdult:
        return adultAge - preAdultAge;
    case Form::Adult:
        return bestAdultAge - adultAge;
    case Form::BestAdult:
        // The last band has no next form to close it, so maxAge does: 200 - 150 = 50. formOf does
        // not look at maxAge.
        return maxAge - bestAdultAge;
    }
    return walkingBabyAge;
}

// A lost run counts even without a live controller, while the chest flag belongs to the instance;
// with no instance the chest counts as unopened.
bool GameController::characterHeld() {
    if (gameOver) return true;
    const GameController* gc = instance.get();
    return gc && gc->chestReached;
}

// Zero and negative speeds pass even while the character is held, so a stop still gets through.
// Refusing a positive speed does not halt a follower that is already moving; that takes a call
// with zero.
void GameController::setRunSpeed(PathFollower* follower, float speed) {
    if (!follower) return;
    // A lost run stands still, and an opened chest holds the character until the level completes: a
    // flow's end, a form change or a body switch that comes later must not walk it on.
    if (speed > 0.0f && characterHeld()) return;
    follower->setFollowSpeed(speed);
}

void GameController::awake() {
    timeFlowing = false;
    hitToWall = false;
    gameOver = false;
    age = 0;
    preForm = Form::CrawlingBaby;
    currentForm = Form::CrawlingBaby;
    instance = this;
    Node& self = node();
    // Bodies are found by child position: 0 baby, 1 teen, 2 adult. Each slot is searched for its
    // own controller type, so reordering the children leaves handles empty, and ChangeForm then
    // does nothing.
    babyPlayerController = self.child(0) ? self.child(0)->getComponent<BabyPlayerController>() : nullptr;
    teenPlayerController = self.child(1) ? self.child(1)->getComponent<TeenPlayerController>() : nullptr;
    adultPlayerController = self.child(2) ? self.child(2)->getComponent<AdultPlayerController>() : nullptr;
    Node* labels = self.findChild("YearLabels");
    yearLabels = labels ? labels->getComponent<FloatingLabels>() : nullptr;
}

void GameController::start() {
    // Matches the CrawlingBaby band that awake starts in, whose width is walkingBabyAge.
    ImageController::maxValue = walkingBabyAge;
    imageController = {};
    // The bar is reached by child indices under the tagged canvas, so the order of the canvas's
    // children matters. If a step finds nothing, the handle stays empty and ControlAge skips the
    // redraw.
    if (Node* canvas = scene().findWithTag("GameCanvas"))
        if (Node* frame = canvas->childAt({0, 0, 5}))
            imageController = frame->getComponent<ImageController>();
}

// Has to follow a change of age, as in CollectHourglass and FinishAnimation. Repeating it with the
// same age only refreshes the bar, because the sound and the switch depend on the form having
// changed.
void GameController::ControlAge() {
    const Form oldForm = currentForm;
    if (age < 0) {
        // The run ends here once; later calls while the age stays below zero end nothing again.
        if (!ended) {
            // Set before either ending starts, so a FinishGameHelper still waiting out its second
            // finds the run over and returns.
            ended = true;
            // Running out of years past the finish line completes the level; before the line it
            // loses the run.
            if (onBonusPart) {
                if (ButtonHandler* handler = ButtonHandler::instance.get()) handler->levelCompleted();
            } else {
                engine().startTask(*this, GameOver());
            }
        }
    } else {
        // Not done below zero: form and maximum keep their last values, so the end of a run sets
        // off no form change.
        currentForm = formOf(age);
        ImageController::maxValue = bandWidth(currentForm);
    }
    // Needs the new form. Growing from 39 to 40 makes a Kid, and the value is 40 - 40 = 0;
    // measured from WalkingBaby's start it would be 20.
    SetImageFiller();
    if (currentForm != oldForm) {
        engine().audio().play(Sound::FormChange);
        // Relies on the enumerators being ordered from youngest to oldest.
        const bool growing = static_cast<int>(oldForm) < static_cast<int>(currentForm);
        if (growing) {
            switch (currentForm) {
            case Form::WalkingBaby:
                preForm = Form::CrawlingBaby;
                if (auto* baby = babyPlayerController.get()) baby->EvaluateToWalkingBaby();
                break;
            case Form::Kid:
                // preForm has to be set before ChangeForm, which reads it to find the body that
                // leaves when the teen body comes in.
                preForm = Form::WalkingBaby;
                ChangeForm("Teen");
                break;
            case Form::Teen:
                preForm = Form::Kid;
                if (auto* teen = teenPlayerController.get()) teen->EvaluateToTeen();
                break;
            case Form::PreAdult:
                preForm = Form::Teen;
                if (auto* teen = teenPlayerController.get()) teen->EvaluateToPreAdult();
                break;
            case Form::Adult:
                preForm = Form::PreAdult;
                ChangeForm("Adult");
                break;
            case Form::BestAdult:
                preForm = Form::Adult;
                if (auto* adult = adultPlayerController.get()) adult->EvaluateToBestAdult();
                break;
            case Form::CrawlingBaby:
                break;
            }
        } else {
            switch (currentForm) {
            case Form::CrawlingBaby:
                preForm = Form::WalkingBaby;
                if (auto* baby = babyPlayerController.get()) baby->EvaluateToCrawlingBaby();
                break;
            case Form::WalkingBaby:
                preForm = Form::Kid;
                ChangeForm("Baby");
                break;
            case Form::Kid:
                preForm = Form::Teen;
                if (auto* teen = teenPlayerController.get()) teen->EvaluateToKid();
                break;
            case Form::Teen:
                preForm = Form::PreAdult;
                if (auto* teen = teenPlayerController.get()) teen->EvaluateToTeen();
                break;
            case Form::PreAdult:
                preForm = Form::Adult;
                ChangeForm("Teen");
                break;
            case Form::Adult:
                preForm = Form::BestAdult;
                // Falling from 150 to 149 keeps the adult body, so its controller makes the change
                // and the count-down is stopped explicitly.
                if (auto* adult = adultPlayerController.get()) {
                    adult->EvaluateToAdult();
                    adult->StopBestAdultCountdown();
                }
                break;
            // Shrinking cannot arrive at the oldest form, just as growing cannot arrive at the
            // youngest; these cases only complete the switches.
            case Form::BestAdult:
                break;
            }
        }
    }
    // Comes last, so the bar is redrawn with the new value, maximum and form in place.
    if (ImageController* bar = imageController.get()) bar->SetSliderImages();
}

void GameController::SetImageFiller() {
    ImageController::value = age - bandStart(currentForm);
}

// The text names the incoming body, and whatever is neither Baby nor Adult selects the teen.
// currentForm and preForm must be up to date, since the speed and the outgoing body come from
// them. If one of the three controllers is absent, nothing is switched.
void GameController::ChangeForm(std::string_view form) {
    BabyPlayerController* baby = babyPlayerController.get();
    TeenPlayerController* teen = teenPlayerController.get();
    AdultPlayerController* adult = adultPlayerController.get();
    if (!baby || !teen || !adult) return;

    // 1. The two bodies: their nodes and their drag origins.
    Node* outgoing = nullptr;
    Node* incoming = nullptr;
    float* outgoingDrag = nullptr;
    float* incomingDrag = nullptr;
    if (form == "Baby") {
        outgoing = &teen->node();
        outgoingDrag = &teen->dragOrigin;
        incoming = &baby->node();
        incomingDrag = &baby->dragOrigin;
    } else if (form == "Adult") {
        outgoing = &teen->node();
        outgoingDrag = &teen->dragOrigin;
        incoming = &adult->node();
        incomingDrag = &adult->dragOrigin;
    } else {
        incoming = &teen->node();
        incomingDrag = &teen->dragOrigin;
        // The teen body is entered from both sides: an Adult turning PreAdult leaves the adult
        // body, while a WalkingBaby turning Kid leaves the baby body.
        if (preForm == Form::Adult) {
            outgoing = &adult->node();
            outgoingDrag = &adult->dragOrigin;
        } else {
            outgoing = &baby->node();
            outgoingDrag = &baby->dragOrigin;
        }
    }

    // 2. The effect, above the player node; gone 2 s later wherever it is by then.
    Node& player = node();
    Node* effect =
        scene().spawn(formChangeEffect, player.worldPosition() + 3.0f * player.up(), glm::quat(1, 0, 0, 0));
    if (effect) scene().destroy(*effect, 2.0);

    // 3. A drag in progress goes on without a jump.
    *incomingDrag = *outgoingDrag;
    // 4. Same place on the road.
    incoming->setWorldPosition(outgoing->worldPosition());

    // 5. Activation order, then 6. the size tween.
    glm::vec3 size(4.0f);
    if (form == "Baby") {
        // The baby goes on before the teen goes off, the reverse of the other two branches. Either
        // way one of the pair is on and the other off before the function returns.
        incoming->setActive(true);
        outgoing->setActive(false);
        size = glm::vec3(5.0f);
    } else if (form == "Teen") {
        outgoing->setActive(false);
        incoming->setActive(true);
    } else {
        outgoing->setActive(false);
        incoming->setActive(true);
    }
    ScaleTween::run(*incoming, size, 0.5f);

    // The player sees the incoming form: it runs at that form's speed unless a flow or a wall holds it.
    if (!timeFlowing && !hitToWall) setRunSpeed(player.getComponent<PathFollower>(), speedOf(currentForm));

    // 7. The baby comes back walking.
    if (form == "Baby")
        if (Animator* anim = baby->anim.get()) anim->setBool("Walking", true);

    // 8. The effect stands centred on the incoming body and turns with it.
    if (effect) {
        effect->setParent(incoming, true);
        const glm::vec3 local = effect->localPosition();
        // The effect was spawned above the player node, while the body may stand to one side of
        // it. Zeroing x and z brings it over the body, and keeping y preserves its height.
        effect->setLocalPosition(glm::vec3(0.0f, local.y, 0.0f));
        effect->setLocalRotation(glm::quat(1, 0, 0, 0));
    }
}

void GameController::CollectHourglass(Node& hourglass) {
    // After a lost run the age stays as the game over left it.
    if (gameOver) return;
    // Decided by the form before the gain: at 149 an Adult still gets the full kHourglassYears,
    // while at 150 a BestAdult gets one year.
    const int gained = currentForm == Form::BestAdult ? 1 : kHourglassYears;
    age += gained;
    // Shown before ControlAge, so the label appears beside the body that made the pickup and not
    // the one it may turn into.
    showYears(gained);
    playCue(engine(), Sound::Hourglass);
    Node* effect = scene().spawn(collectEffect, hourglass.worldPosition(), glm::quat(1, 0, 0, 0));
    ControlAge();
    if (effect) scene().destroy(*effect, 2.0);
    // Left to the end because the effect above takes its position from this node.
    scene().destroy(hourglass);
}

void GameController::GameFinish() {
    // A body switch inside the finish line lets the new body touch it again; a second drain would run on
    // beyond the chest's reach, so the bonus stretch begins once.
    if (onBonusPart || gameOver) return;
    finishAnimation = engine().startTask(*this, FinishAnimation());
    // The task waits 0.05 s before its first ControlAge, so the flag is set by the time that call
    // asks which ending applies.
    onBonusPart = true;
}

void GameController::LevelComplete() {
    if (gameOver) return;
    // From here on setRunSpeed refuses to start the character again, which covers the second that
    // FinishGameHelper waits.
    chestReached = true;
    engine().startTask(*this, FinishGameHelper());
}

// A BestAdult loses no years in the drain, so for that form the task would not run out by itself
// and has to be stopped from outside.
void GameController::StopFinishAnimation() {
    engine().stopTask(finishAnimation);
}

void GameController::showYears(int change) {
    FloatingLabels* labels = yearLabels.get();
    // Leaves early when nothing is being drawn, so headless runs spend no time on labels.
    if (!labels || change == 0 || !engine().drawing()) return;
    const std::optional<Body> body = activeBody();
    const Node* shown = body ? bodyNode(*body) : nullptr;
    if (!shown) return;
    // Beside the body at chest height, on the side towards the middle of the road, well under the age bar.
    const glm::vec3 at = shown->localPosition();
    // A body at x = 2 gets its label at 0.8, one at x = -2 at -0.8; exactly in the middle the
    // offset is +1.2.
    const float side = at.x > 0.0f ? -1.2f : 1.2f;
    const float height = *body == Body::Baby ? 1.2f : 2.2f;
    // Twelve characters hold the longest signed int, such as -2147483648, with its terminator.
    char text[12];
    std::snprintf(text, sizeof text, "%+d", change);
    // A pickup is one event and reads larger; a drain is a stream of single years, fanning out away from the
    // obstacle's own count in front of the body.
    if (change > 0)
        labels->show(text, at + glm::vec3(side, height, 0.0f), kYearsGained, 1.6f, side);
    else
        labels->show(text, at + glm::vec3(side, height, 0.0f), kYearsLost, 1.0f, side);
}

// Takes one year per 0.05 s, about twenty a second. If nothing else changes the age, 45 years need
// 46 steps to reach -1, or roughly 2.3 s; ControlAge then completes the level and the next pass
// returns.
Task GameController::FinishAnimation() {
    for (;;) {
        if (age < 0) co_return;
        if (currentForm != Form::BestAdult) {
            age -= 1;
            showYears(-1);
        }
        co_await wait(0.05);
        ControlAge();
    }
}

Task GameController::FinishGameHelper() {
    co_await wait(1.0);
    // The drain may have ended the run during the wait, or the chest may have been reported twice;
    // in both cases the level must not complete again.
    if (ended) co_return;
    ended = true;
    if (ButtonHandler* handler = ButtonHandler::instance.get()) handler->levelCompleted();
}

Task GameController::GameOver() {
    // Set first, because from this point pickups, the finish line and the chest are ignored and
    // setRunSpeed lets no one run on. The handler hears of the loss a second later.
    gameOver = true;
    playCue(engine(), Sound::GameOver);
    if (BabyPlayerController* baby = babyPlayerController.get()) baby->GameOver();
    co_await wait(1.0);
    if (ButtonHandler* handler = ButtonHandler::instance.get()) handler->gameOver();
}

} // namespace hr

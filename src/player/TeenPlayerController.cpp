/*
 * Steers the teen body each frame, then casts a ray ahead to decide what its run does: an obstacle
 * starts, moves or resumes a count-down task, while a wall or open road ends the flow.
 * GameController::timeFlowing, currentObstacle and decreaseCountCoroutine together hold the state
 * of a flow. The count-down itself is the obstacle's DecreaseCount, which calls EndTimeFlow on
 * reaching zero if the teen body is then the one in use. The Evaluate methods change outfit, speed
 * and scale for a form, and leave the speed alone during a flow.
 */
#include "player/TeenPlayerController.hpp"

#include "game/GameController.hpp"
#include "player/StageShared.hpp"
#include "track/ObstacleController.hpp"
#include "ui/GamePlayPanelController.hpp"

#include "platform/core/Engine.hpp"
#include "platform/core/Node.hpp"
#include "platform/input/Input.hpp"
#include "platform/motion/Animator.hpp"
#include "platform/motion/PathFollower.hpp"
#include "platform/motion/ScaleTween.hpp"
#include "platform/physics/PhysicsSystem.hpp"

namespace hr {

using Form = GameController::Form;

Animator* TeenPlayerController::animator() const {
    return anim.get();
}

void TeenPlayerController::awake() {
    roadWidth = GameController::roadWidth;
    // The follower is taken from the parent node. Without a parent it stays null, which start,
    // SpecifyObstacle and Evaluate check for.
    follower = node().parent() ? node().parent()->getComponent<PathFollower>() : nullptr;
    anim = node().getComponent<Animator>();
}

void TeenPlayerController::start() {
    PathFollower* f = follower.get();
    if (!f) return;
    // A body that starts in the Teen form keeps the speed the follower already has.
    if (GameController::currentForm == Form::Kid)
        GameController::setRunSpeed(f, static_cast<float>(GameController::kidSpeed));
    else if (GameController::currentForm == Form::PreAdult)
        GameController::setRunSpeed(f, static_cast<float>(GameController::preAdultSpeed));
}

void TeenPlayerController::update() {
    if (!mayMove(steeringHeldBack, dragOrigin, engine().input())) return;
    ManageControls();
    ControlObstacles();
}

void TeenPlayerController::onEnable() {
    // onDisable removed the effect, so a body enabled in the middle of a flow attaches a new one.
    // The count-down is picked up later by ControlObstacles.
    if (GameController::timeFlowing) StartTimeFlow();
    if (GameController::currentForm == Form::Kid) node().setLocalScale(glm::vec3(2.5f));
}

void TeenPlayerController::onDisable() {
    removeIfLive(flowEffect);
    releaseObstacle(currentObstacle);
}

void TeenPlayerController::ManageControls() {
    steerBody(node(), dragOrigin, roadWidth, 0.3f, true);
}

void TeenPlayerController::ControlObstacles() {
    Node& body = node();
    // The ray starts one unit up from the node's origin and sees nothing beyond 4 units.
    const auto hit = engine().physics().raycast(body.worldPosition() + body.up(), body.forward(), 4.0f);
    if (hit && hit->node->compareTag("Obstacle")) {
        // No obstacle yet begins a flow, a different one takes the count-down over, and the same
        // one is left to drain unless its task has stopped.
        if (!currentObstacle)
            engine().startTask(*this, SpecifyObstacle(hit->node->ref()));
        else if (!currentObstacle.sameAs(hit->node->ref()))
            ChangeObstacle(*hit->node);
        else if (drainStopped(*this, decreaseCountCoroutine)) {
            // Back at the obstacle it drained before a body switch: the count-down goes on from here.
            if (GameController::timeFlowing)
                ChangeObstacle(*hit->node);
            else
                engine().startTask(*this, SpecifyObstacle(hit->node->ref()));
        }
        // Leaving here keeps the flow alive; the open-road code at the end would stop it.
        return;
    }
    if (hit && hit->node->compareTag("Wall")) {
        if (GameController::timeFlowing) StopFlowingWithoutDestroy();
        // A wall 3 units away already ends the flow, but the stop itself waits until it is nearer
        // than 2.5.
        if (hit->distance < 2.5f) stopAtWall(*this, follower.get(), anim.get());
        return;
    }
    // Other things ahead leave flow and speed as they are. An hourglass counts as open road, like
    // no hit at all.
    if (hit && !hit->node->compareTag("Hourglass")) return;
    if (GameController::hitToWall) {
        followAtFormSpeed(follower.get(), Form::Kid, Form::PreAdult);
        // Cleared along with the restored speed, so this happens once after a wall and not on
        // every open frame.
        GameController::hitToWall = false;
    }
    if (GameController::timeFlowing) StopFlowingWithoutDestroy();
}

Task TeenPlayerController::SpecifyObstacle(NodeRef obstacle) {
    // Set before the count-down starts, because Evaluate reads it: a form change during the drain
    // must not set the body running again.
    GameController::timeFlowing = true;
    GameController::hitToWall = false;
    currentObstacle = obstacle;
    if (PathFollower* f = follower.get()) f->setFollowSpeed(0.0f);
    if (Animator* a = anim.get()) a->setTrigger("TimeFlowing");
    StartTimeFlow();
    restartCountDown(*this, decreaseCountCoroutine, obstacle.get());
    co_return;
}

// Moves the count-down to another obstacle. Unlike SpecifyObstacle it sends no trigger, sets no
// speed and attaches no effect, so those stay as they were.
void TeenPlayerController::ChangeObstacle(Node& newObstacle) {
    // The teen leaves a wall stop alone here.
    GameController::timeFlowing = true;
    // Must come before the assignment below, which overwrites the only reference to the old
    // obstacle held here.
    releaseObstacle(currentObstacle);
    currentObstacle = newObstacle.ref();
    restartCountDown(*this, decreaseCountCoroutine, &newObstacle);
}

// Ends a flow whose obstacle still stands, and restores the speed at once, without the wait in
// EndTimeFlowSequence.
void TeenPlayerController::StopFlowingWithoutDestroy() {
    if (Animator* a = anim.get()) a->setTrigger("EndTimeFlowing");
    dropObstacle(*this, currentObstacle, decreaseCountCoroutine);
    RestoreSpeed();
    removeIfLive(flowEffect);
}

void TeenPlayerController::EndTimeFlow() {
    engine().startTask(*this, EndTimeFlowSequence());
}

Task TeenPlayerController::EndTimeFlowSequence() {
    if (Animator* a = anim.get()) a->setTrigger("EndTimeFlowing");
    // Cleared before the wait, so finding it set afterwards means another flow has begun.
    GameController::timeFlowing = false;
    GameController::hitToWall = false;
    co_await wait(0.15);
    // Going on would set the body running while the next obstacle drains, and would remove the
    // effect that flow is using.
    if (GameController::timeFlowing) co_return;
    RestoreSpeed();
    removeIfLive(flowEffect);
}

void TeenPlayerController::RestoreSpeed() {
    followAtFormSpeed(follower.get(), Form::Kid, Form::PreAdult);
}

void TeenPlayerController::StartTimeFlow() {
    attachFlowEffect(node(), timeFlow, flowEffect, {0.0f, 0.8f, 0.27f});
}

void TeenPlayerController::onTriggerEnter(Node& other) {
    touchTrackObject(other, anim.get());
}

void TeenPlayerController::Evaluate(std::string_view outfit, int speed) {
    ChangeClothes(outfit);
    // During a flow the body is held at an obstacle, so its speed is left to RestoreSpeed when the
    // flow ends.
    if (!GameController::timeFlowing)
        if (PathFollower* f = follower.get()) GameController::setRunSpeed(f, static_cast<float>(speed));
    ScaleTween::run(node(), glm::vec3(4.0f), 0.5f);
}

void TeenPlayerController::EvaluateToKid() {
    Evaluate("Kid", GameController::kidSpeed);
}
void TeenPlayerController::EvaluateToTeen() {
    Evaluate("Teen", GameController::teenSpeed);
}
void TeenPlayerController::EvaluateToPreAdult() {
    Evaluate("PreAdult", GameController::preAdultSpeed);
}

void TeenPlayerController::ChangeClothes(std::string_view form) {
    Node& body = node();
    const glm::vec3 at = body.worldPosition() + 2.5f * body.up() - 1.0f * body.forward();
    if (Node* effect = scene().spawn(changeClothesEffect, at, glm::quat(1, 0, 0, 0))) {
        // As a child of the body the effect travels with it until the delayed destroy.
        effect->setParent(&body, true);
        effect->setLocalRotation(glm::quat(1, 0, 0, 0));
        scene().destroy(*effect, 2.0);
    }
    // The chosen outfit is switched on last, so a node listed in two outfits ends up on. An
    // unknown name changes no clothes.
    if (form == "Kid") {
        ClothesSituation(teenClothes, false);
        ClothesSituation(preAdultClothes, false);
        ClothesSituation(kidClothes, true);
    } else if (form == "Teen") {
        ClothesSituation(kidClothes, false);
        ClothesSituation(preAdultClothes, false);
        ClothesSituation(teenClothes, true);
    } else if (form == "PreAdult") {
        ClothesSituation(teenClothes, false);
        ClothesSituation(kidClothes, false);
        ClothesSituation(preAdultClothes, true);
    }
}

void TeenPlayerController::ClothesSituation(const std::vector<NodeRef>& clothes, bool activate) {
    setClothes(clothes, activate);
}

} // namespace hr

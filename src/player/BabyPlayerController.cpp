/*
 * Runs the two baby forms on one node, with currentForm choosing the speed, the stopping distance
 * and the outfit. Each frame passes a gate, looks ahead for obstacles and walls, and then steers.
 * A flow ends either at once, when the obstacle is no longer ahead, or after a short delay through
 * EndTimeFlow. The flags timeFlowing and hitToWall live in GameController, so they outlast a
 * switch to another body, while the obstacle, effect and task handle belong to this one.
 */
#include "player/BabyPlayerController.hpp"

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

void BabyPlayerController::awake() {
    anim = node().getComponent<Animator>();
    roadWidth = GameController::roadWidth;
    follower = node().parent() ? node().parent()->getComponent<PathFollower>() : nullptr;
}

// Sets a speed only for the two baby forms; in any other form the follower keeps the speed it has.
void BabyPlayerController::start() {
    PathFollower* f = follower.get();
    if (!f) return;
    if (GameController::currentForm == Form::CrawlingBaby)
        GameController::setRunSpeed(f, static_cast<float>(GameController::crawlingBabySpeed));
    else if (GameController::currentForm == Form::WalkingBaby)
        GameController::setRunSpeed(f, static_cast<float>(GameController::walkingBabySpeed));
}

void BabyPlayerController::update() {
    // mayMove is evaluated first, so the drag origin is kept up to date even after a loss. The
    // gameOver test then keeps the look ahead from giving speed back to a body that GameOver has
    // stopped.
    if (!mayMove(steeringHeldBack, dragOrigin, engine().input()) || GameController::gameOver) return;
    ControlObstacles();
    ManageControls();
}

void BabyPlayerController::onEnable() {
    if (GameController::timeFlowing) StartTimeFlow();
    // Applied at once, unlike the half-second tweens of the EvaluateTo methods.
    if (GameController::currentForm == Form::WalkingBaby) node().setLocalScale(glm::vec3(9.0f));
}

// timeFlowing is left set on purpose of the hand-over: the next body's onEnable reads it to attach
// its own effect.
void BabyPlayerController::onDisable() {
    removeIfLive(flowEffect);
    releaseObstacle(currentObstacle);
}

void BabyPlayerController::ManageControls() {
    // The side rays are cast in both baby forms, each starting 0.5 across the body from the side
    // it checks.
    steerBody(node(), dragOrigin, roadWidth, 0.5f, true);
}

void BabyPlayerController::ControlObstacles() {
    Node& body = node();
    // The ray starts one up vector above the node's origin and reaches 4 units ahead.
    const auto hit = engine().physics().raycast(body.worldPosition() + body.up(), body.forward(), 4.0f);
    if (hit && hit->node->compareTag("Obstacle")) {
        // An empty reference means a fresh start, a different node means a change of target, and
        // the same node matters only if its count-down has stopped. With the count-down still
        // running nothing is done, so the drain goes on undisturbed.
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
        return;
    }
    if (hit && hit->node->compareTag("Wall")) {
        // Ending the flow gives the run speed back, so it has to precede the stop at the wall.
        if (GameController::timeFlowing) StopFlowingWithoutDestroy();
        // The crawling form stops further from the wall: at a distance of 1.3 it is halted, while
        // the walking form runs on until it is under 1.0.
        const float stopDistance = GameController::currentForm == Form::CrawlingBaby ? 1.6f : 1.0f;
        if (hit->distance < stopDistance) stopAtWall(*this, follower.get(), anim.get());
        return;
    }
    if (hit && !hit->node->compareTag("Hourglass")) return;
    // Reached only with open road or an hourglass ahead. The speed returns and the flag is
    // cleared, so the next wall is felt again.
    if (GameController::hitToWall) {
        followAtFormSpeed(follower.get(), Form::CrawlingBaby, Form::WalkingBaby);
        GameController::hitToWall = false;
    }
    if (GameController::timeFlowing) StopFlowingWithoutDestroy();
}

// There is no await before the co_return, so the whole start of a flow is one uninterrupted step.
Task BabyPlayerController::SpecifyObstacle(NodeRef obstacle) {
    GameController::timeFlowing = true;
    GameController::hitToWall = false;
    currentObstacle = obstacle;
    if (PathFollower* f = follower.get()) f->setFollowSpeed(0.0f);
    if (Animator* a = anim.get()) a->setTrigger("TimeFlowing");
    StartTimeFlow();
    restartCountDown(*this, decreaseCountCoroutine, obstacle.get());
    co_return;
}

// Follower, animation and effect are not touched, since the flow simply passes from one obstacle
// to the next. The old one is released first so that it stops draining.
void BabyPlayerController::ChangeObstacle(Node& newObstacle) {
    GameController::timeFlowing = true;
    GameController::hitToWall = false;
    releaseObstacle(currentObstacle);
    currentObstacle = newObstacle.ref();
    restartCountDown(*this, decreaseCountCoroutine, &newObstacle);
}

// dropObstacle also stops the count-down and clears timeFlowing, so the next obstacle ahead starts
// again through SpecifyObstacle.
void BabyPlayerController::StopFlowingWithoutDestroy() {
    if (Animator* a = anim.get()) a->setTrigger("EndTimeFlowing");
    dropObstacle(*this, currentObstacle, decreaseCountCoroutine);
    RestoreSpeed();
    removeIfLive(flowEffect);
}

void BabyPlayerController::EndTimeFlow() {
    engine().startTask(*this, EndTimeFlowSequence());
}

Task BabyPlayerController::EndTimeFlowSequence() {
    if (Animator* a = anim.get()) a->setTrigger("EndTimeFlowing");
    GameController::timeFlowing = false;
    co_await wait(0.15);
    // A flow started during the wait has set the flag again; restoring the speed now would push
    // the body into the new obstacle.
    if (GameController::timeFlowing) co_return;
    RestoreSpeed();
    removeIfLive(flowEffect);
}

// Both ways of ending a flow come through here and fire the walking trigger. Leaving a wall
// restores only the speed.
void BabyPlayerController::RestoreSpeed() {
    followAtFormSpeed(follower.get(), Form::CrawlingBaby, Form::WalkingBaby);
    if (GameController::currentForm == Form::WalkingBaby)
        if (Animator* a = anim.get()) a->setTrigger("Walking");
}

void BabyPlayerController::StartTimeFlow() {
    attachFlowEffect(node(), timeFlow, flowEffect, {0.0f, 0.25f, 0.0f});
}

// The result is ignored because this body breaks nothing: a tag the shared handler does not know
// has no effect.
void BabyPlayerController::onTriggerEnter(Node& other) {
    touchTrackObject(other, anim.get());
}

// Uses dropObstacle directly, because StopFlowingWithoutDestroy would set the follower running
// again.
void BabyPlayerController::GameOver() {
    if (PathFollower* f = follower.get()) f->setFollowSpeed(0.0f);
    if (Animator* a = anim.get()) a->setTrigger("GameOver");
    dropObstacle(*this, currentObstacle, decreaseCountCoroutine);
    removeIfLive(flowEffect);
}

void BabyPlayerController::EvaluateToCrawlingBaby() {
    if (Animator* a = anim.get()) a->setBool("Walking", false);
    ChangeClothes("Crawling");
    // While time flows the follower has to stay stopped; RestoreSpeed picks the speed from
    // currentForm afterwards.
    if (!GameController::timeFlowing)
        if (PathFollower* f = follower.get())
            GameController::setRunSpeed(f, static_cast<float>(GameController::crawlingBabySpeed));
    ScaleTween::run(node(), glm::vec3(4.0f), 0.5f);
}

// The animator's flag is switched here as well as the outfit, because both baby forms share one
// animator.
void BabyPlayerController::EvaluateToWalkingBaby() {
    if (Animator* a = anim.get()) a->setBool("Walking", true);
    ChangeClothes("Walking");
    if (!GameController::timeFlowing)
        if (PathFollower* f = follower.get())
            GameController::setRunSpeed(f, static_cast<float>(GameController::walkingBabySpeed));
    ScaleTween::run(node(), glm::vec3(5.0f), 0.5f);
}

void BabyPlayerController::ChangeClothes(std::string_view form) {
    Node& body = node();
    // The effect starts 1.5 up vectors above the node and goes after two seconds. If nothing is
    // spawned, the clothes still change.
    if (Node* effect = scene().spawn(changeClothesEffect, body.worldPosition() + 1.5f * body.up(),
                                     glm::quat(1, 0, 0, 0))) {
        effect->setParent(&body, true);
        effect->setLocalRotation(glm::quat(1, 0, 0, 0));
        scene().destroy(*effect, 2.0);
    }
    if (form == "Crawling") {
        ClothesSituation(walkingBabyClothes, false);
        ClothesSituation(crawlingBabyClothes, true);
    } else if (form == "Walking") {
        ClothesSituation(crawlingBabyClothes, false);
        ClothesSituation(walkingBabyClothes, true);
    }
}

void BabyPlayerController::ClothesSituation(const std::vector<NodeRef>& clothes, bool activate) {
    setClothes(clothes, activate);
}

} // namespace hr

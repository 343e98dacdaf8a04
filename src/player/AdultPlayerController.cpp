/*
 * Drives the grown body from state kept in GameController's statics: timeFlowing means an obstacle
 * is being drained, hitToWall that a wall has stopped the run, and currentForm selects the rules.
 * Each frame the look ahead may start, switch or end a drain before the steering step runs. The
 * drain is a task held by decreaseCountCoroutine, and the parent's path follower is set to zero
 * speed when a drain starts or a wall stops the run. As the flags are shared between bodies, one
 * that is enabled during a flow carries on with it.
 */
#include "player/AdultPlayerController.hpp"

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
#include "platform/physics/Blast.hpp"
#include "platform/physics/Fracture.hpp"
#include "platform/physics/PhysicsSystem.hpp"
#include "platform/render/MeshRenderer.hpp"
#include "platform/services/AppServices.hpp"

namespace hr {

using Form = GameController::Form;

Animator* AdultPlayerController::animator() const {
    return anim.get();
}

// The follower belongs to the parent node, so forward motion moves the parent while steering
// changes only this node's local position.
void AdultPlayerController::awake() {
    roadWidth = GameController::roadWidth;
    follower = node().parent() ? node().parent()->getComponent<PathFollower>() : nullptr;
    anim = node().getComponent<Animator>();
}

void AdultPlayerController::start() {
    if (PathFollower* f = follower.get())
        GameController::setRunSpeed(f, static_cast<float>(GameController::adultSpeed));
}

void AdultPlayerController::update() {
    if (!mayMove(steeringHeldBack, dragOrigin, engine().input())) return;
    if (GameController::currentForm != Form::BestAdult) ControlObstacles();
    ManageControls();
}

// The body switched out removes its own effect in onDisable, so the one switched in during a flow
// has to attach another.
void AdultPlayerController::onEnable() {
    if (GameController::timeFlowing) StartTimeFlow();
}

// currentObstacle is released but not emptied, and timeFlowing stays as it is. When this body
// comes back to the same obstacle, ControlObstacles can therefore recognise it and resume.
void AdultPlayerController::onDisable() {
    removeIfLive(flowEffect);
    releaseObstacle(currentObstacle);
}

void AdultPlayerController::ManageControls() {
    // As BestAdult nothing beside the body limits it: only the road's edges do.
    steerBody(node(), dragOrigin, roadWidth, 0.3f, GameController::currentForm != Form::BestAdult);
}

// Obstacles start or continue a drain and walls end it. An hourglass or no hit at all counts as
// open road, which clears whatever an obstacle or wall had set.
void AdultPlayerController::ControlObstacles() {
    Node& body = node();
    const auto hit = engine().physics().raycast(body.worldPosition() + body.up(), body.forward(), 4.0f);
    if (hit && hit->node->compareTag("Obstacle")) {
        // First contact goes through SpecifyObstacle, which also stops the follower and starts the
        // effect. Moving from one obstacle straight to another needs only ChangeObstacle, since
        // both are already done. The same obstacle with a live count-down is left alone, or its
        // drain would restart every frame.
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
        // This must come before stopAtWall, because ending the flow restores the run speed that
        // the wall then sets to zero. A wall seen at 3.0 ends the drain but lets the body run on
        // until it is nearer than 2.5.
        if (GameController::timeFlowing) StopFlowingWithoutDestroy();
        if (hit->distance < 2.5f) stopAtWall(*this, follower.get(), anim.get());
        return;
    }
    // Any other tag returns here, so speed, flags and a running drain keep their state.
    if (hit && !hit->node->compareTag("Hourglass")) return;
    // The wall is no longer ahead. Clearing the flag also lets stopAtWall give its thud again at
    // the next wall.
    if (GameController::hitToWall) {
        followAtFormSpeed(follower.get(), Form::Adult, Form::Adult); // BestAdult breaks walls, never stops
        GameController::hitToWall = false;
    }
    if (GameController::timeFlowing) StopFlowingWithoutDestroy();
}

// The count-down's first tick runs inside restartCountDown, so the flags, the obstacle, the speed
// and the effect are all set before that call.
Task AdultPlayerController::SpecifyObstacle(NodeRef obstacle) {
    GameController::timeFlowing = true;
    GameController::hitToWall = false;
    currentObstacle = obstacle;
    if (PathFollower* f = follower.get()) f->setFollowSpeed(0.0f);
    if (Animator* a = anim.get()) a->setTrigger("TimeFlowing");
    StartTimeFlow();
    restartCountDown(*this, decreaseCountCoroutine, obstacle.get());
    co_return;
}

// Also called with the obstacle already held, to resume its drain. The release then clears the
// flag on that same node, so it has to come before the new count-down starts.
void AdultPlayerController::ChangeObstacle(Node& newObstacle) {
    GameController::timeFlowing = true;
    GameController::hitToWall = false;
    releaseObstacle(currentObstacle);
    currentObstacle = newObstacle.ref();
    restartCountDown(*this, decreaseCountCoroutine, &newObstacle);
}

// Ends the flow at once while the obstacle still stands, whereas EndTimeFlow waits a moment before
// the body runs again.
void AdultPlayerController::StopFlowingWithoutDestroy() {
    if (Animator* a = anim.get()) a->setTrigger("EndTimeFlowing");
    dropObstacle(*this, currentObstacle, decreaseCountCoroutine);
    RestoreSpeed();
    removeIfLive(flowEffect);
}

void AdultPlayerController::EndTimeFlow() {
    engine().startTask(*this, EndTimeFlowSequence());
}

Task AdultPlayerController::EndTimeFlowSequence() {
    if (Animator* a = anim.get()) a->setTrigger("EndTimeFlowing");
    GameController::timeFlowing = false;
    co_await wait(0.15);
    // The flag was cleared before the wait, so finding it set means another flow began within
    // those 0.15 seconds. Speed and effect now belong to that flow and must stay.
    if (GameController::timeFlowing) co_return;
    RestoreSpeed();
    removeIfLive(flowEffect);
}

// Covers both forms because the form can change during a flow, when the EvaluateTo methods leave
// the speed alone; the speed of the form reached is applied here.
void AdultPlayerController::RestoreSpeed() {
    followAtFormSpeed(follower.get(), Form::Adult, Form::BestAdult);
}

void AdultPlayerController::StartTimeFlow() {
    attachFlowEffect(node(), timeFlow, flowEffect, {0.0f, 0.76f, 0.27f});
}

void AdultPlayerController::onTriggerEnter(Node& other) {
    // Only a tag that touchTrackObject does not handle gets as far as the breaking step.
    if (!touchTrackObject(other, anim.get())) BreakIfBestAdult(other);
}

// Covers a body that becomes BestAdult while already touching something, when no new enter event
// would come.
void AdultPlayerController::onTriggerStay(Node& other) {
    BreakIfBestAdult(other);
}

void AdultPlayerController::BreakIfBestAdult(Node& other) {
    if (GameController::currentForm != Form::BestAdult) return;
    if (other.compareTag("Obstacle"))
        BreakObstacle(other);
    else if (other.compareTag("Wall"))
        BreakWall(other);
}

// Without a Fracture nothing happens, not even the count or the vibration. Without pieces only the
// colouring is skipped.
void AdultPlayerController::BreakObstacle(Node& obstacle) {
    Fracture* fracture = obstacle.getComponent<Fracture>();
    if (!fracture) return;
    if (Node* pieces = fracture->pieces.get()) {
        glm::vec4 color(1.0f);
        // The pieces take on the colour the obstacle has now, or white if it has no renderer,
        // before demolish() is called.
        if (auto* renderer = obstacle.getComponent<MeshRenderer>()) color = renderer->material().color;
        for (Node* piece : pieces->children()) {
            if (piece->name() == "a") continue;
            if (auto* renderer = piece->getComponent<MeshRenderer>())
                renderer->sharedMaterialRef().color = color;
        }
    }
    engine().counters().add("obstaclesBroken");
    engine().services().vibrate(Haptic::Break);
    fracture->demolish();
}

void AdultPlayerController::BreakWall(Node& wall) {
    Fracture* fracture = wall.getComponent<Fracture>();
    if (!fracture) return;
    // Fits the pieces to the wall's length: a local z scale of 20 gives 1.0, and one of 10 gives
    // 0.5.
    if (Node* pieces = fracture->pieces.get())
        pieces->setLocalScale({1.0f, 1.0f, wall.localScale().z / 20.0f});
    engine().services().vibrate(Haptic::Break);
    Node& blastNode = scene().createNode("Blast");
    blastNode.setWorldPosition(node().worldPosition());
    fracture->demolish();
    // Fired after demolish(), from where the body stands; the blast's node is removed one second
    // later.
    blastNode.addComponent<Blast>().fire(0.0f);
    scene().destroy(blastNode, 1.0);
}

void AdultPlayerController::EvaluateToAdult() {
    ChangeClothes("Adult");
    // During a flow the follower must stay at zero, or the body would run into the obstacle it is
    // draining. RestoreSpeed applies the new speed when the flow ends.
    if (!GameController::timeFlowing)
        if (PathFollower* f = follower.get())
            GameController::setRunSpeed(f, static_cast<float>(GameController::adultSpeed));
    ScaleTween::run(node(), glm::vec3(4.0f), 0.5f);
}

void AdultPlayerController::EvaluateToBestAdult() {
    GameController::age += 50;
    ChangeClothes("BestAdult");
    if (!GameController::timeFlowing)
        if (PathFollower* f = follower.get())
            GameController::setRunSpeed(f, static_cast<float>(GameController::bestAdultSpeed));
    ScaleTween::run(node(), glm::vec3(4.0f), 0.5f);
    // Stops an earlier countdown first, as two at once would take age away twice as fast.
    engine().stopTask(bestAdultCountdownCoroutine);
    bestAdultCountdownCoroutine = engine().startTask(*this, BestAdultCountdown());
}

// Has no exit of its own and runs until its task is stopped. At one step per 0.075 seconds, the 50
// added on entry are used up in about 3.75 seconds.
Task AdultPlayerController::BestAdultCountdown() {
    for (;;) {
        GameController::age -= 1;
        if (GameController* gc = GameController::instance.get()) gc->ControlAge();
        co_await wait(0.075);
    }
}

// The countdown stops and the 25 come off before ControlAge runs, so it works from the final age.
void AdultPlayerController::StopBestAdultCountdown() {
    engine().stopTask(bestAdultCountdownCoroutine);
    GameController::age -= 25;
    if (GameController* gc = GameController::instance.get()) gc->ControlAge();
}

void AdultPlayerController::ChangeClothes(std::string_view form) {
    Node& body = node();
    if (Node* effect = scene().spawn(changeClothesEffect, body.worldPosition(), glm::quat(1, 0, 0, 0))) {
        effect->setParent(&body, true);
        effect->setLocalRotation(glm::quat(1, 0, 0, 0));
        scene().destroy(*effect, kClothesEffectSeconds);
    }
    // The old outfit goes off before the new one comes on, so a node listed in both ends up
    // active. Any other name changes no clothes.
    if (form == "Adult") {
        ClothesSituation(bestAdultClothes, false);
        ClothesSituation(adultClothes, true);
    } else if (form == "BestAdult") {
        ClothesSituation(adultClothes, false);
        ClothesSituation(bestAdultClothes, true);
    }
}

void AdultPlayerController::ClothesSituation(const std::vector<NodeRef>& clothes, bool activate) {
    setClothes(clothes, activate);
}

} // namespace hr

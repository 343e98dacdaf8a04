/*
 * Steers a player body sideways, manages the obstacle it is draining and answers its contacts, as
 * free functions that keep no state of their own. The caller passes in its drag origin, obstacle,
 * flow effect and count-down handles, and the functions update them in place, while run-wide flags
 * live in statics of GameController and GamePlayPanelController. mayMove has to run before
 * steerBody in a frame step, because it may reset the drag origin that steerBody measures from.
 * dropObstacle and restartCountDown work on the same count-down handle that drainStopped later
 * queries.
 */
#include "player/StageShared.hpp"

#include "game/Cue.hpp"

#include "game/GameController.hpp"
#include "track/ChestController.hpp"
#include "track/CoinController.hpp"
#include "track/ObstacleController.hpp"
#include "ui/GamePlayPanelController.hpp"

#include "platform/motion/Animator.hpp"

#include "platform/audio/Audio.hpp"
#include "platform/core/Engine.hpp"
#include "platform/core/Node.hpp"
#include "platform/core/Scene.hpp"
#include "platform/core/TaskScheduler.hpp"
#include "platform/input/Input.hpp"
#include "platform/motion/CameraFollow.hpp"
#include "platform/motion/PathFollower.hpp"
#include "platform/physics/PhysicsSystem.hpp"
#include "platform/services/AppServices.hpp"

namespace hr {
namespace {

constexpr float kWallShake = 0.35f; // metres at first
constexpr float kWallShakeSeconds = 0.3f;

} // namespace

bool mayMove(bool& heldBack, float& dragOrigin, const Input& input) {
    if (!GamePlayPanelController::canMove) {
        heldBack = true;
        return false;
    }
    // A finger held through a pause, or already down when play starts, drags from where it is now.
    if (heldBack) {
        // Clearing the flag limits the reset to one step. If it stayed set, dragOrigin would equal
        // the pointer on each step and steerBody would see no drag.
        heldBack = false;
        dragOrigin = input.pointerX();
    }
    return true;
}

bool drainStopped(Component& body, TaskHandle countDown) {
    return !body.engine().tasks().running(countDown);
}

void steerBody(Node& body, float& dragOrigin, float roadWidth, float rayOffset, bool castSideRays) {
    Engine& engine = body.scene().engine();
    const Input& input = engine.input();
    if (input.pointerDown()) dragOrigin = input.pointerX();
    if (!input.pointerHeld()) return;

    // Drag since the previous step, since dragOrigin moves up to the pointer at the end. Whatever
    // exceeds the cap is dropped, not carried into the next step.
    float move = input.pointerX() - dragOrigin;
    if (move > GameController::maximumMoveAmout)
        move = GameController::maximumMoveAmout;
    else if (move < -GameController::maximumMoveAmout)
        move = -GameController::maximumMoveAmout;

    const glm::vec3 local = body.localPosition();
    float rightLimit = roadWidth * 0.5f;
    float leftLimit = roadWidth * -0.5f;
    // Only the side the finger moves towards can stop it: one ray, on that side.
    const bool towardsRight = move > 0.0f, towardsLeft = move <= 0.0f;
    // The ray starts one unit up and rayOffset behind the body's centre, so the hit distance
    // includes that offset. With rayOffset 0.5 and the body at x = 1, a surface at x = 4 is hit at
    // 3.5 and the limit becomes 1 + 3.5 - 1 = 3.5.
    if (castSideRays) {
        const glm::vec3 position = body.worldPosition();
        const glm::vec3 up = body.up();
        const glm::vec3 right = body.right();
        PhysicsSystem& physics = engine.physics();
        if (towardsRight) {
            if (auto hit = physics.raycast(position + up - right * rayOffset, right, roadWidth))
                if (hit->node->compareTag("Wall") || hit->node->compareTag("Obstacle"))
                    rightLimit = (local.x + hit->distance) - 1.0f;
        } else if (auto hit = physics.raycast(position + up + right * rayOffset, -right, roadWidth)) {
            if (hit->node->compareTag("Wall") || hit->node->compareTag("Obstacle"))
                leftLimit = (local.x - hit->distance) + 1.0f;
        }
    }
    // No frame time enters here: the shift depends on how far the finger moved, not on how long
    // the frame took.
    float x = local.x + (move * GameController::moveSpeed) / 150.0f;
    // Clamping only the side of motion lets a body beyond a limit come back gradually. On a road 8
    // wide, moving left from 4.5 to 4.2 stays at 4.2 instead of snapping to 4.
    if (towardsRight && x > rightLimit) x = rightLimit;
    if (towardsLeft && x < leftLimit) x = leftLimit;
    body.setLocalPosition({x, local.y, local.z});
    dragOrigin = input.pointerX();
}

void attachFlowEffect(Node& body, const TemplateRef& timeFlow, NodeRef& flowEffect,
                      const glm::vec3& localPosition) {
    Scene& scene = body.scene();
    // The old effect goes first, because the handle is about to be overwritten and nothing else
    // here could reach it. A failed spawn leaves the handle empty.
    removeIfLive(flowEffect);
    Node* effect = scene.spawn(timeFlow, body.worldPosition(), glm::quat(1, 0, 0, 0));
    flowEffect = effect ? effect->ref() : NodeRef{};
    if (!effect) return;
    effect->setParent(&body, true);
    // Set after parenting, since local values are relative to the new parent.
    effect->setLocalPosition(localPosition);
    effect->setLocalRotation(body.localRotation() * glm::angleAxis(glm::radians(90.0f), glm::vec3(1, 0, 0)));
}

void setClothes(const std::vector<NodeRef>& clothes, bool activate) {
    for (const NodeRef& item : clothes)
        if (Node* n = item.get()) n->setActive(activate);
}

void removeIfLive(const NodeRef& node) {
    if (Node* n = node.get()) n->scene().destroy(*n);
}

void releaseObstacle(const NodeRef& obstacle) {
    if (Node* o = obstacle.get())
        if (auto* controller = o->getComponent<ObstacleController>()) controller->decrease = false;
}

void dropObstacle(Component& body, NodeRef& obstacle, TaskHandle& countDown) {
    // Must come before the handle is emptied, or the obstacle could no longer be reached to clear
    // its flag.
    releaseObstacle(obstacle);
    obstacle = {};
    GameController::timeFlowing = false;
    body.engine().stopTask(countDown);
}

void stopAtWall(Component& body, PathFollower* follower, Animator* anim) {
    if (follower) follower->setFollowSpeed(0.0f);
    // Tested before the flag is set, so repeated calls against the same wall give one knock until
    // hitToWall is cleared elsewhere.
    if (!GameController::hitToWall) feelWallHit(body, anim);
    GameController::hitToWall = true;
}

void followAtFormSpeed(PathFollower* follower, GameController::Form first, GameController::Form last) {
    const GameController::Form form = GameController::currentForm;
    // The range test relies on the forms a body serves being consecutive in the Form enum.
    if (form >= first && form <= last) GameController::setRunSpeed(follower, GameController::speedOf(form));
}

void restartCountDown(Component& body, TaskHandle& countDown, Node* obstacle) {
    Engine& engine = body.engine();
    // Without an obstacle or its controller no new task starts, and the handle keeps naming the
    // stopped one.
    engine.stopTask(countDown);
    if (obstacle)
        if (auto* controller = obstacle->getComponent<ObstacleController>())
            countDown = engine.startTask(body, controller->DecreaseCount());
}

void feelWallHit(Component& body, Animator* anim) {
    Engine& engine = body.engine();
    playCue(engine, Sound::Thud);
    if (!engine.drawing()) return;
    if (anim) anim->setTrigger("HitWall");
    if (Node* camera = body.scene().findWithTag("MainCamera"))
        if (auto* follow = camera->getComponent<CameraFollow>()) follow->shake(kWallShake, kWallShakeSeconds);
}

bool touchTrackObject(Node& other, Animator* anim) {
    // A lost run picks up nothing more: the character stands where the game ended.
    GameController* gc = GameController::gameOver ? nullptr : GameController::instance.get();
    if (other.compareTag("Hourglass")) {
        if (gc) gc->CollectHourglass(other);
    } else if (other.compareTag("Finish")) {
        if (gc) gc->GameFinish();
    } else if (other.compareTag("Coin")) {
        if (gc)
            if (auto* coin = other.getComponent<CoinController>()) coin->CollectCoin();
    } else if (other.compareTag("Chest")) {
        if (!gc) return true;
        // A chest node without a ChestController still triggers the dance and completes the level.
        if (auto* chest = other.getComponent<ChestController>()) chest->CollectChest();
        if (anim) anim->setTrigger("Dance");
        gc->LevelComplete();
    } else {
        // Tells the caller that the contact is still unhandled; a known tag returns true even when
        // nothing was collected.
        return false;
    }
    return true;
}

} // namespace hr

#pragma once

#include "game/GameController.hpp"

#include "platform/core/NodeRef.hpp"
#include "platform/core/TaskHandle.hpp"
#include "platform/core/TemplateRef.hpp"

#include <glm/glm.hpp>

#include <vector>

namespace hr {

class Animator;
class Component;
class Engine;
class Input;
class Node;
class PathFollower;

// Arithmetic that the three stage controllers share exactly; what differs between them stays in each class.

/// The frame step's gate: false while the in-game panel is hidden (the step then does nothing and the body
/// remembers it was held back). The first step allowed after that measures a drag from where the finger is
/// then, so a held finger moves nothing until it moves.
bool mayMove(bool& heldBack, float& dragOrigin, const Input& input);

/// True when the count-down behind `countDown` no longer runs: a body switched back in at the obstacle it
/// was draining finds it so, because the switch stopped that body's tasks.
bool drainStopped(Component& body, TaskHandle countDown);

/// One lateral steering step of `body` from the pointer: the drag since the last step (capped), moved
/// sideways and clamped on the side of motion by half the road or the nearest wall or obstacle a side ray
/// finds (`rayOffset` is where each ray starts across the body; no rays when `castSideRays` is false).
void steerBody(Node& body, float& dragOrigin, float roadWidth, float rayOffset, bool castSideRays);

/// Replaces the body's flow effect by a fresh copy of `timeFlow`, parented to the body at `localPosition`,
/// turned by the body's local rotation times 90 degrees about X.
void attachFlowEffect(Node& body, const TemplateRef& timeFlow, NodeRef& flowEffect,
                      const glm::vec3& localPosition);

/// Sets every node of an outfit active or inactive, first to last.
void setClothes(const std::vector<NodeRef>& clothes, bool activate);

/// Removes a node if it is still there.
void removeIfLive(const NodeRef& node);

/// Ends the drain of an obstacle if it is still there (its count-down sees the cleared flag and stops).
void releaseObstacle(const NodeRef& obstacle);

/// Lets go of the obstacle being drained: its drain ends, the body forgets it, no time flows any more and
/// the count-down behind `countDown` stops.
void dropObstacle(Component& body, NodeRef& obstacle, TaskHandle& countDown);

/// The body stands close enough to a wall to stop: the follower stops (when there is one) and
/// GameController::hitToWall is set. The first frame against the wall is felt (feelWallHit: the knock, the
/// thud and Haptic::WallHit).
void stopAtWall(Component& body, PathFollower* follower, Animator* anim);

/// Sets the follow speed of the current form when it is one of `first` to `last` (the forms this body
/// serves at that point); any other form leaves the speed as it is.
void followAtFormSpeed(PathFollower* follower, GameController::Form first, GameController::Form last);

/// Stops the count-down behind `countDown` and starts `obstacle`'s as a task of `body`; the handle is stored
/// once the first tick (which runs inside the start) is over.
void restartCountDown(Component& body, TaskHandle& countDown, Node* obstacle);

/// What the player feels when a wall stops `body`: a thud, and in drawn runs the body's rig knocks back
/// (`anim`'s "HitWall") and the camera shakes. Where the body stands is not touched.
void feelWallHit(Component& body, Animator* anim);

/// The contacts every body handles alike, in this order: "Hourglass", "Finish", "Coin", "Chest" (opened,
/// then `anim` dances, then the level completes). Returns false for any other tag.
bool touchTrackObject(Node& other, Animator* anim);

} // namespace hr

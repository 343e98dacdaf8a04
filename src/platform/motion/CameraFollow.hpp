#pragma once

#include "platform/core/Component.hpp"
#include "platform/core/NodeRef.hpp"

#include <glm/glm.hpp>

namespace hr {

/// Keeps its node (a camera) behind and above a target, in the target's own frame, looking at a point
/// ahead of it; follows smoothly in game time so that turns of the path do not jerk the view, and stands
/// still while the time scale is 0. It frames the target at once when it starts. With followActiveChild it
/// also follows the target's first active child (a runner's body) sideways, damped, part of the way, and
/// turns a little towards it, so more of the side it moves to comes into view. A shake is added on
/// top of the smoothed place and never feeds back into it.
class CameraFollow : public Component {
public:
    NodeRef target;                        ///< scene setting: the node to follow
    glm::vec3 offset{0.0f, 14.0f, -16.0f}; ///< scene setting: camera position in the target's frame
    glm::vec3 lookAt{0.0f, 2.0f, 8.0f};    ///< scene setting: point looked at, in the target's frame
    float smoothing = 6.0f;                ///< scene setting: 1/s; 0 snaps every frame
    bool followActiveChild = false;        ///< scene setting: follow the target's first active child sideways
    float sideFollow = 0.5f;      ///< scene setting: share of the child's sideways offset the camera moves
    float sideLook = 0.6f;        ///< scene setting: share of it the point looked at moves
    float sideSmoothTime = 0.15f; ///< scene setting: seconds the sideways follow takes to settle, about
    float sideMaxLag = 2.0f;      ///< scene setting: the most the sideways follow trails the child by

    void start() override;
    void update() override;

    /// Shakes the view for `seconds` of game time, `amplitude` world units at first and fading to nothing.
    /// A shake replaces one still running unless that one is currently stronger.
    void shake(float amplitude, float seconds);
    /// The shake's camera-relative displacement this frame (zero when none runs).
    glm::vec3 shakeOffset() const;
    /// The sideways offset (in the target's frame) the camera follows now, after damping.
    float side() const { return sideNow; }

private:
    void follow(float blend, float dt);
    /// The sideways offset of the target's first active child in the target's frame, 0 when there is none.
    float sideOfActiveChild(const Node& t, const glm::vec3& right) const;
    void place(const glm::vec3& eyeShift, const glm::vec3& gazeShift);

    glm::vec3 eye{0.0f};  // smoothed camera position, before transient offsets
    glm::vec3 gaze{0.0f}; // smoothed point looked at
    float sideNow = 0.0f;
    float sideSpeed = 0.0f;
    float shakeAmplitude = 0.0f;
    float shakeDuration = 0.0f;
    float shakeLeft = 0.0f;
    float shakeClock = 0.0f;
};

} // namespace hr

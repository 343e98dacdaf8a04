#include "platform/motion/CameraFollow.hpp"

#include "platform/core/Node.hpp"
#include "platform/core/Time.hpp"
#include "platform/motion/PathFollower.hpp"

#include <algorithm>
#include <cmath>

namespace hr {

void CameraFollow::start() {
    eye = node().worldPosition();
    gaze = eye + node().forward();
    sideSpeed = 0.0f;
    if (const Node* t = target.get(); t && followActiveChild) {
        glm::vec3 fwd = t->forward();
        fwd.y = 0.0f;
        if (glm::length(fwd) < 1e-4f) fwd = glm::vec3(0, 0, 1);
        sideNow = sideOfActiveChild(*t, glm::normalize(glm::cross(glm::vec3(0, 1, 0), glm::normalize(fwd))));
    }
    follow(1.0f, 0.0f);
}

void CameraFollow::update() {
    // Game time: while the time scale is 0 the view stands still with the rest of the world (start() has
    // framed the target already).
    const float dt = time().deltaTime();
    if (dt <= 0.0f) return;
    if (shakeLeft > 0.0f) {
        shakeLeft = std::max(shakeLeft - dt, 0.0f);
        shakeClock += dt;
    }
    follow(smoothing <= 0.0f ? 1.0f : 1.0f - std::exp(-smoothing * dt), dt);
}

void CameraFollow::shake(float amplitude, float seconds) {
    if (!(amplitude > 0.0f) || !(seconds > 0.0f)) return;
    const float running = shakeLeft > 0.0f ? shakeAmplitude * (shakeLeft / shakeDuration) : 0.0f;
    if (running > amplitude) return;
    shakeAmplitude = amplitude;
    shakeDuration = seconds;
    shakeLeft = seconds;
    shakeClock = 0.0f;
}

glm::vec3 CameraFollow::shakeOffset() const {
    if (shakeLeft <= 0.0f) return glm::vec3(0.0f);
    // Fades out quadratically; two unrelated frequencies per axis read as a jolt, not as a wobble.
    const float fade = shakeLeft / shakeDuration;
    const float a = shakeAmplitude * fade * fade;
    const float t = shakeClock;
    return a * glm::vec3(0.6f * std::sin(t * 71.0f) + 0.4f * std::sin(t * 113.0f + 1.3f),
                         0.6f * std::sin(t * 89.0f + 0.7f) + 0.4f * std::sin(t * 131.0f + 2.1f), 0.0f);
}

float CameraFollow::sideOfActiveChild(const Node& t, const glm::vec3& right) const {
    for (const Node* child : t.children())
        if (child->activeSelf()) return glm::dot(child->worldPosition() - t.worldPosition(), right);
    return 0.0f;
}

void CameraFollow::follow(float blend, float dt) {
    const Node* t = target.get();
    if (!t) return;
    // Only the target's heading counts, so a body's tilt never rolls the camera.
    glm::vec3 fwd = t->forward();
    fwd.y = 0.0f;
    if (glm::length(fwd) < 1e-4f) fwd = glm::vec3(0, 0, 1);
    fwd = glm::normalize(fwd);
    const glm::vec3 right = glm::normalize(glm::cross(glm::vec3(0, 1, 0), fwd));
    if (followActiveChild && dt > 0.0f) {
        // A critically damped spring: the view eases into a sideways move and out of it, and neither a wall
        // stopping the body nor a switch of bodies jerks it.
        const float want = sideOfActiveChild(*t, right);
        const float omega = 2.0f / std::max(sideSmoothTime, 1e-3f);
        const float x = omega * dt;
        const float decay = 1.0f / (1.0f + x + 0.48f * x * x + 0.235f * x * x * x);
        const float change = sideNow - want;
        const float pull = (sideSpeed + omega * change) * dt;
        sideSpeed = (sideSpeed - omega * pull) * decay;
        sideNow = want + (change + pull) * decay;
        // A flick across the road in a frame or two would leave the body out of the picture: the view
        // never trails it by more than sideMaxLag.
        if (sideMaxLag > 0.0f && std::abs(sideNow - want) > sideMaxLag) {
            sideNow = want + std::copysign(sideMaxLag, sideNow - want);
            sideSpeed = (want - sideNow) * omega * 0.5f + sideSpeed * 0.5f;
        }
    }
    const float side = followActiveChild ? sideNow : 0.0f;
    const glm::vec3 base = t->worldPosition();
    const glm::vec3 wantPos = base + right * offset.x + glm::vec3(0, offset.y, 0) + fwd * offset.z;
    const glm::vec3 wantLook = base + right * lookAt.x + glm::vec3(0, lookAt.y, 0) + fwd * lookAt.z;
    eye = glm::mix(eye, wantPos, blend);
    // The point looked at keeps its distance from the eye while it swings towards the wanted one, so a
    // turn of the path pans the view instead of zooming it.
    const glm::vec3 heading = glm::length(gaze - eye) > 1e-4f ? glm::normalize(gaze - eye) : fwd;
    const glm::vec3 currentLook = eye + heading * glm::length(wantLook - eye);
    gaze = glm::mix(currentLook, wantLook, blend);
    // The sideways follow has its own damping above; it rides on the smoothed place, not through it.
    place(right * (sideFollow * side), right * (sideLook * side));
}

void CameraFollow::place(const glm::vec3& eyeShift, const glm::vec3& gazeShift) {
    Node& self = node();
    const glm::vec3 from = eye + eyeShift;
    const glm::vec3 view = gaze + gazeShift - from;
    const glm::quat rotation = facing(view);
    self.setWorldRotation(rotation);
    self.setWorldPosition(from + rotation * shakeOffset());
}

} // namespace hr

/*
 * Eases a node's local scale towards a target. run() reuses the node's tween or adds one, and
 * update() advances it until the duration has passed.
 */
#include "platform/motion/ScaleTween.hpp"

#include "platform/core/Node.hpp"
#include "platform/core/Time.hpp"

#include <algorithm>

namespace hr {

ScaleTween& ScaleTween::run(Node& node, const glm::vec3& target, float seconds) {
    ScaleTween* tween = node.getComponent<ScaleTween>();
    if (!tween) tween = &node.addComponent<ScaleTween>();
    tween->from = node.localScale();
    tween->to = target;
    tween->duration = seconds;
    tween->elapsed = 0.0f;
    tween->active = true;
    // Finishing here keeps update() from dividing by a zero duration.
    if (seconds <= 0.0f) {
        node.setLocalScale(target);
        tween->active = false;
    }
    return *tween;
}

void ScaleTween::update() {
    if (!active) return;
    elapsed += time().deltaTime();
    const float t = std::clamp(elapsed / duration, 0.0f, 1.0f);
    // Fast first, slow at the end: halfway through the time (t = 0.5) the scale has covered 0.75
    // of the change.
    const float eased = 1.0f - (1.0f - t) * (1.0f - t);
    node().setLocalScale(t >= 1.0f ? to : from + (to - from) * eased);
    // A tween ends on its duration, within a tolerance far below a frame.
    if (elapsed >= duration - 1e-6f) {
        node().setLocalScale(to);
        active = false;
    }
}

} // namespace hr

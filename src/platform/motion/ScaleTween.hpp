#pragma once

#include "platform/core/Component.hpp"

#include <glm/glm.hpp>

namespace hr {

class Node;

/// Tweens its node's local scale to a target over a duration of game time (ease-out), then rests.
/// One tween per node: starting another replaces the one running.
class ScaleTween : public Component {
public:
    /// Starts (or restarts) a scale tween on `node` from its current local scale to `target` over `seconds`.
    static ScaleTween& run(Node& node, const glm::vec3& target, float seconds);

    bool running() const { return active; }
    const glm::vec3& target() const { return to; }
    void update() override;

private:
    glm::vec3 from{1.0f};
    glm::vec3 to{1.0f};
    float duration = 0.0f;
    float elapsed = 0.0f;
    bool active = false;
};

} // namespace hr

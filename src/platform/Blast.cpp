/*
 * Sets off a physics blast at once, or from a task when the delay is above zero.
 */
#include "platform/Blast.hpp"

#include "platform/Engine.hpp"
#include "platform/Node.hpp"
#include "platform/PhysicsSystem.hpp"

namespace hr {

void Blast::fire(float delay) {
    if (delay <= 0.0f)
        explode();
    else
        engine().startTask(*this, delayed(delay));
}

Task Blast::delayed(float delay) {
    co_await wait(delay);
    explode();
}

void Blast::explode() {
    // Read now, so a delayed blast goes off where the node has moved to.
    engine().physics().blast(node().worldPosition(), radius, strength);
}

} // namespace hr

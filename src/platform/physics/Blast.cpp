/*
 * Sends a radial push to the physics system, at once or from a task that waits first.
 */
#include "platform/physics/Blast.hpp"

#include "platform/core/Engine.hpp"
#include "platform/core/Node.hpp"
#include "platform/physics/PhysicsSystem.hpp"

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

// Position, radius and strength are read now, after any delay.
void Blast::explode() {
    engine().physics().blast(node().worldPosition(), radius, strength);
}

} // namespace hr

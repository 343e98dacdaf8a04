/*
 * Adds up frame time to a random limit, then switches off the node's Animator.
 */
#include "props/RagDoll.hpp"

#include "platform/core/Engine.hpp"
#include "platform/core/Node.hpp"
#include "platform/motion/Animator.hpp"

namespace hr {

void RagDoll::start() {
    time = engine().random().range(1.0f, 4.0f);
}

void RagDoll::update() {
    // The qualifier is needed because the field time hides the base class's time().
    counter += Component::time().deltaTime();
    if (counter > time)
        if (auto* anim = node().getComponent<Animator>()) anim->setEnabled(false);
}

} // namespace hr

/*
 * Settles a pose number once at start and passes it to the Animator.
 */
#include "props/poses.hpp"

#include "platform/core/Engine.hpp"
#include "platform/core/Node.hpp"
#include "platform/motion/Animator.hpp"

namespace hr {

void poses::start() {
    // Zero is the field's default, so an unset pose becomes a random one.
    if (pose <= 0) pose = engine().random().range(1, 12);
    if (pose > 12) pose = engine().random().range(1, 12);
    if (auto* anim = node().getComponent<Animator>()) anim->setInteger("pose", pose);
}

} // namespace hr

#include "props/poses.hpp"

#include "platform/Animator.hpp"
#include "platform/Engine.hpp"
#include "platform/Node.hpp"

namespace hr {

void poses::start() {
    if (pose <= 0) pose = engine().random().range(1, 12);
    if (pose > 12) pose = engine().random().range(1, 12);
    if (auto* anim = node().getComponent<Animator>()) anim->setInteger("pose", pose);
}

} // namespace hr

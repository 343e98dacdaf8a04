#include "props/RagDoll.hpp"

#include "platform/Animator.hpp"
#include "platform/Engine.hpp"
#include "platform/Node.hpp"

namespace hr {

void RagDoll::start() {
    time = engine().random().range(1.0f, 4.0f);
}

void RagDoll::update() {
    counter += Component::time().deltaTime();
    if (counter > time)
        if (auto* anim = node().getComponent<Animator>()) anim->setEnabled(false);
}

} // namespace hr

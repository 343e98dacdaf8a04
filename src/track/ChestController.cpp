/*
 * Plays the opening of a chest once: CollectChest halts the player's follower, triggers the
 * animation, shows the effects and has GameController stop its finish animation. start looks up
 * the nodes beforehand, and whichever is missing is skipped.
 */
#include "track/ChestController.hpp"

#include "game/Cue.hpp"
#include "game/GameController.hpp"

#include "platform/audio/Audio.hpp"
#include "platform/core/Engine.hpp"
#include "platform/core/Node.hpp"
#include "platform/motion/Animator.hpp"
#include "platform/motion/PathFollower.hpp"

namespace hr {

void ChestController::start() {
    collected = false;
    Node& self = node();
    // Children count from zero, so this is the second child; without one the reference stays
    // empty.
    openEffect = self.child(1) ? self.child(1)->ref() : NodeRef{};
    anim = self.getComponent<Animator>();
    Node* p = scene().findWithTag("Player");
    player = p ? p->ref() : NodeRef{};
}

void ChestController::CollectChest() {
    // Keeps a repeated call from playing the sound and spawning the effect again.
    if (collected) return;
    collected = true;
    playCue(engine(), Sound::Chest);
    Node& self = node();
    if (Node* effect =
            scene().spawn(chestEffect, self.worldPosition() + 3.0f * self.up(), glm::quat(1, 0, 0, 0)))
        effect->setLocalScale(glm::vec3(6.0f));
    // The follower is sought on the tagged node itself, not its parent, so the tag must sit on the
    // node that carries it.
    if (Node* p = player.get())
        if (auto* follower = p->getComponent<PathFollower>()) follower->setFollowSpeed(0.0f);
    if (Animator* a = anim.get()) a->setTrigger("Open");
    if (Node* e = openEffect.get()) e->setActive(true);
    if (Node* frame = scene().findWithTag("ImageFrame")) frame->setActive(false);
    if (GameController* gc = GameController::instance.get()) gc->StopFinishAnimation();
}

} // namespace hr

#include "track/CoinController.hpp"

#include "game/Cue.hpp"

#include "platform/audio/Audio.hpp"
#include "platform/core/Engine.hpp"
#include "platform/core/Node.hpp"
#include "platform/render/ViewRange.hpp"

namespace hr {

void CoinController::start() {
    collected = false;
}

void CoinController::update() {
    // The spin is only there to be seen; a headless run has hundreds of coins and no one watching.
    if (stopUpdatesUnlessDrawn()) return;
    // Nor does a coin beyond the far plane: it sleeps until the camera could reach it.
    if (!ViewRange::near(*this)) return;
    node().rotateLocal(glm::vec3(0, 0, 1), time().timeScale());
}

void CoinController::CollectCoin() {
    if (collected) return;
    collected = true;
    engine().counters().add("coinsCollected");
    playCue(engine(), Sound::Coin);
    Node& self = node();
    if (Node* effect = scene().spawn(collectEffect, self.worldPosition(), glm::quat(1, 0, 0, 0)))
        scene().destroy(*effect, 2.0);
    scene().destroy(self);
}

} // namespace hr

/*
 * Spawns coins once at start, turns them flat and spaces them in their parent's local space.
 */
#include "track/BonusPanelController.hpp"

#include "platform/core/Engine.hpp"
#include "platform/core/Node.hpp"

namespace hr {

void BonusPanelController::start() {
    Node* parent = scene().findByName("CoinParent");
    const glm::quat flat = glm::angleAxis(glm::radians(90.0f), glm::vec3(1, 0, 0));
    for (int i = 0; i < 6; ++i) {
        for (int j = 0; j < 18; ++j) {
            Node* copy = scene().spawn(coin, glm::vec3(0.0f), glm::quat(1, 0, 0, 0));
            // One failed spawn ends the whole fill, as every copy uses the same template.
            if (!copy) return;
            copy->setWorldRotation(flat);
            copy->setParent(parent, true);
            // The last coin, i = 5 and j = 17, lands at (15, 2, 85).
            copy->setLocalPosition({3.0f * static_cast<float>(i), 2.0f, 5.0f * static_cast<float>(j)});
        }
    }
}

} // namespace hr

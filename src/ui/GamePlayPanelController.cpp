/*
 * Ties permission to move to the panel's visibility. onEnable also sets time to normal speed,
 * while onDisable leaves the time scale to whichever panel or handler comes next. The flag and the
 * run's counter are static and outlive a panel, so resetStatics clears them.
 */
#include "ui/GamePlayPanelController.hpp"

#include "ui/ButtonHandler.hpp"

#include "platform/core/Engine.hpp"
#include "platform/core/Node.hpp"
#include "platform/prefs/PrefStore.hpp"
#include "platform/ui/UiImage.hpp"
#include "platform/ui/UiText.hpp"

#include <string>

namespace hr {

void GamePlayPanelController::resetStatics() {
    collectableText = {};
    collectedCollectableInLevel = 0;
    canMove = false;
}

void GamePlayPanelController::start() {
    // ButtonHandler also zeroes this whenever it starts or restarts a run.
    collectedCollectableInLevel = 0;
}

void GamePlayPanelController::onEnable() {
    Node* first = node().child(0);
    collectableText = first && first->child(0) ? first->child(0)->ref() : NodeRef{};
    // Taken from the singleton that ButtonHandler sets in its awake; the two setters below do
    // nothing while it is empty.
    buttonHandler = ButtonHandler::instance;
    canMove = true;
    engine().time().setTimeScale(1.0f);
}

void GamePlayPanelController::onDisable() {
    canMove = false;
}

// The counter keeps the text and icon the scene gives it; these are here for a counter that shows the total.
void GamePlayPanelController::setCollectableText() {
    ButtonHandler* handler = buttonHandler.get();
    Node* textNode = collectableText.get();
    if (!handler || !textNode) return;
    if (auto* t = textNode->getComponent<UiText>())
        t->text = std::to_string(engine().prefs().getInt(handler->collectableNameInPlayerPrefs));
}

void GamePlayPanelController::setCollectableImage() {
    ButtonHandler* handler = buttonHandler.get();
    Node* icon = collectableImage.get();
    if (!handler || !icon) return;
    if (auto* image = icon->getComponent<UiImage>()) image->picture = handler->collectableImage;
}

} // namespace hr

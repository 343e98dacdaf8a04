#include "ui/StartPanelController.hpp"

#include "ui/ButtonHandler.hpp"

#include "platform/core/Engine.hpp"
#include "platform/core/Node.hpp"

namespace hr {

void StartPanelController::onEnable() {
    buttonHandler = ButtonHandler::instance;
    engine().time().setTimeScale(0.0f);
}

void StartPanelController::onDisable() {
    if (Node* n = tapToContinueText.get()) n->setActive(true);
    if (Node* n = tapToStartText.get()) n->setActive(false);
}

} // namespace hr

#include "ui/StartPanelController.hpp"

#include "ui/ButtonHandler.hpp"

#include "platform/core/Engine.hpp"
#include "platform/core/Node.hpp"
#include "platform/ui/UiText.hpp"

#include <string>

namespace hr {
namespace {

void setNumber(const NodeRef& node, int value) {
    if (Node* n = node.get())
        if (auto* text = n->getComponent<UiText>()) text->text = std::to_string(value);
}

} // namespace

void StartPanelController::onEnable() {
    buttonHandler = ButtonHandler::instance;
    engine().time().setTimeScale(0.0f);
}

void StartPanelController::onDisable() {
    if (Node* n = tapToContinueText.get()) n->setActive(true);
    if (Node* n = tapToStartText.get()) n->setActive(false);
    if (Node* n = results.get()) n->setActive(false);
}

void StartPanelController::showResults(int age, int coins, int broken) {
    // A run that ends on the bonus stretch may drain below zero; the bar shows an empty band then.
    setNumber(ageText, age < 0 ? 0 : age);
    setNumber(coinsText, coins);
    setNumber(brokenText, broken);
    if (Node* n = results.get()) n->setActive(true);
}

} // namespace hr

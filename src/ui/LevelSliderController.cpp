/*
 * Shows level progress by scaling the slide's width each update from the static value and
 * maxValue. The level numbers are read from the preferences when the bar is enabled, through the
 * same ButtonHandler rules that choose the scene, so the label and the level played agree.
 */
#include "ui/LevelSliderController.hpp"

#include "game/GameController.hpp"
#include "game/PrefKeys.hpp"
#include "ui/ButtonHandler.hpp"

#include "platform/core/Engine.hpp"
#include "platform/core/Node.hpp"
#include "platform/prefs/PrefStore.hpp"
#include "platform/ui/UiText.hpp"

#include <string>

namespace hr {

using Form = GameController::Form;

void LevelSliderController::resetStatics() {
    maxValue = 0.0f;
    value = 0.0f;
}

void LevelSliderController::awake() {
    Node& self = node();
    slide = self.child(0) ? self.child(0)->ref() : NodeRef{};
    // The icons belong to a sibling, the parent's child 5, at the same child positions
    // ImageController uses for these stages. A missing node leaves an empty reference.
    Node* frame = self.parent() ? self.parent()->child(5) : nullptr;
    auto icon = [frame](std::size_t i) {
        return frame && frame->child(i) ? frame->child(i)->ref() : NodeRef{};
    };
    crawlBaby = icon(2);
    walkingBaby = icon(3);
    kid = icon(4);
    teen = icon(5);
}

void LevelSliderController::onEnable() {
    // The level played and the one after it (the same once the store can hold no higher level).
    const int stored = engine().prefs().getInt(kLevelKey);
    if (Node* n = currentLevelText.get())
        if (auto* t = n->getComponent<UiText>()) t->text = std::to_string(ButtonHandler::playedLevel(stored));
    if (Node* n = nextLevelText.get())
        if (auto* t = n->getComponent<UiText>()) t->text = std::to_string(ButtonHandler::levelAfter(stored));
}

void LevelSliderController::onDisable() {
    // Empties the slide at once, since a reset value would otherwise show only at the next update.
    if (value == 0.0f)
        if (Node* s = slide.get()) s->setLocalScale({0.0f, 1.0f, 1.0f});
}

void LevelSliderController::update() {
    applySlide();
}

void LevelSliderController::applySlide() {
    Node* s = slide.get();
    if (!s) return;
    // Returning here also avoids 0 / 0 while both statics are still at their reset values.
    if (value == 0.0f) {
        s->setLocalScale({0.0f, 1.0f, 1.0f});
        return;
    }
    // A value of 30 with a maximum of 40 gives 0.75; 50 would give 1.25 and is held at 1 so the
    // slide stays within its full width.
    float width = value / maxValue;
    if (width > 1.0f) width = 1.0f;
    s->setLocalScale({width, 1.0f, 1.0f});
}

void LevelSliderController::SetSliderImages() {
    auto show = [](const NodeRef& r, bool on) {
        if (Node* n = r.get()) n->setActive(on);
    };
    switch (GameController::currentForm) {
    case Form::CrawlingBaby:
        show(crawlBaby, true);
        show(walkingBaby, false);
        show(kid, false);
        show(teen, false);
        break;
    case Form::WalkingBaby:
        show(walkingBaby, true);
        show(kid, false);
        show(crawlBaby, false);
        show(teen, false);
        break;
    case Form::Kid:
        show(kid, true);
        show(teen, false);
        show(crawlBaby, false);
        show(walkingBaby, false);
        break;
    // Other forms leave the four icons as they were.
    default:
        break;
    }
}

} // namespace hr

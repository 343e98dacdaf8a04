#include "ui/ImageController.hpp"

#include "game/GameController.hpp"

#include "platform/core/Engine.hpp"
#include "platform/core/Node.hpp"
#include "platform/render/Camera.hpp"
#include "platform/ui/UiImage.hpp"
#include "platform/ui/UiRect.hpp"

#include <algorithm>

namespace hr {

void ImageController::resetStatics() {
    maxValue = 0;
    value = 0;
}

void ImageController::awake() {
    Node& self = node();
    auto at = [&self](std::size_t i) { return self.child(i) ? self.child(i)->ref() : NodeRef{}; };
    crawlBaby = at(2);
    walkingBaby = at(3);
    kid = at(4);
    teen = at(5);
    preAdult = at(6);
    adult = at(7);
    bestAdult = at(8);
    fillArea = self.child(1) ? self.child(1)->getComponent<UiImage>() : nullptr;
}

void ImageController::onEnable() {
    SetSliderImages();
}

float ImageController::fillFraction() {
    if (value == 0) return 0.0f;
    return std::clamp(static_cast<float>(value) / static_cast<float>(maxValue), 0.0f, 1.0f);
}

void ImageController::update() {
    // 1. Follow the active body.
    mainCamera = engine().mainCamera();
    const GameController::Body serving = GameController::bodyOf(GameController::currentForm);
    Node* body = GameController::bodyNode(serving);
    // The baby is the shortest: its bar sits lower.
    const float height = serving == GameController::Body::Baby ? 5.0f : 7.0f;
    Camera* camera = mainCamera.get();
    if (body && camera) {
        const glm::vec3 anchor = body->worldPosition() + height * node().up();
        const glm::vec3 screen =
            camera->worldToScreen(anchor, engine().screenWidth(), engine().screenHeight());
        if (UiRect* rect = node().getComponent<UiRect>()) rect->setScreenPosition(screen.x, screen.y);
    }
    // 2. Fill.
    if (UiImage* fill = fillArea.get()) fill->fill = fillFraction();
}

void ImageController::SetSliderImages() {
    const NodeRef icons[] = {crawlBaby, walkingBaby, kid, teen, preAdult, adult, bestAdult};
    const int form = static_cast<int>(GameController::currentForm);
    if (form < 0 || form > 6) return;
    if (Node* shown = icons[form].get()) shown->setActive(true);
    for (int i = 0; i < 7; ++i)
        if (i != form)
            if (Node* other = icons[i].get()) other->setActive(false);
}

} // namespace hr

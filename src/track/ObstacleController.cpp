#include "track/ObstacleController.hpp"

#include "game/Cue.hpp"
#include "game/GameController.hpp"
#include "player/AdultPlayerController.hpp"
#include "player/BabyPlayerController.hpp"
#include "player/TeenPlayerController.hpp"

#include "platform/audio/Audio.hpp"
#include "platform/core/Engine.hpp"
#include "platform/core/Node.hpp"
#include "platform/render/MeshRenderer.hpp"
#include "platform/render/TextLabel.hpp"
#include "platform/render/ViewRange.hpp"

#include <algorithm>
#include <limits>
#include <string>

namespace hr {

using Body = GameController::Body;

glm::vec4 ObstacleController::colorFor(int value) const {
    const float t = std::clamp(
        static_cast<float>(value) / static_cast<float>(GameController::maxObstacleCount), 0.0f, 1.0f);
    return greenColor + (redColor - greenColor) * t;
}

void ObstacleController::showCount() {
    if (MeshRenderer* r = meshRenderer.get()) r->material().color = colorFor(count);
    if (TextLabel* label = tmp.get()) label->setText(std::to_string(count));
}

void ObstacleController::start() {
    decrease = false;
    startCount = count;
    Node& self = node();
    tmp = self.child(0) ? self.child(0)->getComponent<TextLabel>() : nullptr;
    if (TextLabel* label = tmp.get()) label->setText(std::to_string(count));
    Node* holder = self.child(1);
    vane = holder && holder->child(1) ? holder->child(1)->ref() : NodeRef{};
    Node* p = scene().findWithTag("Player");
    player = p ? p->ref() : NodeRef{};
    meshRenderer = self.getComponent<MeshRenderer>();
    if (MeshRenderer* r = meshRenderer.get()) r->material().color = colorFor(count);
}

void ObstacleController::update() {
    // The vane turns for the eye only; a headless run has no one to show it to.
    if (stopUpdatesUnlessDrawn()) return;
    // It turns only while the count drains (which wakes it), and only where it can be seen.
    if (!decrease) {
        sleepUpdates();
        return;
    }
    if (Node* v = vane.get(); v && ViewRange::near(*this))
        v->rotateLocal(glm::vec3(0, 0, 1), 7.0f * time().timeScale());
}

Task ObstacleController::DecreaseCount() {
    decrease = true;
    wakeUpdates(); // the vane turns while the count drains
    for (;;) {
        GameController::age -= 1;
        if (GameController* gc = GameController::instance.get()) {
            gc->showYears(-1);
            gc->ControlAge();
        }
        // A count from the file may already sit at the bottom of the int range: it stays there.
        if (count > std::numeric_limits<int>::min()) count -= 1;
        showCount();
        // A tick that took the last year ended the run: the obstacle stands as the lost run left it.
        if (GameController::gameOver) co_return;
        playCue(engine(), count == 0 ? Sound::Break : Sound::ObstacleTick);
        if (count != 0) {
            co_await wait(0.05);
            if (!decrease) co_return;
            continue;
        }
        // The end at zero: the body of the form the tick left behind ends the flow.
        decrease = false;
        engine().counters().add("obstaclesBroken");
        switch (GameController::bodyOf(GameController::currentForm)) {
        case Body::Teen:
            if (auto* teen = GameController::teenPlayerController.get()) teen->EndTimeFlow();
            break;
        case Body::Adult:
            if (auto* adult = GameController::adultPlayerController.get()) adult->EndTimeFlow();
            break;
        case Body::Baby:
            if (auto* baby = GameController::babyPlayerController.get()) baby->EndTimeFlow();
            break;
        }
        Node& self = node();
        if (Node* effect =
                scene().spawn(destroyEffect, self.worldPosition() + 2.0f * self.up(), glm::quat(1, 0, 0, 0)))
            scene().destroy(*effect, 1.0);
        scene().destroy(self);
        co_return;
    }
}

} // namespace hr

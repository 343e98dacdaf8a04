/*
 * Stops game time on show; GamePlayPanelController::onEnable restarts it.
 */
#include "ui/PausePanelController.hpp"

#include "platform/core/Engine.hpp"

namespace hr {

void PausePanelController::onEnable() {
    engine().time().setTimeScale(0.0f);
}

} // namespace hr

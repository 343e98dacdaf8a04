#include "ui/CanvasesController.hpp"

#include "platform/Engine.hpp"
#include "platform/Node.hpp"

namespace hr {

void CanvasesController::awake() {
    if (canvasesController) {
        scene().destroy(node());
        return;
    }
    canvasesController = this;
    scene().markPersistent(node());
}

} // namespace hr

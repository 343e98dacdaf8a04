/*
 * The first instance to awake claims the static reference and persists; a later one destroys its
 * own node.
 */
#include "ui/CanvasesController.hpp"

#include "platform/core/Engine.hpp"
#include "platform/core/Node.hpp"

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

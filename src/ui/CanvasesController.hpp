#pragma once

#include "platform/core/Component.hpp"
#include "platform/core/Ref.hpp"

namespace hr {

/// Keeps exactly one set of canvases alive across level loads.
class CanvasesController : public Component {
public:
    static inline Ref<CanvasesController> canvasesController;
    void awake() override;
    static void resetStatics() { canvasesController = {}; }
};

} // namespace hr

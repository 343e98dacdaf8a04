/*
 * Converts the safe area from pixels to anchor fractions, leaving the anchors alone when the
 * screen has no size to divide by.
 */
#include "ui/SafeAreaFitter.hpp"

#include "platform/core/Engine.hpp"
#include "platform/core/Node.hpp"
#include "platform/ui/UiRect.hpp"
#include "platform/ui/UiSystem.hpp"

namespace hr {

void SafeAreaFitter::awake() {
    UiRect* rect = node().getComponent<UiRect>();
    const float w = engine().screenWidth();
    const float h = engine().screenHeight();
    if (!rect || w <= 0.0f || h <= 0.0f) return;
    const UiScreenRect area = engine().ui().safeArea();
    // On a screen 1000 high, an area from 50 to 950 gives 0.05 and 0.95.
    rect->anchorMin = {area.x / w, area.y / h, 0.0f};
    rect->anchorMax = {(area.x + area.width) / w, (area.y + area.height) / h, 0.0f};
}

} // namespace hr

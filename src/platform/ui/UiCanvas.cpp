/*
 * Turns the canvas settings into the one uniform factor by which UiSystem::layout converts
 * reference pixels to screen pixels, and warns on awake about a placement or reference size that
 * cannot do its job.
 */
#include "platform/ui/UiCanvas.hpp"

#include "platform/core/Log.hpp"
#include "platform/core/Node.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace hr {

float UiCanvas::scaleFactor(float screenWidth, float screenHeight) const {
    // Negated as a whole so that a NaN size also returns here, which keeps the divisions and
    // logarithms below on positive numbers.
    if (!(referenceWidth > 0.0f && referenceHeight > 0.0f && screenWidth > 0.0f && screenHeight > 0.0f))
        return 1.0f;
    const float blend = std::clamp(match, 0.0f, 1.0f);
    // Blending the logarithms treats "twice as wide" and "half as tall" alike.
    const float logScale = (1.0f - blend) * std::log2(screenWidth / referenceWidth) +
                           blend * std::log2(screenHeight / referenceHeight);
    // With the default 1080 x 1920 reference and match 0.5, a 2160 x 1920 screen gives logarithms
    // 1 and 0, so logScale is 0.5 and the scale about 1.41.
    return std::exp2(logScale);
}

void UiCanvas::awake() {
    const Node& self = node();
    if (self.parent())
        logWarning(
            "UiCanvas on " + quotedText(self.name()) + " is below " + quotedText(self.parent()->name()) +
            ": only canvases on scene root nodes start a UI tree, so this one is at most a plain element "
            "of the UI around it");
    if (!(referenceWidth > 0.0f && referenceHeight > 0.0f))
        logWarning("UiCanvas on " + quotedText(self.name()) + ": reference size " +
                   std::to_string(referenceWidth) + " x " + std::to_string(referenceHeight) +
                   " is not positive; the layout is drawn unscaled");
}

} // namespace hr

#include "platform/ui/UiRect.hpp"

namespace hr {

glm::vec2 UiRect::offsetMin() const {
    return glm::vec2(position) - glm::vec2(pivot) * glm::vec2(size);
}

glm::vec2 UiRect::offsetMax() const {
    return glm::vec2(position) + (1.0f - glm::vec2(pivot)) * glm::vec2(size);
}

void UiRect::setOffsets(glm::vec2 min, glm::vec2 max) {
    const glm::vec2 extent = max - min;
    const glm::vec2 at = min + glm::vec2(pivot) * extent;
    size.x = extent.x;
    size.y = extent.y;
    position.x = at.x;
    position.y = at.y;
}

void UiRect::setScreenPosition(float x, float y) {
    pin = {x, y};
    pinned = true;
    // Keep the last laid-out size so that readers in this frame already see the new place.
    rect.x = x - pivot.x * rect.width;
    rect.y = y - pivot.y * rect.height;
}

UiScreenRect UiRect::place(const UiScreenRect& parent, glm::vec2 scale, glm::vec2 localScale) const {
    const glm::vec2 origin{parent.x, parent.y};
    const glm::vec2 span{parent.width, parent.height};
    const glm::vec2 low = origin + glm::vec2(anchorMin) * span + scale * offsetMin();
    const glm::vec2 high = origin + glm::vec2(anchorMax) * span + scale * offsetMax();
    // Crossed corners (anchors closer than a negative size) make an empty rectangle, never a negative one.
    glm::vec2 extent = glm::max(high - low, glm::vec2(0.0f));
    const glm::vec2 piv(pivot);
    const glm::vec2 pivotPoint = pinned ? pin : low + piv * extent;
    extent *= glm::abs(localScale);
    const glm::vec2 corner = pivotPoint - piv * extent;
    return {corner.x, corner.y, extent.x, extent.y};
}

} // namespace hr

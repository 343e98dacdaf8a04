#pragma once

#include "platform/core/Component.hpp"

#include <glm/glm.hpp>

namespace hr {

/// A rectangle in screen pixels: origin at the screen's top-left corner, x right, y down.
struct UiScreenRect {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    /// True when pixel (px, py) lies inside; the left and top edges count, the right and bottom do not.
    bool contains(float px, float py) const {
        return px >= x && px < x + width && py >= y && py < y + height;
    }
    bool operator==(const UiScreenRect&) const = default;
};

/// Where a UI element sits inside its parent's rectangle. Normalised values (anchors, pivot) run from the
/// parent's top-left (0, 0) to its bottom-right (1, 1), the same way round as screen pixels; only x and y
/// of the vec3 fields are used. `position` and `size` are reference pixels of the canvas (see UiCanvas), so
/// a layout keeps its proportions on every screen. With both anchors on one point, `size` is the size and
/// `position` the pivot's offset from that point; with anchors apart, `size` is added to their span.
/// The node's local scale (x, y) scales the element and everything below it about the pivot; the node's
/// local position and rotation play no part in UI layout.
class UiRect final : public Component {
public:
    glm::vec3 anchorMin{0.5f, 0.5f, 0.0f}; ///< scene setting: parent point (0..1) of the top-left corner
    glm::vec3 anchorMax{0.5f, 0.5f, 0.0f}; ///< scene setting: parent point (0..1) of the bottom-right corner
    glm::vec3 pivot{0.5f, 0.5f, 0.0f};     ///< scene setting: the element's own point (0..1) that is placed
    glm::vec3 position{0.0f};              ///< scene setting: pivot offset, reference pixels
    glm::vec3 size{100.0f, 100.0f, 0.0f};  ///< scene setting: reference pixels beyond the anchors' span
    bool safeArea = false; ///< scene setting: measure the anchors in the parent clipped to the safe area
    /// scene setting: shrink (never grow) uniformly about the pivot, children included, so the element fits
    /// inside its parent: a layout drawn for a portrait screen keeps its proportions on a wide one
    bool fitInside = false;
    float alpha = 1.0f; ///< scene setting: opacity 0..1 of the element and everything below it

    /// The rectangle in screen pixels as of the last layout pass (UiSystem::layout, which handlePointer,
    /// pressAction and collect run first). Zero until the element has been laid out under a canvas.
    const UiScreenRect& screenRect() const { return rect; }

    /// Offsets of the top-left / bottom-right corners from their anchors, reference pixels (another way of
    /// saying position + size; they do not depend on the anchors).
    glm::vec2 offsetMin() const;
    glm::vec2 offsetMax() const;
    /// Sets position and size from corner offsets (reference pixels), e.g. an inset of a stretched panel.
    void setOffsets(glm::vec2 min, glm::vec2 max);

    /// Pins the pivot to screen pixel (x, y), whatever the anchors say (the size still comes from the
    /// anchors and `size`). Takes effect at once in screenRect() and lasts until clearScreenPosition().
    /// For elements that follow something in the 3D world; call it every frame the target moves.
    void setScreenPosition(float x, float y);
    /// Back to placement by anchors.
    void clearScreenPosition() { pinned = false; }
    bool hasScreenPosition() const { return pinned; }

private:
    friend class UiSystem;
    /// The rectangle inside `parent` at `scale` screen pixels per reference pixel, then scaled by the
    /// node's own `localScale` about the pivot.
    UiScreenRect place(const UiScreenRect& parent, glm::vec2 scale, glm::vec2 localScale) const;

    UiScreenRect rect;
    glm::vec2 pin{0.0f};
    bool pinned = false;
};

} // namespace hr

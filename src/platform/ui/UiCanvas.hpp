#pragma once

#include "platform/core/Component.hpp"

namespace hr {

/// The root of a UI tree, drawn over the 3D view and covering the whole screen. It must sit on a scene
/// root node (UiSystem looks for canvases there only); further down it is reported and counts as a plain
/// element of the UI tree around it, if any.
/// Layouts are made for a reference screen and scaled uniformly to the real one by
///     scale = (screenWidth / referenceWidth)^(1 - match) * (screenHeight / referenceHeight)^match,
/// so match 0 keeps the reference width across the screen, 1 keeps the height, and values between blend
/// the two geometrically (at 0.5 a screen twice as wide and half as tall keeps scale 1).
class UiCanvas : public Component {
public:
    float referenceWidth = 1080.0f;  ///< scene setting: pixels of the screen the layout was made for
    float referenceHeight = 1920.0f; ///< scene setting
    float match = 0.5f;              ///< scene setting: 0 = match width, 1 = match height (clamped to 0..1)
    int sortOrder = 0;               ///< scene setting: higher draws later, on top, and gets taps first

    /// Screen pixels per reference pixel on a screen of this size (pixels); 1 when either size is not
    /// positive.
    float scaleFactor(float screenWidth, float screenHeight) const;

    /// Reports a canvas that is not on a root node, or a reference size that cannot be used, once.
    void awake() override;
};

} // namespace hr

#pragma once

#include "platform/core/Component.hpp"

#include <glm/glm.hpp>

#include <string>

namespace hr {

/// Horizontal placement of text inside its rectangle (it is always centred vertically).
enum class UiTextAlign { Left, Center, Right };

/// One line of text drawn in its node's UI rectangle (the parent's, without a UiRect).
class UiText final : public Component {
public:
    std::string text;             ///< scene setting
    float fontSize = 48.0f;       ///< scene setting: line height, reference pixels
    glm::vec4 color{1.0f};        ///< scene setting
    std::string align = "center"; ///< scene setting: "left", "center" or "right"
    bool bold = false;            ///< scene setting

    /// `align` as an enum; anything but "left" and "right" reads as centred.
    UiTextAlign alignment() const;
};

} // namespace hr

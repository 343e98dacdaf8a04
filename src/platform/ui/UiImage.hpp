#pragma once

#include "platform/core/Component.hpp"

#include <glm/glm.hpp>

#include <string>

namespace hr {

/// A picture or a plain rounded rectangle filling its node's UI rectangle (the parent's, without a UiRect).
class UiImage final : public Component {
public:
    glm::vec4 color{1.0f};     ///< scene setting: tint (multiplies the picture), alpha included
    std::string picture;       ///< scene setting: PNG path relative to the asset folder; "" = plain rectangle
    float fill = 1.0f;         ///< scene setting: drawn fraction 0..1 of the width, from the left edge
    float cornerRadius = 0.0f; ///< scene setting: reference pixels
    glm::vec4 borderColor{0.0f}; ///< scene setting: a line inside the edge, so it reads on any background
    float borderWidth = 0.0f;    ///< scene setting: reference pixels; 0 = no border
    bool raycastTarget = true;   ///< scene setting: catches taps, so nothing below it receives them
};

} // namespace hr

#pragma once

#include "platform/core/Component.hpp"

#include <glm/glm.hpp>

#include <string>

namespace hr {

/// A text label in the 3D world, facing the camera (an obstacle's count, signs).
class TextLabel : public Component {
public:
    std::string text;      ///< scene setting
    float size = 1.0f;     ///< scene setting: letter height in world units
    glm::vec4 color{1.0f}; ///< scene setting
    void setText(std::string value) { text = std::move(value); }
};

} // namespace hr

#pragma once

#include "platform/core/Component.hpp"

#include <glm/glm.hpp>

namespace hr {

/// The look of a level: sky gradient, fog, the key light and ambient. One per scene (the first enabled wins).
class Environment : public Component {
public:
    glm::vec4 skyTop{0.36f, 0.62f, 0.95f, 1.0f};    ///< scene setting
    glm::vec4 skyHorizon{0.85f, 0.93f, 1.0f, 1.0f}; ///< scene setting
    glm::vec4 fogColor{0.85f, 0.93f, 1.0f, 1.0f};   ///< scene setting
    float fogStart = 60.0f;                         ///< scene setting: world units from the camera
    float fogEnd = 220.0f;                          ///< scene setting
    glm::vec3 lightDirection{-0.4f, -1.0f, 0.35f};  ///< scene setting: direction the light travels
    glm::vec4 lightColor{1.0f, 0.95f, 0.85f, 1.0f}; ///< scene setting: warm key light
    glm::vec4 ambient{0.45f, 0.5f, 0.62f, 1.0f};    ///< scene setting: cool fill
};

} // namespace hr

#pragma once

#include "platform/core/Component.hpp"

#include <glm/glm.hpp>

namespace hr {

/// A perspective camera looking along its node's forward (+Z). The engine's main camera is the first
/// enabled camera whose node is tagged "MainCamera" (else the first enabled camera).
class Camera : public Component {
public:
    float fieldOfView = 60.0f; ///< scene setting: vertical, degrees
    float nearPlane = 0.3f;    ///< scene setting
    float farPlane = 400.0f;   ///< scene setting
    /// scene setting: degrees; on a screen too narrow for it the vertical field widens until the horizontal
    /// one is this wide (0: the vertical field holds on every screen)
    float minHorizontalFieldOfView = 0.0f;

    /// The vertical field of view, degrees, on a screen of `aspect` (width / height).
    float verticalFieldOfView(float aspect) const;

    /// Projects a world point to screen pixels: x right and y down from the top-left corner, z the distance
    /// in front of the camera (negative behind it).
    glm::vec3 worldToScreen(const glm::vec3& world, float screenWidth, float screenHeight) const;
    glm::mat4 viewMatrix() const;
    glm::mat4 projectionMatrix(float aspect) const;

    void onEnable() override;
    void onDisable() override;
};

} // namespace hr

#pragma once

#include "platform/core/Component.hpp"

#include <glm/glm.hpp>

#include <cstdint>
#include <string>

namespace hr {

/// A box, sphere or capsule volume that follows its node (kinematic). A trigger reports contacts
/// (onTriggerEnter / onTriggerStay to the components of both nodes) and pushes nothing; a solid one
/// also stops fracture pieces. Rays see both.
class Collider : public Component {
public:
    std::string shape = "Box"; ///< scene setting: Box, Sphere or Capsule
    glm::vec3 center{0.0f};    ///< scene setting: offset in the node's space
    glm::vec3 size{1.0f};      ///< scene setting: box extents in the node's space
    float radius = 0.5f;       ///< scene setting: sphere / capsule radius in the node's space
    float height = 2.0f;       ///< scene setting: capsule height along the node's Y
    bool isTrigger = false;    ///< scene setting

    void onEnable() override;
    void onDisable() override;

private:
    friend class PhysicsSystem;
    std::uint32_t bodyIndex = 0;
    std::uint32_t bodyGeneration = 0;
    bool registered = false;
    bool sphere = false; // a sphere's volume ignores its node's rotation
    glm::vec3 syncedPosition{0.0f};
    glm::vec3 syncedScale{1.0f};
};

} // namespace hr

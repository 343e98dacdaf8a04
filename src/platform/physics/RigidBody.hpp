#pragma once

#include "platform/core/Component.hpp"

#include <glm/glm.hpp>

#include <cstdint>

namespace hr {

/// A dynamic box under gravity that moves its node (fracture pieces). Its size is the node's scale times
/// `size`. Pieces collide with solids only (not with each other, triggers or rays) and are simulated only
/// while frames are drawn (`Engine::drawing`).
class RigidBody : public Component {
public:
    glm::vec3 size{1.0f}; ///< scene setting: box extents in the node's space
    float mass = 1.0f;    ///< scene setting: kilograms

    void onEnable() override;
    void onDisable() override;
    bool sleeping() const;

private:
    friend class PhysicsSystem;
    std::uint32_t bodyIndex = 0;
    std::uint32_t bodyGeneration = 0;
    bool registered = false;
};

} // namespace hr

#pragma once

#include "platform/core/Component.hpp"

#include <glm/glm.hpp>

#include <array>
#include <cmath>
#include <string>

namespace hr {

/// A mesh with blend shapes: weights by index (any real value, 100 = the full shape). Shape i pulls the mesh
/// along one of four directions by i mod 4: up, down, right, left, so a face can lean and squash.
class SkinnedMeshRenderer : public Component {
public:
    std::string mesh = "Sphere"; ///< scene setting
    glm::vec4 color{1.0f};       ///< scene setting
    static constexpr std::size_t kMaxShapes = 32;

    void setBlendShapeWeight(int index, float weight) {
        if (index >= 0 && static_cast<std::size_t>(index) < kMaxShapes)
            weights[static_cast<std::size_t>(index)] = weight;
    }
    float getBlendShapeWeight(int index) const {
        return index >= 0 && static_cast<std::size_t>(index) < kMaxShapes
                   ? weights[static_cast<std::size_t>(index)]
                   : 0.0f;
    }
    /// How the shapes deform the mesh: a scale and an offset in the node's space.
    void deformation(glm::vec3& scale, glm::vec3& offset) const;

private:
    std::array<float, kMaxShapes> weights{};
};

} // namespace hr

/*
 * Reduces the blend shape weights to one stretch and shift of the whole mesh, without moving
 * single vertices.
 */
#include "platform/render/SkinnedMeshRenderer.hpp"

namespace hr {

void SkinnedMeshRenderer::deformation(glm::vec3& scale, glm::vec3& offset) const {
    glm::vec3 pull(0.0f); // +x right, -x left, +y up, -y down, summed over the shapes
    for (std::size_t i = 0; i < kMaxShapes; ++i) {
        const float w = weights[i] / 100.0f;
        switch (i % 4) {
        case 0:
            pull.y += w;
            break;
        case 1:
            pull.y -= w;
            break;
        case 2:
            pull.x += w;
            break;
        default:
            pull.x -= w;
            break;
        }
    }
    // Shape 0 alone at 100 gives pull.y = 1: scale (0.95, 1.15, 1), offset (0, 0.12, 0). Equal
    // opposite shapes cancel out.
    scale = glm::vec3(1.0f + 0.15f * std::abs(pull.x) - 0.05f * std::abs(pull.y),
                      1.0f + 0.15f * std::abs(pull.y) - 0.05f * std::abs(pull.x), 1.0f);
    offset = glm::vec3(0.12f * pull.x, 0.12f * pull.y, 0.0f);
}

} // namespace hr

#pragma once

#include <glm/glm.hpp>

namespace hr {

/// Surface colour of meshes. Shared materials live in the MaterialLibrary and every renderer that uses
/// one sees its changes; a renderer's own material is a private copy.
struct Material {
    glm::vec4 color{1.0f};
    float emissive = 0.0f; ///< 0 lit normally, 1 fully self-lit (glows)
};

} // namespace hr

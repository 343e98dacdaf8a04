#pragma once

#include "platform/core/Component.hpp"
#include "platform/render/Material.hpp"
#include "platform/render/RenderTypes.hpp"

#include <glm/glm.hpp>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace hr {

/// Draws a procedural mesh with a material. With `sharedMaterial` set, the renderer uses that named
/// material of the library (all users see its colour); `material()` makes a private copy on first use,
/// like tinting one object without touching the others.
class MeshRenderer : public Component {
public:
    // What the renderer reads every frame comes first, so that it shares as few cache lines as it can.
    std::string mesh = "Box"; ///< scene setting: Box, Sphere, Cylinder, Capsule, Cone, Torus, Plane, Quad
    glm::vec4 color{1.0f};    ///< scene setting: colour of the own material, or the shared one's first colour
    float emissive = 0.0f;    ///< scene setting: 0..1 self-lit glow
    bool castsShadow = true;  ///< scene setting: a soft blob shadow on the ground under it
    std::string sharedMaterial; ///< scene setting: name of a shared material ("" = own material)

    /// The renderer's own material, copied from the shared one on first use. A loan for this call.
    Material& material();
    /// The shared material all its users see (own material when none is named). A loan for this call.
    Material& sharedMaterialRef();
    /// The colour and glow it draws with now. Inline: the renderer asks for every mesh every frame.
    Material drawMaterial() const {
        if (own) return *own;
        if (sharedMaterial.empty()) return Material{color, emissive};
        return *resolveShared();
    }

    /// The names of `mesh`, indexed by MeshKind.
    static constexpr std::array<std::string_view, kMeshKindCount> kMeshNames{
        "Box", "Sphere", "Cylinder", "Capsule", "Cone", "Torus", "Plane", "Quad"};

    void awake() override;

private:
    Material* resolveShared() const;
    std::optional<Material> own;
    mutable Material* shared = nullptr; // lives in the engine's library for the whole process
    mutable std::string sharedName;     // the name `shared` was looked up under
};

} // namespace hr

/*
 * Chooses a mesh's material: the private copy once material() has made one, otherwise the named
 * library material, or color and emissive when no name is set.
 */
#include "platform/render/MeshRenderer.hpp"

#include "platform/core/Engine.hpp"
#include "platform/render/MaterialLibrary.hpp"

namespace hr {

void MeshRenderer::awake() {
    if (!sharedMaterial.empty())
        shared = &engine().materials().get(sharedMaterial, Material{color, emissive});
}

Material& MeshRenderer::material() {
    if (!own) own = sharedMaterial.empty() ? Material{color, emissive} : sharedMaterialRef();
    return *own;
}

Material& MeshRenderer::sharedMaterialRef() {
    // This cannot recurse: with an empty name material() builds its copy from color and emissive
    // without calling back here.
    if (sharedMaterial.empty()) return material();
    return *resolveShared();
}

Material* MeshRenderer::resolveShared() const {
    if (sharedMaterial.empty()) return nullptr;
    // Looked up again only when the name changed (set after creation by code).
    if (!shared || sharedName != sharedMaterial) {
        shared = &engine().materials().get(sharedMaterial, Material{color, emissive});
        sharedName = sharedMaterial;
    }
    return shared;
}

} // namespace hr

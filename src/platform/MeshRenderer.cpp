/*
 * Chooses the material a mesh is drawn with: its own copy first, then the shared library entry,
 * then its plain colours. Asking for material() makes the own copy, which from then on hides
 * changes to the shared one.
 */
#include "platform/MeshRenderer.hpp"

#include "platform/Engine.hpp"
#include "platform/MaterialLibrary.hpp"

namespace hr {

const char* const MeshRenderer::kMeshNames[] = {"Box",  "Sphere", "Cylinder", "Capsule",
                                                "Cone", "Torus",  "Plane",    "Quad"};

void MeshRenderer::awake() {
    if (!sharedMaterial.empty())
        shared = &engine().materials().get(sharedMaterial, Material{color, emissive});
}

Material& MeshRenderer::material() {
    if (!own) own = sharedMaterial.empty() ? Material{color, emissive} : sharedMaterialRef();
    return *own;
}

Material& MeshRenderer::sharedMaterialRef() {
    // material() calls back here only when a name is set, so the two cannot loop.
    if (sharedMaterial.empty()) return material();
    if (!shared) shared = &engine().materials().get(sharedMaterial, Material{color, emissive});
    return *shared;
}

Material MeshRenderer::drawMaterial() const {
    if (own) return *own;
    if (shared) return *shared;
    return Material{color, emissive};
}

} // namespace hr

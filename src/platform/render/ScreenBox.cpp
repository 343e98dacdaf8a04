/*
 * Finds the pixel box around something in the world by projecting points and growing a box over
 * them. Meshes give the eight corners of their bounding boxes, gathered down a node tree; a label
 * gives the four corners of an estimated rectangle turned to the camera. Both share one rule: a
 * single point not beyond the near plane voids the whole result.
 */
#include "platform/render/ScreenBox.hpp"

#include "platform/core/Node.hpp"
#include "platform/render/Camera.hpp"
#include "platform/render/MeshRenderer.hpp"
#include "platform/render/TextLabel.hpp"

#include <algorithm>

namespace hr {

namespace {

// Half extents of the unit meshes (the mesh library's sizes).
glm::vec3 unitHalf(const std::string& mesh) {
    if (mesh == "Capsule") return {0.5f, 1.0f, 0.5f};
    if (mesh == "Torus") return {0.5f, 0.1f, 0.5f};
    if (mesh == "Plane") return {0.5f, 0.0f, 0.5f};
    if (mesh == "Quad") return {0.5f, 0.5f, 0.0f};
    return glm::vec3(0.5f);
}

struct Grow {
    // Starts inside out, so the first point added sets all four edges; the values mean nothing
    // until `any` is true.
    ScreenBox box{1e30f, 1e30f, -1e30f, -1e30f};
    bool any = false;
    bool behind = false;
    void add(const Camera& camera, const glm::vec3& world, float width, float height) {
        const glm::vec3 s = camera.worldToScreen(world, width, height);
        if (s.z <= camera.nearPlane) {
            behind = true;
            return;
        }
        box = {std::min(box.x0, s.x), std::min(box.y0, s.y), std::max(box.x1, s.x), std::max(box.y1, s.y)};
        any = true;
    }
};

void addMeshes(const Camera& camera, const Node& node, float width, float height, Grow& grow) {
    // An inactive node drops its whole subtree, whereas a missing or disabled mesh skips only its
    // own box and the children are still visited.
    if (!node.activeSelf()) return;
    if (const auto* mesh = node.getComponent<MeshRenderer>(); mesh && mesh->enabledInHierarchy()) {
        const glm::mat4& world = node.worldMatrix();
        const glm::vec3 half = unitHalf(mesh->mesh);
        // Each bit of `corner` picks one axis's sign: 5 (binary 101) is +x, -y, +z.
        for (int corner = 0; corner < 8; ++corner) {
            const glm::vec3 local((corner & 1) ? half.x : -half.x, (corner & 2) ? half.y : -half.y,
                                  (corner & 4) ? half.z : -half.z);
            grow.add(camera, glm::vec3(world * glm::vec4(local, 1.0f)), width, height);
        }
    }
    for (const Node* child : node.children())
        addMeshes(camera, *child, width, height, grow);
}

} // namespace

std::optional<ScreenBox> meshScreenBox(const Camera& camera, const Node& root, float width, float height) {
    Grow grow;
    addMeshes(camera, root, width, height, grow);
    if (!grow.any || grow.behind) return std::nullopt;
    return grow.box;
}

std::optional<ScreenBox> labelScreenBox(const Camera& camera, const TextLabel& label, float width,
                                        float height) {
    // Written as a negated test so that a NaN size is refused along with zero and negative ones.
    if (label.text.empty() || !(label.size > 0.0f)) return std::nullopt;
    // A bold digit is about 0.8 letter heights wide with its rim; the label faces the camera, centred on
    // its node.
    const Node& eye = camera.node();
    const glm::vec3 centre = label.node().worldPosition();
    // For "25" at size 1 this is 0.42 * 2 + 0.1 = 0.94, so the box is 1.88 wide and 1.24 high in
    // world units.
    const float halfWidth = 0.42f * label.size * static_cast<float>(label.text.size()) + 0.1f * label.size;
    const float halfHeight = 0.62f * label.size;
    Grow grow;
    for (int corner = 0; corner < 4; ++corner) {
        const glm::vec3 p = centre + eye.right() * ((corner & 1) ? halfWidth : -halfWidth) +
                            eye.up() * ((corner & 2) ? halfHeight : -halfHeight);
        grow.add(camera, p, width, height);
    }
    if (!grow.any || grow.behind) return std::nullopt;
    return grow.box;
}

} // namespace hr

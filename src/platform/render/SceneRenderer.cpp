#include "platform/render/SceneRenderer.hpp"

#include "platform/core/Engine.hpp"
#include "platform/core/Log.hpp"
#include "platform/core/Node.hpp"
#include "platform/motion/Animator.hpp"
#include "platform/motion/PathFollower.hpp"
#include "platform/render/Camera.hpp"
#include "platform/render/Environment.hpp"
#include "platform/render/MeshRenderer.hpp"
#include "platform/render/ParticleEmitter.hpp"
#include "platform/render/Renderer.hpp"
#include "platform/render/SkinnedMeshRenderer.hpp"
#include "platform/render/TextLabel.hpp"

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <cmath>

namespace hr {

namespace {

constexpr float kMaxBlobRadius = 4.5f; // metres: anything wider is ground or scenery, not a moving thing
constexpr float kBlobLift = 0.02f;     // metres above the ground, clear of its depth
constexpr float kLabelPull = 0.6f;     // em sizes a world label is drawn nearer the eye than its node

int meshKindOf(std::string_view name) {
    for (int i = 0; i < kMeshKindCount; ++i)
        if (name == MeshRenderer::kMeshNames[i]) return i;
    return -1;
}

// Half extents of the unit meshes (MeshLibrary's sizes), for world bounds.
glm::vec3 unitHalfExtent(MeshKind kind) {
    switch (kind) {
    case MeshKind::Capsule:
        return {0.5f, 1.0f, 0.5f};
    case MeshKind::Torus:
        return {0.5f, 0.1f, 0.5f};
    case MeshKind::Plane:
        return {0.5f, 0.0f, 0.5f};
    case MeshKind::Quad:
        return {0.5f, 0.5f, 0.0f};
    default:
        return glm::vec3(0.5f);
    }
}

float luminance(glm::vec4 c) {
    return 0.2126f * c.x + 0.7152f * c.y + 0.0722f * c.z;
}

// A rigged body or a path runner: all its parts share one blob shadow.
bool ownsOneBlob(const Node& node) {
    for (std::size_t i = 0; i < node.componentCount(); ++i) {
        const Component* c = node.componentAt(i);
        if (dynamic_cast<const Animator*>(c) || dynamic_cast<const PathFollower*>(c)) return true;
    }
    return false;
}

} // namespace

SceneRenderer::SceneRenderer(std::filesystem::path assetDir) : assets(std::move(assetDir)) {}

const FrameData& SceneRenderer::build(Engine& engine, Renderer& renderer) {
    data.clear();
    groups.clear();
    haveGround = false;
    fontCapHeight = std::max(renderer.font(true).capHeight(), 0.1f);

    data.camera = CameraView{};
    if (const Camera* camera = engine.mainCamera()) {
        const Node& eye = camera->node();
        data.camera.position = eye.worldPosition();
        data.camera.rotation = eye.worldRotation();
        const float aspect =
            engine.screenHeight() > 0.0f ? engine.screenWidth() / engine.screenHeight() : 1.0f;
        data.camera.fovYDegrees = camera->verticalFieldOfView(aspect);
        data.camera.nearPlane = camera->nearPlane;
        data.camera.farPlane = camera->farPlane;
    }
    data.env = EnvironmentView{};
    environmentSeen = false;

    for (const Node* root : engine.scene().roots())
        visit(*root, nullptr);
    finishShadows();
    addUi(engine, renderer);
    return data;
}

RenderStats SceneRenderer::render(Engine& engine, Renderer& renderer, GlContext& target) {
    build(engine, renderer);
    return renderer.render(target, data);
}

void SceneRenderer::visit(const Node& node, const Node* shadowOwner) {
    if (!node.activeInHierarchy() || node.isPrototype()) return;
    const glm::mat4& world = node.worldMatrix();
    // Everything below a rigged body or a path runner shares one blob: a body of many parts casts one shadow.
    if (!shadowOwner && ownsOneBlob(node)) shadowOwner = &node;

    for (std::size_t i = 0; i < node.componentCount(); ++i) {
        Component* c = node.componentAt(i);
        if (!c->enabledInHierarchy()) continue;
        if (const auto* mesh = dynamic_cast<const MeshRenderer*>(c)) {
            const Material m = mesh->drawMaterial();
            const int kind = meshKindOf(mesh->mesh);
            if (kind < 0) {
                reportUnknownMesh(node, mesh->mesh);
                continue;
            }
            addMesh(node, shadowOwner, kind, world, m.color, m.emissive, mesh->castsShadow);
        } else if (const auto* skinned = dynamic_cast<const SkinnedMeshRenderer*>(c)) {
            glm::vec3 scale(1.0f), offset(0.0f);
            skinned->deformation(scale, offset);
            const int kind = meshKindOf(skinned->mesh);
            if (kind < 0) {
                reportUnknownMesh(node, skinned->mesh);
                continue;
            }
            const glm::mat4 model = glm::scale(glm::translate(world, offset), scale);
            addMesh(node, shadowOwner, kind, model, skinned->color, 0.0f, true);
        } else if (const auto* label = dynamic_cast<const TextLabel*>(c)) {
            addLabel(node, *label);
        } else if (const auto* emitter = dynamic_cast<const ParticleEmitter*>(c)) {
            emitter->appendParticles(data.particles);
        } else if (const auto* env = dynamic_cast<const Environment*>(c)) {
            takeEnvironment(*env);
        } else if (dynamic_cast<const PathFollower*>(c)) {
            // The runner's path height is the ground that floating things cast their blob onto.
            if (!haveGround || node.compareTag("Player")) {
                groundY = node.worldPosition().y;
                haveGround = true;
            }
        }
    }
    for (const Node* child : node.children())
        visit(*child, shadowOwner);
}

void SceneRenderer::addLabel(const Node& node, const TextLabel& label) {
    if (label.text.empty() || !(label.size > 0.0f) || label.color.w <= 0.0f) return;
    Label3D out;
    out.position = node.worldPosition();
    out.text = label.text;
    out.worldHeight = label.size / fontCapHeight; // the label gives its letter height
    // A camera-facing label on a block's face leans back into the block when seen from above. Slide it along
    // the view ray towards the eye (shrunk to match, so it looks the same) to clear the face.
    const glm::vec3 toEye = data.camera.position - out.position;
    const float eyeDistance = glm::length(toEye);
    const float pull = kLabelPull * out.worldHeight;
    if (eyeDistance > 3.0f * pull) {
        out.position += toEye * (pull / eyeDistance);
        out.worldHeight *= (eyeDistance - pull) / eyeDistance;
    }
    out.color = label.color;
    // A rim of the opposite brightness keeps counts readable on any block colour, far away too.
    out.outlineColor = luminance(label.color) > 0.5f ? glm::vec4(0.08f, 0.08f, 0.14f, 0.85f)
                                                     : glm::vec4(1.0f, 1.0f, 1.0f, 0.85f);
    out.outlineColor.w *= label.color.w;
    out.outline = 0.08f;
    out.bold = true;
    data.labels.push_back(out);
}

void SceneRenderer::takeEnvironment(const Environment& env) {
    if (environmentSeen) return; // the first one in the scene wins
    environmentSeen = true;
    data.env.skyTop = env.skyTop;
    data.env.skyHorizon = env.skyHorizon;
    data.env.fogColor = env.fogColor;
    data.env.fogStart = env.fogStart;
    data.env.fogEnd = env.fogEnd;
    data.env.lightDirection = env.lightDirection;
    data.env.lightColor = glm::vec3(env.lightColor);
    data.env.ambient = glm::vec3(env.ambient);
}

void SceneRenderer::reportUnknownMesh(const Node& node, const std::string& mesh) {
    if (std::find(unknownMeshes.begin(), unknownMeshes.end(), mesh) != unknownMeshes.end()) return;
    unknownMeshes.push_back(mesh);
    logWarning(escapedText(node.name()) + ": unknown mesh " + quotedText(mesh) + ", not drawn");
}

void SceneRenderer::addMesh(const Node& node, const Node* shadowOwner, int meshKind, const glm::mat4& model,
                            glm::vec4 color, float emissive, bool castsShadow) {
    if (color.w <= 0.0f) return;
    const auto kind = static_cast<MeshKind>(meshKind);
    data.items.push_back({kind, model, color, emissive, castsShadow});
    if (!castsShadow || kind == MeshKind::Plane || kind == MeshKind::Quad || color.w < 0.5f) return;

    // World bounds of the unit mesh under the model matrix.
    const glm::vec3 centre(model[3]);
    const glm::vec3 half = unitHalfExtent(kind);
    const glm::mat3 axes(model);
    const glm::vec3 extent =
        glm::abs(axes[0]) * half.x + glm::abs(axes[1]) * half.y + glm::abs(axes[2]) * half.z;
    const Node* owner = shadowOwner ? shadowOwner : &node;
    // Depth-first order keeps a group's items together, so only the last group can be the same.
    if (!groups.empty() && groups.back().owner == owner) {
        groups.back().low = glm::min(groups.back().low, centre - extent);
        groups.back().high = glm::max(groups.back().high, centre + extent);
        return;
    }
    groups.push_back({owner, centre - extent, centre + extent});
}

void SceneRenderer::finishShadows() {
    for (const ShadowGroup& g : groups) {
        const float footprint = std::max(g.high.x - g.low.x, g.high.z - g.low.z);
        float radius = 0.7f * footprint; // reaches past the edge, where a contact shadow shows
        if (!(radius > 0.02f) || radius > kMaxBlobRadius) continue;
        const float bottom = g.low.y;
        // Things reaching up to the runner's path height stand on it or float above it (bobbing hourglasses)
        // and cast onto it; things wholly below it (in a dip) keep the shadow at their foot.
        const float ground = haveGround && g.high.y > groundY ? groundY : bottom;
        const float height = std::max(bottom - ground, 0.0f);
        BlobShadow blob;
        blob.position = {(g.low.x + g.high.x) * 0.5f, ground + kBlobLift, (g.low.z + g.high.z) * 0.5f};
        blob.radius = radius * (1.0f + 0.04f * height);
        blob.darkness = 0.45f * std::clamp(1.0f - height / 8.0f, 0.25f, 1.0f);
        data.shadows.push_back(blob);
    }
}

int SceneRenderer::picture(std::string_view path, Renderer& renderer) {
    if (path.empty()) return -1;
    if (pictureOwner != &renderer) {
        // Picture ids belong to one renderer.
        pictures.clear();
        pictureOwner = &renderer;
    }
    for (const auto& [known, id] : pictures)
        if (known == path) return id;
    std::string error;
    const int id = renderer.loadPicture((assets / std::filesystem::path(path)).string(), error);
    if (id < 0) logWarning("UI picture " + quotedText(path) + ": " + error);
    pictures.emplace_back(std::string(path), id);
    return id;
}

void SceneRenderer::addUi(Engine& engine, Renderer& renderer) {
    engine.ui().collect(commands);
    for (const UiDrawCommand& cmd : commands) {
        glm::vec4 color = cmd.color;
        if (cmd.pressed) color = glm::vec4(glm::vec3(color) * 0.82f, color.w);
        if (cmd.disabled) {
            const float grey = luminance(color);
            color = glm::vec4(glm::mix(glm::vec3(color), glm::vec3(grey), 0.6f), color.w * 0.6f);
        }
        if (cmd.kind == UiDrawKind::Image) {
            UiRectItem rect;
            rect.x = cmd.rect.x;
            rect.y = cmd.rect.y;
            rect.w = cmd.rect.width;
            rect.h = cmd.rect.height;
            rect.color = color;
            rect.cornerRadius = cmd.cornerRadius;
            rect.borderWidth = cmd.borderWidth;
            rect.borderColor = cmd.borderColor;
            rect.fill = cmd.fill;
            rect.picture = picture(cmd.picture, renderer);
            data.ui.emplace_back(rect);
            continue;
        }
        UiTextItem text;
        text.x = cmd.rect.x;
        text.y = cmd.rect.y;
        text.w = cmd.rect.width;
        text.h = cmd.rect.height;
        text.text = cmd.text;
        // The UI gives a line height, the renderer wants the em size.
        text.pixelSize = cmd.fontSize / std::max(renderer.font(cmd.bold).lineHeight(), 0.1f);
        text.color = color;
        text.align = cmd.align == UiTextAlign::Left ? -1 : cmd.align == UiTextAlign::Right ? 1 : 0;
        text.bold = cmd.bold;
        if (luminance(color) > 0.6f) {
            // Light text gets a faint dark rim so it still reads over a bright sky.
            text.outlineColor = {0.1f, 0.1f, 0.16f, 0.45f * color.w};
            text.outline = 0.05f;
        }
        data.ui.emplace_back(text);
    }
}

} // namespace hr

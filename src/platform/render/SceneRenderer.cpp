#include "platform/render/SceneRenderer.hpp"

#include "platform/core/Engine.hpp"
#include "platform/core/Log.hpp"
#include "platform/core/Node.hpp"
#include "platform/core/ProfileScope.hpp"
#include "platform/core/Scene.hpp"
#include "platform/motion/Animator.hpp"
#include "platform/motion/PathFollower.hpp"
#include "platform/render/Camera.hpp"
#include "platform/render/Environment.hpp"
#include "platform/render/MeshLibrary.hpp"
#include "platform/render/MeshRenderer.hpp"
#include "platform/render/ParticleEmitter.hpp"
#include "platform/render/Renderer.hpp"
#include "platform/render/SkinnedMeshRenderer.hpp"
#include "platform/render/TextLabel.hpp"

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>

namespace hr {

namespace {

constexpr float kMaxBlobRadius = 4.5f; // metres: anything wider is ground or scenery, not a moving thing
constexpr float kBlobLift = 0.02f;     // metres above the ground, clear of its depth
constexpr float kLabelPull = 0.6f;     // em sizes a world label is drawn nearer the eye than its node
// Metres a second the eye and a thing beyond the far plane could close in on each other, at most: a still
// thing that far is looked at again only when it could have come in sight. A faster eye (a cut to another
// view) wakes everything at once; a thing that moves is looked at again the frame it moves.
constexpr float kUnitReach = 1.25f; // radius round the origin that holds every unit mesh (the capsule's 1.22)

int meshKindOf(std::string_view name) {
    for (int i = 0; i < kMeshKindCount; ++i)
        if (name == MeshRenderer::kMeshNames[static_cast<std::size_t>(i)]) return i;
    return -1;
}

float luminance(glm::vec4 c) {
    return 0.2126f * c.x + 0.7152f * c.y + 0.0722f * c.z;
}

} // namespace

SceneRenderer::SceneRenderer(std::filesystem::path assetDir) : assets(std::move(assetDir)) {
    for (std::size_t k = 0; k < unitHalves.size(); ++k)
        unitHalves[k] = MeshLibrary::unitHalfExtent(static_cast<MeshKind>(k));
}

const FrameData& SceneRenderer::build(Engine& engine, Renderer& renderer) {
    const ProfileScope mark(engine.profiler(), "scene build");
    const auto begin = std::chrono::steady_clock::now();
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

    const Scene& scene = engine.scene();
    if (walkedScene != &scene || walkedVersion != scene.rootsVersion()) walk(scene);
    addEntries(scene);
    finishShadows();
    addUi(engine, renderer);
    buildMicros = std::chrono::duration<float, std::micro>(std::chrono::steady_clock::now() - begin).count();
    return data;
}

RenderStats SceneRenderer::render(Engine& engine, Renderer& renderer, GlContext& target) {
    build(engine, renderer);
    RenderStats stats = renderer.render(target, data, engine.profiler().ifOn());
    stats.buildMicroseconds = buildMicros;
    return stats;
}

SceneRenderer::TypeFacts SceneRenderer::factsOf(const Component& c) {
    // A walk meets thousands of components of a few dozen types: the casts are made once per type.
    const std::type_info& type = typeid(c);
    // Compared by address: a type met under two addresses (two copies of its type_info) is only listed
    // twice, with the same facts. A type found moves one place up, so the common ones are found first.
    for (std::size_t i = 0; i < types.size(); ++i)
        if (types[i].type == &type) {
            if (i == 0) return types[i];
            std::swap(types[i], types[i - 1]);
            return types[i - 1];
        }
    TypeFacts facts;
    facts.type = &type;
    if (dynamic_cast<const MeshRenderer*>(&c))
        facts.kind = Kind::Mesh;
    else if (dynamic_cast<const SkinnedMeshRenderer*>(&c))
        facts.kind = Kind::SkinnedMesh;
    else if (dynamic_cast<const TextLabel*>(&c))
        facts.kind = Kind::Label;
    else if (dynamic_cast<const ParticleEmitter*>(&c))
        facts.kind = Kind::Emitter;
    else if (dynamic_cast<const Environment*>(&c))
        facts.kind = Kind::Environment;
    else if (dynamic_cast<const PathFollower*>(&c))
        facts.kind = Kind::Runner;
    facts.ownsBlob = dynamic_cast<const Animator*>(&c) || dynamic_cast<const PathFollower*>(&c);
    types.push_back(facts);
    return facts;
}

// A rigged body or a path runner: all its parts share one blob shadow.
bool SceneRenderer::ownsOneBlob(const Node& node) {
    for (std::size_t i = 0; i < node.componentCount(); ++i)
        if (factsOf(*node.componentAt(i)).ownsBlob) return true;
    return false;
}

void SceneRenderer::walk(const Scene& scene) {
    meshWatches.clear();
    meshEntries.clear();
    std::fill(entryOfNodeSlot.begin(), entryOfNodeSlot.end(), kNoEntry);
    labelEntries.clear();
    emitterEntries.clear();
    environmentEntries.clear();
    runnerEntries.clear();
    for (const Node* root : scene.roots())
        visit(*root, nullptr);
    walkedScene = &scene;
    walkedVersion = scene.rootsVersion();
    ++walks;
}

void SceneRenderer::visit(const Node& node, const Node* shadowOwner) {
    // Inactive nodes are listed too: becoming active again is no structural change, so no walk would see it.
    if (node.isPrototype()) return;
    // Everything below a rigged body or a path runner shares one blob: a body of many parts casts one shadow.
    if (!shadowOwner && ownsOneBlob(node)) shadowOwner = &node;

    for (std::size_t i = 0; i < node.componentCount(); ++i) {
        const Component* c = node.componentAt(i);
        const Kind kind = factsOf(*c).kind;
        switch (kind) {
        case Kind::Mesh:
        case Kind::SkinnedMesh: {
            const ComponentRef ref = c->selfRef();
            MeshWatch watch;
            watch.slot = ref.slotIndex();
            watch.generation = ref.generation();
            watch.node = &node;
            meshWatches.push_back(watch);
            MeshEntry entry;
            entry.shadowOwner = shadowOwner;
            entry.skinned = kind == Kind::SkinnedMesh;
            // Listed under its node's slot, after the node's other meshes.
            const auto index = static_cast<std::uint32_t>(meshEntries.size());
            const std::uint32_t nodeSlot = node.ref().slotIndex();
            if (nodeSlot >= entryOfNodeSlot.size()) entryOfNodeSlot.resize(nodeSlot + 1, kNoEntry);
            std::uint32_t* link = &entryOfNodeSlot[nodeSlot];
            while (*link != kNoEntry)
                link = &meshEntries[*link].nextOnNode;
            *link = index;
            meshEntries.push_back(entry);
            break;
        }
        case Kind::Label:
            labelEntries.push_back(c->selfRef());
            break;
        case Kind::Emitter:
            emitterEntries.push_back(c->selfRef());
            break;
        case Kind::Environment:
            environmentEntries.push_back(c->selfRef());
            break;
        case Kind::Runner:
            runnerEntries.push_back(c->selfRef());
            break;
        case Kind::Other:
            break;
        }
    }
    for (const Node* child : node.children())
        visit(*child, shadowOwner);
}

namespace {

// The component behind a kept handle when it still takes part in the frame.
const Component* liveComponent(const ComponentRef& ref) {
    const Component* c = ref.get();
    if (!c || !c->enabledInHierarchy()) return nullptr;
    const Node& node = c->node();
    return node.activeInHierarchy() && !node.isPrototype() ? c : nullptr;
}

// Whether a mesh name is that of kind K, compared in line (a known length compares in a load or two; the
// library's compare is a call per mesh per frame).
template <std::size_t K> bool isKind(const std::string& name) {
    constexpr std::string_view known = MeshRenderer::kMeshNames[K];
    return name.size() == known.size() && std::memcmp(name.data(), known.data(), known.size()) == 0;
}

bool hasKind(const std::string& name, int kind) {
    static_assert(kMeshKindCount == 8, "one case per mesh kind");
    switch (kind) {
    case 0:
        return isKind<0>(name);
    case 1:
        return isKind<1>(name);
    case 2:
        return isKind<2>(name);
    case 3:
        return isKind<3>(name);
    case 4:
        return isKind<4>(name);
    case 5:
        return isKind<5>(name);
    case 6:
        return isKind<6>(name);
    case 7:
        return isKind<7>(name);
    default:
        return false;
    }
}

// The kind of a mesh name, checked against the one found last time before looking it up again.
int cachedMeshKind(std::int8_t& cached, const std::string& name) {
    if (!hasKind(name, cached)) cached = static_cast<std::int8_t>(meshKindOf(name));
    return cached;
}

} // namespace

bool SceneRenderer::markMoved(const Scene& scene) {
    return scene.movesSince(moveMark, [this](std::uint32_t nodeSlot) {
        if (nodeSlot >= entryOfNodeSlot.size()) return; // a node made since the walk: none of ours
        for (std::uint32_t e = entryOfNodeSlot[nodeSlot]; e != kNoEntry; e = meshEntries[e].nextOnNode)
            meshWatches[e].moved = true;
    });
}

void SceneRenderer::addEntries(const Scene& scene) {
    const glm::vec3 eye = data.camera.position;

    const float farPlane = data.camera.farPlane;
    // A cut to another view, time going back (a new run) or a new far plane ends every skip.
    if (farPlane != lastFarPlane) ++skipEpoch;
    lastFarPlane = farPlane;
    eyeTravel.moveTo(eye);
    const double travelled = eyeTravel.distance();
    // Without the move log of every frame since the last (it started again, or this is a new walk's first
    // frame, whose entries are all unknown) every node is read.
    const bool logged = markMoved(scene);
    const std::size_t count = meshWatches.size();
    for (std::size_t i = 0; i < count; ++i) {
        MeshWatch& watch = meshWatches[i];
        // Still: the node's world transform has not gone stale since this entry last read it.
        const bool still = logged && watch.known && !watch.moved;
        watch.moved = false;
        if (still && watch.skipEpoch == skipEpoch && travelled < watch.skipUntil) continue;
        const Component* c = scene.componentAt(watch.slot, watch.generation);
        if (!c) continue;
        MeshEntry& entry = meshEntries[i];
        if (!still) {
            // A live component is on the node it was made on, so the node is read without reading the
            // component first.
            const Node& node = *watch.node;
            const std::uint32_t version = node.worldVersion();
            if (!watch.known || version != entry.version) {
                entry.world = node.worldMatrix();
                entry.version = version;
                entry.reachKnown = false;
                entry.extentKind = -1;
            }
            watch.known = true;
            if (watch.skipEpoch == skipEpoch && version == watch.worldVersion && travelled < watch.skipUntil)
                continue;
        }
        // Enabled means its node is active in the live hierarchy (a component is switched off with its node
        // and never on in a template).
        if (!c->enabledInHierarchy()) continue;
        const glm::mat4& world = entry.world;
        if (!entry.skinned) {
            if (!entry.reachKnown) {
                const float scale2 = std::max({glm::dot(glm::vec3(world[0]), glm::vec3(world[0])),
                                               glm::dot(glm::vec3(world[1]), glm::vec3(world[1])),
                                               glm::dot(glm::vec3(world[2]), glm::vec3(world[2]))});
                entry.reach = kUnitReach * std::sqrt(scale2);
                entry.reachKnown = true;
            }
            // Beyond the far plane it neither shows nor reaches the shadow map near the eye. Compared
            // squared: a level has a thousand meshes within it, each looked at every frame.
            const glm::vec3 offset = glm::vec3(world[3]) - eye;
            const float limit = entry.reach + farPlane;
            const float distance2 = glm::dot(offset, offset);
            if (distance2 > limit * limit) {
                const double slack = std::sqrt(distance2) - limit;
                watch.skipUntil = travelled + slack;
                watch.worldVersion = entry.version;
                watch.skipEpoch = skipEpoch;
                continue;
            }
            watch.skipEpoch = skipEpoch - 1;
            const auto& mesh = static_cast<const MeshRenderer&>(*c);
            const int kind = cachedMeshKind(entry.kind, mesh.mesh);
            if (kind < 0) {
                reportUnknownMesh(*watch.node, mesh.mesh);
                continue;
            }
            const auto meshKind = static_cast<MeshKind>(kind);
            if (entry.extentKind != kind) {
                entry.extent = MeshLibrary::worldHalfExtent(glm::mat3(world),
                                                            unitHalves[static_cast<std::size_t>(kind)]);
                entry.extentKind = static_cast<std::int8_t>(kind);
            }
            const Material m = mesh.drawMaterial();
            addMesh(*watch.node, entry.shadowOwner, meshKind, world, entry.extent, m.color, m.emissive,
                    mesh.castsShadow);
        } else {
            const auto& skinned = static_cast<const SkinnedMeshRenderer&>(*c);
            const int kind = cachedMeshKind(entry.kind, skinned.mesh);
            if (kind < 0) {
                reportUnknownMesh(*watch.node, skinned.mesh);
                continue;
            }
            glm::vec3 scale(1.0f), offset(0.0f);
            skinned.deformation(scale, offset);
            const glm::mat4 model = glm::scale(glm::translate(world, offset), scale);
            const auto meshKind = static_cast<MeshKind>(kind);
            addMesh(
                *watch.node, entry.shadowOwner, meshKind, model,
                MeshLibrary::worldHalfExtent(glm::mat3(model), unitHalves[static_cast<std::size_t>(kind)]),
                skinned.color, 0.0f, true);
        }
    }
    // Every node this frame depends on has been read (and so made clean): a move from here on is logged.
    moveMark = scene.moveMark();
    for (const ComponentRef& ref : labelEntries)
        if (const Component* c = liveComponent(ref)) addLabel(c->node(), static_cast<const TextLabel&>(*c));
    for (const ComponentRef& ref : emitterEntries)
        if (const Component* c = liveComponent(ref)) {
            // Most emitters wait with an empty pool (a burst not fired yet): nothing to look through.
            const auto& emitter = static_cast<const ParticleEmitter&>(*c);
            if (emitter.liveCount() > 0) emitter.appendParticles(data.particles);
        }
    for (const ComponentRef& ref : environmentEntries)
        if (const Component* c = liveComponent(ref)) takeEnvironment(static_cast<const Environment&>(*c));
    for (const ComponentRef& ref : runnerEntries) {
        const Component* c = liveComponent(ref);
        if (!c) continue;
        // The runner's path height is the ground that floating things cast their blob onto.
        if (!haveGround || c->node().compareTag("Player")) {
            groundY = c->node().worldPosition().y;
            haveGround = true;
        }
    }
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

void SceneRenderer::addMesh(const Node& node, const Node* shadowOwner, MeshKind kind, const glm::mat4& model,
                            const glm::vec3& extent, glm::vec4 color, float emissive, bool castsShadow) {
    if (color.w <= 0.0f) return;
    data.items.push_back({kind, model, color, emissive, castsShadow});
    if (!castsShadow || kind == MeshKind::Plane || kind == MeshKind::Quad || color.w < 0.5f) return;

    const glm::vec3 centre(model[3]);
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

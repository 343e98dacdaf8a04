#pragma once

#include "platform/core/Ref.hpp"
#include "platform/render/CameraTravel.hpp"
#include "platform/render/RenderTypes.hpp"
#include "platform/ui/UiSystem.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

namespace hr {

class Engine;
class Environment;
class GlContext;
class Node;
class Renderer;
class Scene;
class TextLabel;

/// Turns the live scene into the Renderer's FrameData each frame: mesh renderers become draw items (with a
/// soft blob shadow under each thing that casts one), text labels world labels, particle emitters
/// particles, the main camera and the first Environment the view and the light, and the UI model the
/// screen overlay. Keeps every list and cache between frames, so a steady frame allocates nothing: the scene
/// is walked only when its structure changed (a root or a component came or went); other frames go through
/// the kept lists, where a removed component's handle tests false and a disabled one is passed over.
/// Main thread; the Renderer it is given must stay the same for its whole life (picture ids are cached).
class SceneRenderer {
public:
    /// UI pictures are loaded from `assetDir` (their paths are relative to it).
    explicit SceneRenderer(std::filesystem::path assetDir);

    /// Refills frame() from the engine's live scene. The renderer lends fonts (for text metrics) and
    /// loads pictures the first time they are seen. Text in the frame borrows the components' strings:
    /// draw it before the scene next changes.
    const FrameData& build(Engine& engine, Renderer& renderer);
    /// build() and then draws into target's render target (no present). Returns the renderer's counts.
    RenderStats render(Engine& engine, Renderer& renderer, GlContext& target);
    /// The frame filled by the last build().
    const FrameData& frame() const { return data; }
    /// Microseconds the last build() took (the CPU side of a frame before the renderer's own work).
    float lastBuildMicroseconds() const { return buildMicros; }
    /// How many times the scene has been walked to refill the kept lists.
    std::uint64_t sceneWalks() const { return walks; }

private:
    struct ShadowGroup {
        const Node* owner = nullptr; // the node the blob belongs to (a rigged body, or the node itself)
        glm::vec3 low{0.0f};         // world bounds of what it gathers
        glm::vec3 high{0.0f};
    };

    // What the last walk found, in depth-first order: one MeshWatch and one MeshEntry per mesh, at the same
    // index. Every mesh is looked at every frame, most only to see that it is still far and still: that
    // takes only its MeshWatch, kept small, and the scene's move log (a still node is not read at all).
    static constexpr std::uint32_t kNoEntry = 0xffffffffu;
    struct MeshWatch {
        // The component's handle. Not a pointer: a node removed since the walk (without a structural change
        // a walk would see) makes it test false.
        std::uint32_t slot = 0;
        std::uint32_t generation = 0;
        // The component's node: read only once the handle says the component is still there (it stays on
        // the node it was made on).
        const Node* node = nullptr;
        // Far beyond the far plane: passed over until the eye has travelled to skipUntil while the node
        // keeps worldVersion.
        double skipUntil = 0.0;
        std::uint32_t worldVersion = 0;
        std::uint32_t skipEpoch = 0;
        bool known = false; // the entry's world matrix and version are the node's as of the last frame
        bool moved = false; // the move log named the node since the last frame
    };
    struct MeshEntry {
        glm::mat4 world{1.0f};             // the node's world matrix at version
        const Node* shadowOwner = nullptr; // compared only, never followed
        std::uint32_t version = 0;
        // The unit mesh's reach and its world half extents (those for the mesh kind extentKind, -1: none)
        // under `world`.
        glm::vec3 extent{0.0f};
        float reach = 0.0f;
        std::uint32_t nextOnNode = kNoEntry; // the next entry of the same node
        std::int8_t extentKind = -1;
        std::int8_t kind = -1; // kind of the mesh name last seen
        bool reachKnown = false;
        bool skinned = false;
    };
    enum class Kind : std::uint8_t { Mesh, SkinnedMesh, Label, Emitter, Environment, Runner, Other };
    // What a component type is to the walk, found by dynamic_cast once per type.
    struct TypeFacts {
        const std::type_info* type = nullptr;
        Kind kind = Kind::Other;
        bool ownsBlob = false; // a rigged body or a path runner
    };

    void walk(const Scene& scene);
    void visit(const Node& node, const Node* shadowOwner);
    void addEntries(const Scene& scene);
    bool markMoved(const Scene& scene);
    TypeFacts factsOf(const Component& component);
    bool ownsOneBlob(const Node& node);
    void addMesh(const Node& node, const Node* shadowOwner, MeshKind kind, const glm::mat4& model,
                 const glm::vec3& extent, glm::vec4 color, float emissive, bool castsShadow);
    void finishShadows();
    void addLabel(const Node& node, const TextLabel& label);
    void takeEnvironment(const Environment& env);
    void reportUnknownMesh(const Node& node, const std::string& mesh);
    void addUi(Engine& engine, Renderer& renderer);
    int picture(std::string_view path, Renderer& renderer);

    std::filesystem::path assets;
    FrameData data;
    std::vector<UiDrawCommand> commands;
    std::vector<ShadowGroup> groups;
    std::vector<std::pair<std::string, int>> pictures; // asset path -> picture id (-1: failed, reported)
    std::vector<std::string> unknownMeshes;            // reported once each
    std::vector<MeshWatch> meshWatches;
    std::vector<MeshEntry> meshEntries;
    std::vector<std::uint32_t> entryOfNodeSlot; // node slot index -> its first mesh entry (kNoEntry: none)
    std::uint64_t moveMark = 0;                 // the scene's move log as the last frame left it
    std::vector<TypeFacts> types;               // every component type the walks have met
    std::array<glm::vec3, kMeshKindCount> unitHalves{}; // the unit meshes' half extents, by kind
    std::vector<ComponentRef> labelEntries;
    std::vector<ComponentRef> emitterEntries;
    std::vector<ComponentRef> environmentEntries;
    std::vector<ComponentRef> runnerEntries;
    const Scene* walkedScene = nullptr;
    std::uint64_t walkedVersion = 0;
    std::uint64_t walks = 0;
    float buildMicros = 0.0f;
    std::uint32_t skipEpoch = 1; // moves on with a new far plane: every skip taken before ends
    CameraTravel eyeTravel;
    float lastFarPlane = 0.0f;
    const Renderer* pictureOwner = nullptr;
    float fontCapHeight = 0.73f;
    float groundY = 0.0f;
    bool haveGround = false;
    bool environmentSeen = false;
};

} // namespace hr

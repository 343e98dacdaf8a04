#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "platform/render/Font.hpp"
#include "platform/render/GlContext.hpp"
#include "platform/render/MeshLibrary.hpp"
#include "platform/render/RenderTypes.hpp"

namespace hr {

class Profiler;

/// Draws a FrameData with GL ES 3: sky gradient, sun shadows, instanced lit meshes with fog, blob shadows,
/// particles, world labels, then the UI on top. Knows nothing of scenes or the game. Create it while the
/// GlContext it will draw with is current, and destroy it before that context.
class Renderer {
public:
    /// Where fonts come from; the first path that loads wins.
    struct Options {
        /// Regular face; empty = the usual DejaVu Sans locations.
        std::vector<std::string> fontPaths;
        /// Bold face; empty = the usual DejaVu Sans Bold locations; bold falls back to regular if none loads.
        std::vector<std::string> boldFontPaths;
        int shadowMapSize = 2048; ///< texels per side; 0 turns sun shadows off
        /// Leaves out meshes that cannot show (outside the view, wholly fogged, casting outside the shadow
        /// map) and draws round meshes that cover few pixels coarser. Off draws every item at full detail.
        /// The environment variable HR_RENDER_CULLING=0 turns it off too.
        bool culling = true;
    };

    /// Builds shaders, meshes and font atlases with default options; nullptr and error on failure.
    static std::unique_ptr<Renderer> create(std::string& error);
    /// Same with explicit options.
    static std::unique_ptr<Renderer> create(const Options& options, std::string& error);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    /// Draws one frame into target's render target (does not present). No allocation in a steady frame.
    /// `profiler`, when it is recording, gets a slice per pass.
    RenderStats render(GlContext& target, const FrameData& frame, Profiler* profiler = nullptr);

    /// Registers an RGBA8 picture (straight alpha, top row first) for UiRectItem::picture; -1 if rgba is too
    /// small or the size is out of range.
    int addPicture(std::span<const std::uint8_t> rgba, int width, int height);
    /// Loads a PNG as a picture; -1 and error on failure.
    int loadPicture(const std::string& path, std::string& error);
    /// Pixel size of a picture, {0, 0} for an unknown id.
    glm::ivec2 pictureSize(int picture) const;

    /// The font used for UiTextItem / Label3D with the given boldness, for measuring layout.
    const Font& font(bool bold = false) const { return bold && boldFace ? *boldFace : *regularFace; }
    /// Counters of the last render call.
    const RenderStats& lastStats() const { return stats; }
    /// Turns culling and coarser far meshes on or off from the next frame (see Options::culling).
    void setCulling(bool on) { cullingOn = on; }
    bool culling() const { return cullingOn; }

    /// World -> clip transform of a camera for a target of the given aspect (width / height).
    static glm::mat4 viewProjection(const CameraView& camera, float aspect);

private:
    struct Instance {
        glm::mat4 model;
        glm::vec4 color;
        glm::vec4 normal0; // normal matrix column 0, emissive in w
        glm::vec4 normal1;
        glm::vec4 normal2;
    };
    struct Sprite {
        glm::vec4 positionSize;
        glm::vec4 color;
        glm::vec4 extra; // x: additive
    };
    struct UiVertex {
        glm::vec3 position;
        glm::vec2 uv;
        glm::vec4 color;
        glm::vec4 shape;   // position relative to the rect centre, half size (pixels)
        glm::vec4 params;  // corner radius, fill edge, mode, softness
        glm::vec4 color2;  // border or outline colour
        glm::vec2 params2; // border width (pixels) or outline reach (distance units)
    };
    struct UiBatch {
        int firstQuad = 0;
        int quadCount = 0;
        std::uint32_t picture = 0;
    };
    struct Picture {
        std::uint32_t texture = 0;
        int width = 0;
        int height = 0;
    };
    struct Bucket {
        std::size_t first = 0; // index into instanceData (and, times the size, into the instance buffer)
        std::size_t count = 0;
    };
    // Which list of buckets a seen item is drawn from.
    enum ItemList : std::uint8_t { kNotSeen, kOpaque, kBackdrop, kTranslucent };
    // One drawable item of the frame before it is sorted into its buckets.
    struct Placement {
        Instance instance;
        std::uint16_t bucket = 0;
        std::uint8_t list = kNotSeen;
        bool casts = false;
    };
    // The camera and light of one frame, as every pass needs them.
    struct FrameView {
        glm::ivec2 size{0};
        float aspect = 1.0f;
        glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
        glm::vec3 eye{0.0f};
        glm::vec3 forward{0.0f, 0.0f, 1.0f};
        glm::vec3 right{1.0f, 0.0f, 0.0f};
        glm::vec3 up{0.0f, 1.0f, 0.0f};
        glm::mat4 viewProj{1.0f};
        glm::vec3 toLight{0.0f, 1.0f, 0.0f};
        glm::vec2 fog{0.0f}; // start, 1 / (end - start)
        glm::mat4 lightViewProj{1.0f};
        float texelWorld = 0.0f; // world size of a shadow map texel
        bool sunShadows = false;
        float fogEnd = 0.0f;
        float pixelsPerRadian = 0.0f; // target pixels per unit of size over distance, near the centre
    };
    static constexpr int kBucketCount = kMeshKindCount * MeshLibrary::kDetailLevels;
    using Buckets = std::array<Bucket, kBucketCount>;

    Renderer() = default;
    bool init(const Options& options, std::string& error);
    bool loadFonts(const Options& options, std::string& error);
    bool buildPrograms(std::string& error);
    void createInstanceStream();
    void createSpriteStream();
    void createUiStream();
    void createTextures();
    void createShadowMap(int requestedSize);
    int uniform(int program, int name) const;

    // The passes of render(), in the order it calls them.
    static FrameView frameView(const FrameData& frame, glm::ivec2 size);
    void collectItems(const FrameData& frame, const FrameView& view);
    void uploadInstances();
    bool computeShadowMatrix(const FrameData& frame, float aspect, glm::mat4& lightViewProj,
                             float& texelWorld) const;
    void resetFrameState();
    bool
    bindEdgeBuffer(glm::ivec2 size,
                   std::uint32_t spareDepth); // the frame is drawn here when the target cannot multisample
    void drawShadowMap(GlContext& target, const glm::mat4& lightViewProj);
    void clearToFog(glm::ivec2 size, const EnvironmentView& env);
    void drawSky(const FrameData& frame, const FrameView& view);
    // The lowest pixel row (from the bottom) where the sky can differ from the fog colour.
    static int skyLowestRow(const FrameView& view, float fovY);
    void drawOpaqueMeshes(const EnvironmentView& env, const FrameView& view);
    int fillSprites(const FrameData& frame, const FrameView& view); // returns how many are blob shadows
    void beginBlending();
    void drawBlobShadows(const FrameView& view, int count);
    void drawTranslucentMeshes();
    void drawParticles(const FrameView& view, int first, int count);
    int buildOverlay(const FrameData& frame, const FrameView& view); // returns the quad count
    void drawOverlay(const FrameView& view, int totalQuads);
    void drawWorldLabels(const glm::mat4& viewProj);
    void drawScreenUi(glm::ivec2 size);
    void smoothEdges(GlContext& target, glm::ivec2 size);
    void endFrameState();

    static bool anyInstances(const Buckets& buckets);
    Buckets& listBuckets(std::uint8_t list) {
        return list == kTranslucent ? translucent : list == kBackdrop ? backdrop : opaque;
    }
    void drawBuckets(Buckets& buckets, bool depthOnly);
    void useSpriteProgram(const FrameView& view, bool ground);
    void drawSpriteRange(int first, int count);
    void buildLabels(const FrameData& frame, glm::vec3 right, glm::vec3 up, bool onTop);
    void buildUi(const FrameData& frame);
    void pushRect(const UiRectItem& rect);
    void pushText(const UiTextItem& text);
    void pushGlyphQuad(glm::vec3 origin, glm::vec3 axisX, glm::vec3 axisY, const Font::Glyph& glyph,
                       glm::vec4 color, glm::vec4 outlineColor, float outlineReach, float mode);
    void ensureQuadIndices(int quads);
    void drawUiRange(int firstQuad, int quadCount);

    std::unique_ptr<Font> regularFace;
    std::unique_ptr<Font> boldFace;
    std::unique_ptr<MeshLibrary> meshes;

    std::array<std::uint32_t, 6> programs{}; // indexed by the program enum in Renderer.cpp
    std::vector<int> uniformTable;           // program * uniform count + uniform -> location

    std::uint32_t emptyVertexArray = 0;
    std::uint32_t instanceBuffer = 0;
    std::size_t instanceCapacity = 0; // bytes
    std::uint32_t spriteVertexArray = 0;
    std::uint32_t spriteCornerBuffer = 0;
    std::uint32_t spriteBuffer = 0;
    std::size_t spriteCapacity = 0;
    std::uint32_t uiVertexArray = 0;
    std::uint32_t uiVertexBuffer = 0;
    std::size_t uiVertexCapacity = 0;
    std::uint32_t uiIndexBuffer = 0;
    int uiIndexQuads = 0;

    std::uint32_t fontTextures[2] = {0, 0};
    std::uint32_t whiteTexture = 0;
    std::uint32_t shadowTexture = 0;
    std::uint32_t shadowFramebuffer = 0;
    int shadowSize = 0;
    std::uint32_t edgeFramebuffer = 0; // the frame before edge smoothing, when the target has no samples
    std::uint32_t edgeColor = 0;
    std::uint32_t edgeDepth = 0;
    std::uint32_t edgeSpareDepth = 0; // the target's own depth, borrowed (0: edgeDepth is used)
    glm::ivec2 edgeSize{0};
    bool smoothingEdges = false;
    bool warnedEdgeBuffer = false;

    std::vector<Picture> pictures;
    bool warnedBadPicture = false;

    // Reused every frame so a steady frame allocates nothing.
    // Indexed by mesh kind * detail levels + detail level.
    Buckets opaque;
    Buckets backdrop; // opaque ground and road, drawn after the rest
    Buckets translucent;
    Buckets casters;
    std::vector<Placement> placements;
    std::vector<Instance> instanceData; // every bucket's instances: casters, opaque, translucent
    std::vector<std::pair<float, std::uint32_t>> sortKeys;
    std::vector<Sprite> sprites;
    std::vector<UiVertex> uiVertices;
    std::vector<UiBatch> uiBatches;
    int labelQuads = 0;
    int labelTopQuads = 0;

    RenderStats stats;
    bool cullingOn = true;
    Profiler* profiling = nullptr; // the recording profiler of the frame render() is drawing, or nullptr
};

} // namespace hr

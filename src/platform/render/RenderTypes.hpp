#pragma once

#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

// Plain per-frame data handed from the scene side to the Renderer. Everything is refilled every frame:
// call FrameData::clear() and push again, vector capacity is kept so a steady frame allocates nothing.
// World conventions: Y up, right = +X, forward = +Z (left-handed); lengths in metres, colours are
// straight-alpha RGBA in 0..1 (sRGB as picked).

namespace hr {

/// The procedural unit meshes the renderer can draw; sizes are those of MeshLibrary.
enum class MeshKind : std::uint8_t { Box, Sphere, Cylinder, Capsule, Cone, Torus, Plane, Quad };
/// Number of MeshKind values, for tables indexed by kind.
inline constexpr int kMeshKindCount = 8;

/// One mesh instance. Items sharing a mesh kind are drawn in one instanced call; alpha < 1 draws blended.
struct DrawItem {
    MeshKind mesh = MeshKind::Box;
    glm::mat4 model{1.0f};   ///< unit mesh -> world
    glm::vec4 color{1.0f};   ///< base colour; alpha < 1 makes the item translucent
    float emissive = 0.0f;   ///< 0..n: adds color.rgb * emissive unlit (glowing things)
    bool castsShadow = true; ///< contributes to the sun shadow map
};

/// The eye. It looks along its own +Z, with +Y up and +X to the right of the screen.
struct CameraView {
    glm::vec3 position{0.0f, 2.0f, -6.0f};
    glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f}; ///< w, x, y, z: identity looks along +Z
    float fovYDegrees = 60.0f;                  ///< vertical field of view
    float nearPlane = 0.3f;                     ///< metres
    float farPlane = 400.0f;                    ///< metres
};

/// Sky, fog and lighting of the frame. The defaults are a bright afternoon.
struct EnvironmentView {
    /// Colour high in the sky (reached at the top of the screen or 20 degrees up, whichever is higher).
    glm::vec4 skyTop{0.36f, 0.62f, 0.93f, 1.0f};
    /// Colour just above the horizon.
    glm::vec4 skyHorizon{0.80f, 0.90f, 0.98f, 1.0f};
    /// Far geometry fades to this; it is also the sky at and below the horizon.
    glm::vec4 fogColor{0.84f, 0.91f, 0.98f, 1.0f};
    float fogStart = 60.0f; ///< metres from the eye where fog begins
    float fogEnd = 180.0f;  ///< metres from the eye where fog is total
    /// Direction the sunlight travels (from the sun down to the ground); need not be unit length.
    glm::vec3 lightDirection{-0.45f, -0.80f, 0.40f};
    /// Warm key light, colour times intensity: 1 is a full sun, lighting a face turned to it by about 65%.
    glm::vec3 lightColor{1.00f, 0.90f, 0.75f};
    /// Cool sky fill added to every face (faces turned down get 70% of it); about 0.45 balances a full sun.
    glm::vec3 ambient{0.45f, 0.50f, 0.60f};
    float shadowDistance = 45.0f; ///< metres ahead of the eye with sun shadows; 0 = none
    float shadowStrength = 0.6f;  ///< 0..1, how much of the sunlight a shadow removes
};

/// Soft dark disc lying on the ground (XZ plane) under a moving thing.
struct BlobShadow {
    glm::vec3 position{0.0f}; ///< centre on the ground surface
    float radius = 0.5f;      ///< metres
    float darkness = 0.45f;   ///< 0..1 opacity at the centre
};

/// Camera-facing soft round sprite.
struct Particle {
    glm::vec3 position{0.0f};
    float size = 0.2f;       ///< diameter in metres
    glm::vec4 color{1.0f};   ///< alpha scales the opacity (or the brightness when additive)
    bool additive = false;   ///< adds light (sparks, glows) instead of covering (dust, smoke)
    glm::vec4 outline{0.0f}; ///< a ring of this colour round it (alpha 0 = none): reads on any ground
};

/// Text placed in the world, facing the camera, centred on its position.
struct Label3D {
    glm::vec3 position{0.0f};
    std::string_view text;    ///< UTF-8; must stay valid until Renderer::render returns
    float worldHeight = 0.5f; ///< em size in metres
    glm::vec4 color{1.0f};
    glm::vec4 outlineColor{0.0f}; ///< drawn when alpha > 0 and outline > 0
    float outline = 0.0f;         ///< outline width as a fraction of the em size, at most 0.1
    bool bold = false;
    bool alwaysOnTop = false; ///< ignore the depth of the scene
};

/// Screen rectangle in target pixels, origin top-left.
struct UiRectItem {
    float x = 0.0f, y = 0.0f, w = 0.0f, h = 0.0f;
    glm::vec4 color{1.0f};     ///< fill colour; multiplies the picture when there is one
    float cornerRadius = 0.0f; ///< pixels
    float fill = 1.0f;         ///< fraction of the width drawn, from the left (progress bars)
    int picture = -1;          ///< id from Renderer::addPicture / loadPicture, -1 = none
    float borderWidth = 0.0f;  ///< pixels, drawn inside the edge
    glm::vec4 borderColor{0.0f};
    float softness = 0.0f; ///< pixels of edge blur (soft drop shadows)
};

/// Screen text laid out in a rectangle (pixels, origin top-left), vertically centred in it.
struct UiTextItem {
    float x = 0.0f, y = 0.0f, w = 0.0f, h = 0.0f;
    std::string_view text;   ///< UTF-8, '\n' breaks lines; must stay valid until render returns
    float pixelSize = 24.0f; ///< em size in pixels
    glm::vec4 color{1.0f};
    int align = 0; ///< -1 left, 0 centre, 1 right
    bool bold = false;
    glm::vec4 outlineColor{0.0f}; ///< drawn when alpha > 0 and outline > 0
    float outline = 0.0f;         ///< outline width as a fraction of pixelSize, at most 0.1
};

/// One UI element; the UI is drawn in vector order so rects and texts interleave as pushed.
using UiItem = std::variant<UiRectItem, UiTextItem>;

/// Everything the renderer draws in one frame.
struct FrameData {
    CameraView camera;
    EnvironmentView env;
    std::vector<DrawItem> items;
    std::vector<BlobShadow> shadows;
    std::vector<Particle> particles;
    std::vector<Label3D> labels;
    std::vector<UiItem> ui;

    /// Empties every list but keeps capacity (camera and environment stay as they are).
    void clear() {
        items.clear();
        shadows.clear();
        particles.clear();
        labels.clear();
        ui.clear();
    }
};

/// What the last frame cost.
struct RenderStats {
    int drawCalls = 0;
    int triangles = 0;
    /// Microseconds the scene side took to fill the frame (SceneRenderer::render sets it; 0 otherwise).
    float buildMicroseconds = 0.0f;
};

} // namespace hr

/*
 * Draws a FrameData with OpenGL ES 3: sun shadow map, sky, lit meshes, blob shadows, translucent
 * meshes, particles, then world labels and screen UI. Setup loads fonts, links the shader programs
 * and creates the GL buffers and textures, and a failure there makes creation return null with a
 * reason. A frame is first sorted into buckets, one per mesh and detail level, inside a single
 * instance array; that array is uploaded once and the mesh passes draw ranges of it. Sprites and
 * overlay quads share one stream each in the same way. When the target does not multisample, the
 * scene goes to an offscreen colour texture that a last pass smooths into the target. Passes lean
 * on GL state and counts left by earlier ones, so their order in render matters.
 */
#include "platform/render/Renderer.hpp"

#include "platform/core/ProfileScope.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

#include <GLES3/gl3.h>
#include <glm/ext/matrix_clip_space.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "platform/core/Log.hpp"
#include "platform/render/CullVolume.hpp"
#include "platform/render/ImageIo.hpp"

namespace hr {
namespace {

// The values index programs and the rows of both uniformTable and the source table in
// buildPrograms, so a new program needs its row at the same position there. The count has to stay
// last.
enum ProgramId { kScene, kDepth, kSky, kSprite, kUi, kEdges, kProgramCount };

// Column numbers of uniformTable. They must run in the same order as kUniformNames: a swapped pair
// still compiles but sends values to the wrong uniform.
enum UniformId {
    uViewProj,
    uShadowMatrix,
    uNormalOffset,
    uEye,
    uToLight,
    uLightColor,
    uAmbient,
    uFogColor,
    uFog,
    uShadowMap,
    uShadowStrength,
    uInvViewProj,
    uSkyTop,
    uSkyHorizon,
    uTopElevation,
    uRight,
    uUp,
    uGround,
    uFont0,
    uFont1,
    uPicture,
    uMatrix,
    uTexel,
    kUniformCount
};

// All names are looked up in all programs. A program that does not use a name gets location -1,
// which the glUniform calls silently ignore, so one table serves them all.
constexpr const char* kUniformNames[kUniformCount] = {
    "uViewProj",       "uShadowMatrix", "uNormalOffset", "uEye",        "uToLight",
    "uLightColor",     "uAmbient",      "uFogColor",     "uFog",        "uShadowMap",
    "uShadowStrength", "uInvViewProj",  "uSkyTop",       "uSkyHorizon", "uTopElevation",
    "uRight",          "uUp",           "uGround",       "uFont0",      "uFont1",
    "uPicture",        "uMatrix",       "uTexel"};

// Texture units.
constexpr int kUnitFont0 = 0;
constexpr int kUnitFont1 = 1;
// Used by both the UI program and the edge smoothing pass; each binds its own texture here right
// before drawing.
constexpr int kUnitPicture = 2;
// A unit of its own, because a depth texture with comparison switched on can only be read through
// a shadow sampler.
constexpr int kUnitShadow = 3;

// The mode travels to the UI fragment shader as a float in params.z and is told apart by the
// thresholds 0.5, 1.5 and 2.5, so the values have to keep this order and spacing.
constexpr float kModeRect = 0.0f;
constexpr float kModePicture = 1.0f;
constexpr float kModeText = 2.0f;
constexpr float kModeBoldText = 3.0f;
constexpr float kMaxOutline = 0.1f; // em; the distance field reaches a little further

// These lists only count when the options name no paths for that face; they are not added to the
// caller's own list.
const char* const kRegularFonts[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/TTF/DejaVuSans.ttf",
};
const char* const kBoldFonts[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
    "/usr/share/fonts/dejavu/DejaVuSans-Bold.ttf",
    "/usr/share/fonts/TTF/DejaVuSans-Bold.ttf",
};

// Locations 2 to 9 are read per instance, as eight vec4 in a row: four model columns, the colour,
// then three normal matrix columns, with the emissive strength in the spare w of the first.
// drawBuckets computes its offsets from this order. The shadow lookup point is pushed out along
// the normal by uNormalOffset, so a lit surface does not shadow itself.
const char* const kSceneVertex = R"(#version 300 es
layout(location = 0) in vec3 aPosition;
layout(location = 1) in vec3 aNormal;
layout(location = 2) in vec4 aModel0;
layout(location = 3) in vec4 aModel1;
layout(location = 4) in vec4 aModel2;
layout(location = 5) in vec4 aModel3;
layout(location = 6) in vec4 aColor;
layout(location = 7) in vec4 aNormal0;
layout(location = 8) in vec4 aNormal1;
layout(location = 9) in vec4 aNormal2;
uniform mat4 uViewProj;
uniform mat4 uShadowMatrix;
uniform float uNormalOffset;
out vec3 vWorld;
out vec3 vNormal;
out vec4 vColor;
out float vEmissive;
out vec3 vShadow;
void main() {
    vec4 world = mat4(aModel0, aModel1, aModel2, aModel3) * vec4(aPosition, 1.0);
    vec3 normal = normalize(mat3(aNormal0.xyz, aNormal1.xyz, aNormal2.xyz) * aNormal);
    vWorld = world.xyz;
    vNormal = normal;
    vColor = aColor;
    vEmissive = aNormal0.w;
    vShadow = (uShadowMatrix * vec4(world.xyz + normal * uNormalOffset, 1.0)).xyz;
    gl_Position = uViewProj * world;
}
)";

// Light wraps a little past the edge of the lit side: a face at right angles to the sun (ndl 0)
// still gets 0.2 / 1.2, about 17%. With strength 0.6 a full shadow leaves 40% of the sunlight.
// Over the outer fifth of the shadow map shadows fade out, so its border does not show. The normal
// is flipped on back faces for the two-sided meshes. The output is premultiplied, as beginBlending
// expects.
const char* const kSceneFragment = R"(#version 300 es
precision highp float;
precision highp sampler2DShadow;
in vec3 vWorld;
in vec3 vNormal;
in vec4 vColor;
in float vEmissive;
in vec3 vShadow;
uniform vec3 uEye;
uniform vec3 uToLight;
uniform vec3 uLightColor;
uniform vec3 uAmbient;
uniform vec3 uFogColor;
uniform vec2 uFog;           // start, 1 / (end - start)
uniform float uShadowStrength; // 0 = off
uniform sampler2DShadow uShadowMap;
out vec4 outColor;

float sunVisibility() {
    vec2 edge = abs(vShadow.xy * 2.0 - 1.0);
    float fade = smoothstep(0.8, 1.0, max(edge.x, edge.y));
    // One filtered compare: the sampler weighs the four nearest texels' results, softening the edge over a
    // texel. On a software rasteriser each further tap costs about a tenth of a frame.
    float lit = textureLod(uShadowMap, vShadow, 0.0);
    return vShadow.z >= 1.0 ? 1.0 : mix(lit, 1.0, fade);
}

void main() {
    vec3 n = normalize(vNormal);
    if (!gl_FrontFacing) n = -n;
    vec3 toEye = uEye - vWorld;
    float dist = length(toEye);
    vec3 v = toEye / max(dist, 1e-4);
    float ndl = dot(n, uToLight);
    float wrap = clamp((ndl + 0.2) / 1.2, 0.0, 1.0);
    float shadow = uShadowStrength > 0.0 ? sunVisibility() : 1.0;
    float sun = wrap * (1.0 - uShadowStrength * (1.0 - shadow));
    vec3 base = vColor.rgb;
    vec3 sky = uAmbient * (0.85 + 0.15 * n.y);
    // A full sun (colour 1) lights a face turned to it to about 65%; the sky fill adds the rest.
    vec3 color = base * (sky + uLightColor * (sun * 0.65));
    // Powers by squaring: pow() is a logarithm and an exponential per fragment on a software rasteriser.
    float h = max(dot(n, normalize(uToLight + v)), 0.0);
    float h4 = (h * h) * (h * h);
    float h16 = (h4 * h4) * (h4 * h4);
    float highlight = h16 * h16 * h16;
    color += uLightColor * (highlight * 0.10 * sun);
    float r = 1.0 - max(dot(n, v), 0.0);
    float rim = (r * r) * (r * r);
    color += uAmbient * (rim * 0.12);
    color += base * vEmissive;
    float fog = smoothstep(0.0, 1.0, (dist - uFog.x) * uFog.y);
    color = mix(color, uFogColor, fog);
    outColor = vec4(color * vColor.a, vColor.a);
}
)";

// Takes the positions from the same attribute locations as the scene shader, so the shadow pass
// can use the same vertex arrays and instance offsets. Here uViewProj holds the light's matrix.
const char* const kDepthVertex = R"(#version 300 es
layout(location = 0) in vec3 aPosition;
layout(location = 2) in vec4 aModel0;
layout(location = 3) in vec4 aModel1;
layout(location = 4) in vec4 aModel2;
layout(location = 5) in vec4 aModel3;
uniform mat4 uViewProj;
void main() {
    gl_Position = uViewProj * (mat4(aModel0, aModel1, aModel2, aModel3) * vec4(aPosition, 1.0));
}
)";

// The shadow framebuffer has no colour attachment: depth is written by the rasteriser and there is
// nothing left to compute.
const char* const kDepthFragment = R"(#version 300 es
precision mediump float;
void main() {}
)";

// Makes one triangle covering the screen from the vertex number alone: vertices 0, 1 and 2 land on
// (-1,-1), (3,-1) and (-1,3). No vertex buffer is needed, so it is drawn with emptyVertexArray
// bound. The ray keeps its w for the fragment shader to divide by.
const char* const kSkyVertex = R"(#version 300 es
uniform mat4 uInvViewProj;
out vec4 vRay;
void main() {
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2)) * 2.0 - 1.0;
    vRay = uInvViewProj * vec4(p, 1.0, 1.0);
    gl_Position = vec4(p, 1.0, 1.0);
}
)";

// Below an elevation of -0.01 radians the result is the plain fog colour. skyLowestRow and
// lostInFog both build on that limit, so moving the haze band means changing their margins too.
const char* const kSkyFragment = R"(#version 300 es
precision highp float;
in vec4 vRay;
uniform vec3 uSkyTop;
uniform vec3 uSkyHorizon;
uniform vec3 uFogColor;
uniform float uTopElevation;  // radians where the gradient reaches uSkyTop
out vec4 outColor;
void main() {
    vec3 dir = normalize(vRay.xyz / vRay.w);
    float elevation = asin(clamp(dir.y, -1.0, 1.0));
    float t = clamp(elevation / uTopElevation, 0.0, 1.0);
    vec3 color = mix(uSkyHorizon, uSkyTop, pow(t, 0.8));
    // A thin haze band where the fogged ground meets the sky hides the seam.
    color = mix(color, uFogColor, 1.0 - smoothstep(-0.01, 0.06, elevation));
    // Half a step of noise keeps the long gradient from banding: interleaved gradient noise, two fract()s
    // where a sine-based hash costs about as much as the gradient itself.
    float noise = fract(52.9829189 * fract(dot(gl_FragCoord.xy, vec2(0.06711056, 0.00583715))));
    outColor = vec4(color + (noise - 0.5) / 255.0, 1.0);
}
)";

// The corners run from -0.5 to 0.5, so the fourth component of aPositionSize is a diameter for
// billboards, while ground discs double it and treat it as a radius. aExtra.x packs two flags: 3
// means additive (3 mod 2 = 1) and ringed (3 >= 2). Fog is computed at the corners and
// interpolated, which is enough for small sprites.
const char* const kSpriteVertex = R"(#version 300 es
layout(location = 0) in vec2 aCorner;
layout(location = 1) in vec4 aPositionSize;
layout(location = 2) in vec4 aColor;
layout(location = 3) in vec4 aExtra;
uniform mat4 uViewProj;
uniform vec3 uRight;
uniform vec3 uUp;
uniform vec3 uEye;
uniform vec2 uFog;
uniform highp int uGround;
out vec2 vCorner;
out vec4 vColor;
out float vAdditive;
out float vRinged;
out vec3 vRing;
out float vFog;
void main() {
    vec3 world;
    if (uGround == 1) // a disc lying on the ground, lifted a hair above it
        world = aPositionSize.xyz + vec3(aCorner.x, 0.01, aCorner.y) * vec3(2.0 * aPositionSize.w, 1.0,
                                                                              2.0 * aPositionSize.w);
    else
        world = aPositionSize.xyz + (uRight * aCorner.x + uUp * aCorner.y) * aPositionSize.w;
    vCorner = aCorner;
    vColor = aColor;
    vAdditive = mod(aExtra.x, 2.0);
    vRinged = aExtra.x >= 2.0 ? 1.0 : 0.0;
    vRing = aExtra.yzw;
    vFog = smoothstep(0.0, 1.0, (length(world - uEye) - uFog.x) * uFog.y);
    gl_Position = uViewProj * vec4(world, 1.0);
}
)";

// r is 0 at the centre and 1 at the rim of the disc. An additive sprite writes alpha 0, so the
// shared premultiplied blend keeps all of what is behind and just adds light. The ringed branch
// returns before that flag is looked at, so a sprite with a ring covers even when marked additive.
// Fog thins a sprite out instead of tinting it.
const char* const kSpriteFragment = R"(#version 300 es
precision highp float;
in vec2 vCorner;
in vec4 vColor;
in float vAdditive;
in float vRinged;
in vec3 vRing;
in float vFog;
uniform highp int uGround;
out vec4 outColor;
void main() {
    float r = length(vCorner) * 2.0;
    float a;
    if (vRinged > 0.5) { // a bright core in a dark ring, crisp enough to read on light and dark ground
        a = vColor.a * (1.0 - smoothstep(0.84, 1.0, r)) * (1.0 - vFog);
        if (a <= 0.002) discard;
        vec3 rgb = mix(vColor.rgb, vRing, smoothstep(0.5, 0.7, r));
        outColor = vec4(rgb * a, a);
        return;
    }
    if (uGround == 1) {
        float falloff = 1.0 - smoothstep(0.15, 1.0, r);
        a = vColor.a * falloff * falloff;
    } else {
        a = vColor.a * (1.0 - smoothstep(0.35, 1.0, r)) * (0.75 + 0.25 * (1.0 - r));
    }
    a *= 1.0 - vFog;
    if (a <= 0.002) discard;
    outColor = vec4(vColor.rgb * a, vAdditive > 0.5 ? 0.0 : a);
}
)";

// The locations match the uiAttributes table in createUiStream. The flat outputs carry values that
// are equal on all four corners of a quad; only the position inside the rect, the UV and the
// colour are interpolated. uMatrix is the camera matrix for world labels and a pixel projection
// for the UI.
const char* const kUiVertex = R"(#version 300 es
layout(location = 0) in vec3 aPosition;
layout(location = 1) in vec2 aUv;
layout(location = 2) in vec4 aColor;
layout(location = 3) in vec4 aShape;
layout(location = 4) in vec4 aParams;
layout(location = 5) in vec4 aColor2;
layout(location = 6) in vec2 aParams2;
uniform mat4 uMatrix;
out vec2 vUv;
out vec4 vColor;
out vec4 vShape;
flat out vec4 vParams;
flat out vec4 vColor2;
flat out vec2 vParams2;
void main() {
    vUv = aUv;
    vColor = aColor;
    vShape = aShape;
    vParams = aParams;
    vColor2 = aColor2;
    vParams2 = aParams2;
    gl_Position = uMatrix * vec4(aPosition, 1.0);
}
)";

// Rects use a signed distance to the rounded outline, negative inside. With half size 50x20 and
// radius 8, the point (50, 0) gives q = (8, -12) and a distance of 8 - 8 = 0, exactly on the edge.
// Text treats 0.5 in the font's distance field as the glyph outline, and its ring lowers that
// threshold by the outline reach. Picture texels are already premultiplied, so they are multiplied
// by the tint and its alpha but not by their own alpha again.
const char* const kUiFragment = R"(#version 300 es
precision highp float;
in vec2 vUv;
in vec4 vColor;
in vec4 vShape;       // position from the rect centre, half size (pixels)
flat in vec4 vParams;  // corner radius, fill edge, mode, softness
flat in vec4 vColor2;  // border or outline colour
flat in vec2 vParams2; // border width, outline reach
uniform sampler2D uFont0;
uniform sampler2D uFont1;
uniform sampler2D uPicture;
out vec4 outColor;
void main() {
    // Sampled up front so derivatives stay defined whatever the branch below.
    float d0 = texture(uFont0, vUv).r;
    float d1 = texture(uFont1, vUv).r;
    vec4 picture = texture(uPicture, vUv);
    float w0 = fwidth(d0);
    float w1 = fwidth(d1);
    float mode = vParams.z;
    if (mode > 1.5) {
        bool bold = mode > 2.5;
        float d = bold ? d1 : d0;
        float aa = max(bold ? w1 : w0, 1e-4) * 0.7;
        float inside = smoothstep(0.5 - aa, 0.5 + aa, d);
        vec4 color = vec4(vColor.rgb * vColor.a, vColor.a) * inside;
        if (vParams2.y > 0.0) {
            float edge = 0.5 - vParams2.y;
            float outer = smoothstep(edge - aa, edge + aa, d);
            color += vec4(vColor2.rgb * vColor2.a, vColor2.a) * outer * (1.0 - color.a);
        }
        outColor = color;
        return;
    }
    vec2 p = vShape.xy;
    vec2 halfSize = vShape.zw;
    float radius = min(vParams.x, min(halfSize.x, halfSize.y));
    vec2 q = abs(p) - halfSize + radius;
    float dist = length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - radius;
    float soft = max(vParams.w, 1.0);
    float cover = 1.0 - smoothstep(-0.5 * soft, 0.5 * soft, dist);
    cover *= clamp(vParams.y - p.x + 0.5, 0.0, 1.0);
    vec4 color = vec4(vColor.rgb * vColor.a, vColor.a);
    if (mode > 0.5) color = vec4(picture.rgb * vColor.rgb * vColor.a, picture.a * vColor.a);
    if (vParams2.x > 0.0) {
        float inBorder = clamp(dist + vParams2.x + 0.5, 0.0, 1.0);
        color = mix(color, vec4(vColor2.rgb * vColor2.a, vColor2.a), inBorder);
    }
    outColor = color * cover;
}
)";

// Edge smoothing for targets that cannot multisample: one full-screen triangle reading the finished frame.
// Where luma changes sharply it blends along the edge's direction, a short and a long reach, and keeps the
// short one when the long one strays outside the neighbourhood's range (a thin feature, not an edge).
const char* const kEdgesVertex = R"(#version 300 es
out vec2 vUv;
void main() {
    vUv = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    gl_Position = vec4(vUv * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Pixels with little contrast are passed through: at a brightest luma of 1 the spread must reach
// 0.12, and in dark areas at least 0.04. The blend direction is at right angles to the luma
// gradient, limited to 8 texels, and damp keeps its division away from zero. The taps fall between
// texels, so the source needs linear filtering.
const char* const kEdgesFragment = R"(#version 300 es
precision highp float;
uniform sampler2D uPicture;
uniform vec2 uTexel; // 1 / size
in vec2 vUv;
out vec4 outColor;
float luma(vec2 uv) { return dot(texture(uPicture, uv).rgb, vec3(0.299, 0.587, 0.114)); }
void main() {
    vec3 middle = texture(uPicture, vUv).rgb;
    float m = dot(middle, vec3(0.299, 0.587, 0.114));
    float nw = luma(vUv + vec2(-1.0, -1.0) * uTexel);
    float ne = luma(vUv + vec2(1.0, -1.0) * uTexel);
    float sw = luma(vUv + vec2(-1.0, 1.0) * uTexel);
    float se = luma(vUv + vec2(1.0, 1.0) * uTexel);
    float low = min(m, min(min(nw, ne), min(sw, se)));
    float high = max(m, max(max(nw, ne), max(sw, se)));
    if (high - low < max(0.04, high * 0.12)) {
        outColor = vec4(middle, 1.0);
        return;
    }
    vec2 along = vec2(-((nw + ne) - (sw + se)), (nw + sw) - (ne + se));
    float damp = max((nw + ne + sw + se) * 0.03125, 1.0 / 128.0);
    along = clamp(along / (min(abs(along.x), abs(along.y)) + damp), -8.0, 8.0) * uTexel;
    vec3 near = 0.5 * (texture(uPicture, vUv - along / 6.0).rgb + texture(uPicture, vUv + along / 6.0).rgb);
    vec3 far = 0.5 * near + 0.25 * (texture(uPicture, vUv - along * 0.5).rgb +
                                    texture(uPicture, vUv + along * 0.5).rgb);
    float farLuma = dot(far, vec3(0.299, 0.587, 0.114));
    outColor = vec4(farLuma < low || farLuma > high ? near : far, 1.0);
}
)";

// Returns 0 and fills error when compilation fails; otherwise the caller owns the shader and has
// to delete it.
GLuint compileShader(GLenum type, const char* source, const char* name, std::string& error) {
    GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok == GL_TRUE) return shader;
    char log[1024] = {};
    // The log is cut to fit the buffer and stays null-terminated, so a long driver message is
    // shortened rather than lost.
    glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    error = std::string("the ") + name + (type == GL_VERTEX_SHADER ? " vertex" : " fragment") +
            " shader does not compile: " + log;
    glDeleteShader(shader);
    return 0;
}

// Returns a linked program owned by the caller, or 0 with error filled in. No shader object
// outlives the call on any path.
GLuint linkProgram(const char* vertex, const char* fragment, const char* name, std::string& error) {
    const GLuint vs = compileShader(GL_VERTEX_SHADER, vertex, name, error);
    if (vs == 0) return 0;
    const GLuint fs = compileShader(GL_FRAGMENT_SHADER, fragment, name, error);
    if (fs == 0) {
        glDeleteShader(vs);
        return 0;
    }
    GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    // Shaders attached to a program are only marked for deletion here; GL frees them together with
    // the program, so no handles need to be kept.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok == GL_TRUE) return program;
    char log[1024] = {};
    glGetProgramInfoLog(program, sizeof log, nullptr, log);
    error = std::string("the ") + name + " shaders do not link: " + log;
    glDeleteProgram(program);
    return 0;
}

// GL takes offsets into a bound buffer through a pointer parameter, hence the cast.
const void* byteOffset(std::size_t bytes) {
    return reinterpret_cast<const void*>(bytes);
}

// Makes buffer hold at least bytes (growing it, or orphaning the old storage) and fills it from data.
void streamBuffer(GLenum target, GLuint buffer, std::size_t& capacity, const void* data, std::size_t bytes) {
    glBindBuffer(target, buffer);
    // Growing to at least double keeps a slowly growing frame from enlarging the buffer each time:
    // from 1000 bytes, a need of 1100 gives 2000, while a need of 5000 gives 5000.
    if (bytes > capacity) capacity = std::max(bytes, capacity * 2);
    // Passing null hands the buffer fresh storage, so the driver need not wait for earlier draws
    // that still read the old contents. The full capacity is requested even when fewer bytes
    // follow.
    glBufferData(target, static_cast<GLsizeiptr>(capacity), nullptr, GL_STREAM_DRAW);
    if (bytes > 0) glBufferSubData(target, 0, static_cast<GLsizeiptr>(bytes), data);
}

// Uploads the smaller levels of a texture, each the 2x2 average of the one above (edges clamped). Done here
// rather than with glGenerateMipmap, which on a software rasteriser costs tens of milliseconds a texture
// at start-up for the same box filter.
void uploadMipChain(int channels, int width, int height, const std::uint8_t* pixels, GLenum internalFormat,
                    GLenum format) {
    // Expects the base level tightly packed. It is copied because each level is averaged from the
    // previous one and the two vectors trade places as the loop goes down.
    std::vector<std::uint8_t> above(pixels, pixels + static_cast<std::size_t>(width) * height * channels);
    std::vector<std::uint8_t> below;
    // Runs down to 1x1, since GL treats a mipmapped texture with levels missing as incomplete. A
    // 5x2 texture gets levels of 2x1 and 1x1.
    for (int level = 1; width > 1 || height > 1; ++level) {
        const int w = std::max(width / 2, 1);
        const int h = std::max(height / 2, 1);
        below.resize(static_cast<std::size_t>(w) * h * channels);
        for (int y = 0; y < h; ++y) {
            // The clamp matters once a side has shrunk to 1: both source rows are then row 0 and
            // the average runs along the other side only. With an odd size above 1 the last row or
            // column is left out: 5 columns give 2, made from columns 0 to 3.
            const std::size_t row0 = static_cast<std::size_t>(std::min(2 * y, height - 1)) * width;
            const std::size_t row1 = static_cast<std::size_t>(std::min(2 * y + 1, height - 1)) * width;
            for (int x = 0; x < w; ++x) {
                const std::size_t col0 = static_cast<std::size_t>(std::min(2 * x, width - 1));
                const std::size_t col1 = static_cast<std::size_t>(std::min(2 * x + 1, width - 1));
                for (int c = 0; c < channels; ++c) {
                    const auto at = [&](std::size_t row, std::size_t col) {
                        return static_cast<unsigned>(above[(row + col) * channels + c]);
                    };
                    const unsigned sum = at(row0, col0) + at(row0, col1) + at(row1, col0) + at(row1, col1);
                    // Adding 2 rounds to nearest instead of down: a sum of 6 gives 2, a sum of 5
                    // gives 1. Without it each level would come out slightly darker than the one
                    // above.
                    below[(static_cast<std::size_t>(y) * w + x) * channels + c] =
                        static_cast<std::uint8_t>((sum + 2) / 4);
                }
            }
        }
        glTexImage2D(GL_TEXTURE_2D, level, static_cast<GLint>(internalFormat), w, h, 0, format,
                     GL_UNSIGNED_BYTE, below.data());
        // The level just uploaded becomes the source of the next one, and the old source's memory
        // is reused for the output.
        above.swap(below);
        width = w;
        height = h;
    }
}

// Null pixels reserve storage without filling it, as bindEdgeBuffer needs. The texture is left
// bound on the active unit and belongs to the caller.
GLuint makeTexture(GLenum internalFormat, GLenum format, int width, int height, const void* pixels,
                   bool mipmaps) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Rows are packed without padding. With the default alignment of 4, a one-channel row 5 texels
    // wide would be read as 8 bytes and the picture would come out skewed.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), width, height, 0, format,
                 GL_UNSIGNED_BYTE, pixels);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, mipmaps ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
    // Only one- and four-channel textures go through the hand-made mip chain; 0 marks a format it
    // does not handle, which falls back to glGenerateMipmap.
    const int channels = format == GL_RED ? 1 : format == GL_RGBA ? 4 : 0;
    if (mipmaps && pixels != nullptr && channels > 0)
        uploadMipChain(channels, width, height, static_cast<const std::uint8_t*>(pixels), internalFormat,
                       format);
    else if (mipmaps)
        glGenerateMipmap(GL_TEXTURE_2D);
    return texture;
}

// A sprite's x: 1 when it adds light, + 2 when it has a ring; yzw: the ring's colour.
glm::vec4 spriteExtra(bool additive, const glm::vec4& outline) {
    const float flags = (additive ? 1.0f : 0.0f) + (outline.w > 0.0f ? 2.0f : 0.0f);
    // The ring's alpha works only as a switch: 0.1 and 1.0 give the same ring, because just its
    // rgb fits beside the flags.
    return {flags, glm::clamp(glm::vec3(outline), 0.0f, 1.0f)};
}

// Flat meshes are drawn without back face culling, or they would vanish when seen from behind.
bool isTwoSided(MeshKind kind) {
    return kind == MeshKind::Plane || kind == MeshKind::Quad;
}

// Normalizes a direction that may come from scene data. A zero, NaN or infinite vector fails the
// length test and yields the fallback, so no NaN reaches the shaders.
glm::vec3 safeDirection(glm::vec3 direction, glm::vec3 fallback) {
    const float length = glm::length(direction);
    return length > 1e-6f && std::isfinite(length) ? direction / length : fallback;
}

} // namespace

std::unique_ptr<Renderer> Renderer::create(std::string& error) {
    return create(Options{}, error);
}

// Needs a current GL context. When init fails halfway, the partly built renderer is destroyed
// here, and its destructor frees whatever was already created.
std::unique_ptr<Renderer> Renderer::create(const Options& options, std::string& error) {
    std::unique_ptr<Renderer> renderer(new Renderer());
    if (!renderer->init(options, error)) return nullptr;
    return renderer;
}

// Maps world space to clip space for a left-handed camera looking along +Z. The lens values are
// clamped, so a broken camera setting still gives a usable matrix.
glm::mat4 Renderer::viewProjection(const CameraView& camera, float aspect) {
    const glm::quat rotation = glm::normalize(camera.rotation);
    // The conjugate of a unit quaternion is its inverse, which is why the rotation is normalized
    // first.
    const glm::mat4 view =
        glm::mat4_cast(glm::conjugate(rotation)) * glm::translate(glm::mat4(1.0f), -camera.position);
    // computeShadowMatrix, frameView and drawSky repeat this clamp on the field of view; with
    // different limits the shadows, detail levels and sky would no longer match the picture.
    const float fov = glm::radians(std::clamp(camera.fovYDegrees, 1.0f, 170.0f));
    const float nearPlane = std::max(camera.nearPlane, 1e-3f);
    // Keeps the depth range from collapsing: a near plane of 0.3 with a far plane of 0 gives a far
    // plane of 0.6.
    const float farPlane = std::max(camera.farPlane, nearPlane * 2.0f);
    return glm::perspectiveLH_NO(fov, std::max(aspect, 1e-3f), nearPlane, farPlane) * view;
}

// One row per program, one column per uniform: uMatrix (21) of kUi (4) is entry 4 * 23 + 21 = 113.
int Renderer::uniform(int program, int name) const {
    return uniformTable[program * kUniformCount + name];
}

// Fonts load before any GL object is made, since createTextures uploads their atlases. False means
// error holds the reason and the renderer must not be used.
bool Renderer::init(const Options& options, std::string& error) {
    if (!loadFonts(options, error) || !buildPrograms(error)) return false;
    createInstanceStream();
    glGenVertexArrays(1, &emptyVertexArray);
    createSpriteStream();
    createUiStream();
    createTextures();
    createShadowMap(options.shadowMapSize);
    cullingOn = options.culling;
    // For comparing pictures with and without culling from the command line (shot).
    if (const char* culling = std::getenv("HR_RENDER_CULLING"); culling && std::string_view(culling) == "0")
        cullingOn = false;

    // The setup calls are not checked one by one; GL remembers an error until it is asked, so this
    // single query covers them all. An error already pending from before the call would also show
    // up here.
    const GLenum glError = glGetError();
    if (glError != GL_NO_ERROR) {
        error = "renderer: GL error " + std::to_string(glError) + " while setting up";
        return false;
    }
    return true;
}

// The regular face is required and its absence fails setup. The bold one is optional: without it a
// warning is logged and bold text is drawn with the regular face.
bool Renderer::loadFonts(const Options& options, std::string& error) {
    std::vector<std::string> regularPaths = options.fontPaths;
    if (regularPaths.empty()) regularPaths.assign(std::begin(kRegularFonts), std::end(kRegularFonts));
    std::vector<std::string> boldPaths = options.boldFontPaths;
    if (boldPaths.empty()) boldPaths.assign(std::begin(kBoldFonts), std::end(kBoldFonts));
    // Both faces share one cache folder: a folder that cannot take them is reported once, not per face.
    const std::filesystem::path cacheDir = Font::defaultCacheDir();
    std::string cacheProblem;
    regularFace = Font::loadFirst(regularPaths, cacheDir, error, &cacheProblem);
    if (!regularFace) {
        error = "renderer: " + error;
        return false;
    }
    // Kept apart from the caller's error, because a missing bold face does not make the setup
    // fail.
    std::string boldError;
    std::string boldCacheProblem;
    boldFace = Font::loadFirst(boldPaths, cacheDir, boldError, &boldCacheProblem);
    if (!boldFace) logWarning("renderer: bold text uses the regular face: " + boldError);
    if (cacheProblem.empty()) cacheProblem = boldCacheProblem;
    if (!cacheProblem.empty()) logInfo(cacheProblem);
    return true;
}

// Links the programs, fills uniformTable with their locations and assigns the sampler units.
bool Renderer::buildPrograms(std::string& error) {
    // The rows follow ProgramId, and the third column is the name used in error messages.
    const char* sources[kProgramCount][3] = {
        {kSceneVertex, kSceneFragment, "scene"}, {kDepthVertex, kDepthFragment, "shadow"},
        {kSkyVertex, kSkyFragment, "sky"},       {kSpriteVertex, kSpriteFragment, "sprite"},
        {kUiVertex, kUiFragment, "ui"},          {kEdgesVertex, kEdgesFragment, "edge smoothing"}};
    uniformTable.assign(static_cast<std::size_t>(kProgramCount) * kUniformCount, -1);
    for (int p = 0; p < kProgramCount; ++p) {
        programs[p] = linkProgram(sources[p][0], sources[p][1], sources[p][2], error);
        if (programs[p] == 0) {
            error = "renderer: " + error;
            return false;
        }
        for (int u = 0; u < kUniformCount; ++u)
            uniformTable[p * kUniformCount + u] = glGetUniformLocation(programs[p], kUniformNames[u]);
    }
    // Sampler units are stored in the program object, so setting them once lasts for the
    // renderer's life. glUniform acts on the program in use, hence the glUseProgram before each
    // group.
    glUseProgram(programs[kScene]);
    glUniform1i(uniform(kScene, uShadowMap), kUnitShadow);
    glUseProgram(programs[kUi]);
    glUniform1i(uniform(kUi, uFont0), kUnitFont0);
    glUniform1i(uniform(kUi, uFont1), kUnitFont1);
    glUniform1i(uniform(kUi, uPicture), kUnitPicture);
    glUseProgram(programs[kEdges]);
    glUniform1i(uniform(kEdges, uPicture), kUnitPicture);
    glUseProgram(0);
    return true;
}

// Adds the per-instance attributes to the vertex array of each mesh and detail level, all of them
// reading from the one shared instance buffer.
void Renderer::createInstanceStream() {
    meshes = std::make_unique<MeshLibrary>();
    glGenBuffers(1, &instanceBuffer);
    // Bucket numbers combine mesh kind and detail level: the division gives the kind and the
    // remainder the level. collectItems builds them the same way; with three levels, bucket 7
    // would be kind 2 at level 1.
    for (int b = 0; b < kBucketCount; ++b) {
        glBindVertexArray(
            meshes
                ->mesh(static_cast<MeshKind>(b / MeshLibrary::kDetailLevels), b % MeshLibrary::kDetailLevels)
                .vertexArray);
        glBindBuffer(GL_ARRAY_BUFFER, instanceBuffer);
        for (GLuint attribute = 2; attribute <= 9; ++attribute) {
            glEnableVertexAttribArray(attribute);
            // Offset 0 only sets the format here; drawBuckets points the attributes at the
            // bucket's own range before each draw.
            glVertexAttribPointer(attribute, 4, GL_FLOAT, GL_FALSE, sizeof(Instance), byteOffset(0));
            // A divisor of 1 moves the attribute on once per instance instead of once per vertex.
            glVertexAttribDivisor(attribute, 1);
        }
    }
}

// Sets up a small fixed quad that is drawn once per sprite, plus the streamed buffer with one
// Sprite per instance.
void Renderer::createSpriteStream() {
    // In triangle strip order, so four vertices make the two triangles. Half-unit corners make a
    // billboard's size its full width.
    const float corners[] = {-0.5f, -0.5f, 0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f};
    glGenVertexArrays(1, &spriteVertexArray);
    glGenBuffers(1, &spriteCornerBuffer);
    glGenBuffers(1, &spriteBuffer);
    glBindVertexArray(spriteVertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, spriteCornerBuffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, byteOffset(0));
    glBindBuffer(GL_ARRAY_BUFFER, spriteBuffer);
    for (GLuint attribute = 1; attribute <= 3; ++attribute) {
        glEnableVertexAttribArray(attribute);
        glVertexAttribPointer(attribute, 4, GL_FLOAT, GL_FALSE, sizeof(Sprite),
                              byteOffset(sizeof(glm::vec4) * (attribute - 1)));
        glVertexAttribDivisor(attribute, 1);
    }
}

// Sets up the vertex stream that world labels and screen UI share, four vertices to a quad.
void Renderer::createUiStream() {
    glGenVertexArrays(1, &uiVertexArray);
    glGenBuffers(1, &uiVertexBuffer);
    glGenBuffers(1, &uiIndexBuffer);
    glBindVertexArray(uiVertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, uiVertexBuffer);
    // Pairs each shader location with its component count and field offset, so moving a UiVertex
    // field needs no change here, while a new location in kUiVertex needs a new row.
    const struct {
        GLuint index;
        GLint size;
        std::size_t offset;
    } uiAttributes[] = {{0, 3, offsetof(UiVertex, position)}, {1, 2, offsetof(UiVertex, uv)},
                        {2, 4, offsetof(UiVertex, color)},    {3, 4, offsetof(UiVertex, shape)},
                        {4, 4, offsetof(UiVertex, params)},   {5, 4, offsetof(UiVertex, color2)},
                        {6, 2, offsetof(UiVertex, params2)}};
    for (const auto& attribute : uiAttributes) {
        glEnableVertexAttribArray(attribute.index);
        glVertexAttribPointer(attribute.index, attribute.size, GL_FLOAT, GL_FALSE, sizeof(UiVertex),
                              byteOffset(attribute.offset));
    }
    // The element buffer binding is stored in the bound vertex array, so this must happen while
    // uiVertexArray is bound.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, uiIndexBuffer);
    // Room for 1024 quads (6144 indices) to begin with; drawOverlay asks for more when a frame
    // needs it.
    ensureQuadIndices(1024);
    glBindVertexArray(0);
}

void Renderer::createTextures() {
    // Without a bold face the second slot gets the regular atlas again, so the uFont1 sampler has
    // a real texture in either case.
    const Font* faces[2] = {regularFace.get(), boldFace ? boldFace.get() : regularFace.get()};
    for (int i = 0; i < 2; ++i)
        fontTextures[i] = makeTexture(GL_R8, GL_RED, faces[i]->atlasWidth(), faces[i]->atlasHeight(),
                                      faces[i]->atlas().data(), true);
    // On the GPU now: layout needs only the metrics.
    regularFace->releaseAtlas();
    if (boldFace) boldFace->releaseAtlas();
    // One white texel for the picture unit. The UI shader samples all its textures before it looks
    // at the mode, so something complete must be bound there even for plain rects and text.
    const std::uint8_t white[4] = {255, 255, 255, 255};
    whiteTexture = makeTexture(GL_RGBA8, GL_RGBA, 1, 1, white, false);
}

// Creates the depth texture and framebuffer of the sun shadows. A size of 0 or less turns shadows
// off, and so does an incomplete framebuffer: shadowSize is then 0, which computeShadowMatrix
// reads as no shadows.
void Renderer::createShadowMap(int requestedSize) {
    GLint maxTexture = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
    // Negative requests become 0 and large ones stop at what the driver supports: 4096 on a device
    // limited to 2048 gives 2048.
    shadowSize = std::min(std::max(requestedSize, 0), static_cast<int>(maxTexture));
    if (shadowSize > 0) {
        glGenTextures(1, &shadowTexture);
        glBindTexture(GL_TEXTURE_2D, shadowTexture);
        // 16 bits span the light's box in steps of a few millimetres, plenty for a sun shadow, at half the
        // memory of 24 (a 2048 map is 8 MB instead of 16).
        glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT16, shadowSize, shadowSize, 0, GL_DEPTH_COMPONENT,
                     GL_UNSIGNED_SHORT, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // With comparison on, a lookup returns how much of the point is lit instead of a depth,
        // and linear filtering blends the comparison results of neighbouring texels rather than
        // their depths.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
        glGenFramebuffers(1, &shadowFramebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, shadowFramebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, shadowTexture, 0);
        // A framebuffer with depth only: colour writes and reads are switched off, as there is no
        // colour attachment to use.
        const GLenum none = GL_NONE;
        glDrawBuffers(1, &none);
        glReadBuffer(GL_NONE);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            logWarning("renderer: no sun shadows, the shadow framebuffer is incomplete");
            // The depth texture already made is kept, so the shadow sampler still has a valid one
            // to bind.
            shadowSize = 0;
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    // A sampler2DShadow must always see a depth texture, even when shadows are off.
    if (shadowTexture == 0) {
        glGenTextures(1, &shadowTexture);
        glBindTexture(GL_TEXTURE_2D, shadowTexture);
        // All bits set means the farthest depth, so a comparison against this texel comes out lit.
        const std::uint32_t farDepth = 0xFFFFFFFFu;
        glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, 1, 1, 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT,
                     &farDepth);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
}

// Handles that were never created are 0 and are skipped, which lets this run after an init that
// stopped early. The GL context has to be current.
Renderer::~Renderer() {
    for (GLuint program : programs)
        if (program != 0) glDeleteProgram(program);
    const GLuint buffers[] = {instanceBuffer, spriteCornerBuffer, spriteBuffer, uiVertexBuffer,
                              uiIndexBuffer};
    for (GLuint buffer : buffers)
        if (buffer != 0) glDeleteBuffers(1, &buffer);
    const GLuint arrays[] = {emptyVertexArray, spriteVertexArray, uiVertexArray};
    for (GLuint array : arrays)
        if (array != 0) glDeleteVertexArrays(1, &array);
    const GLuint textures[] = {fontTextures[0], fontTextures[1], whiteTexture, shadowTexture};
    for (GLuint texture : textures)
        if (texture != 0) glDeleteTextures(1, &texture);
    for (const Picture& picture : pictures)
        glDeleteTextures(1, &picture.texture);
    if (shadowFramebuffer != 0) glDeleteFramebuffers(1, &shadowFramebuffer);
    if (edgeFramebuffer != 0) glDeleteFramebuffers(1, &edgeFramebuffer);
    if (edgeColor != 0) glDeleteTextures(1, &edgeColor);
    if (edgeDepth != 0) glDeleteRenderbuffers(1, &edgeDepth);
}

// Takes straight-alpha RGBA rows without padding and returns the picture's id, its index in
// pictures, or -1 when the size or the data does not fit. No error text is set; loadPicture writes
// its own.
int Renderer::addPicture(std::span<const std::uint8_t> rgba, int width, int height) {
    GLint maxTexture = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
    // Four bytes a pixel are required: a 100x50 picture needs at least 20000. Extra bytes at the
    // end are ignored.
    if (width <= 0 || height <= 0 || width > maxTexture || height > maxTexture ||
        rgba.size() < static_cast<std::size_t>(width) * height * 4)
        return -1;
    // Premultiplied so filtering does not bleed the colour of transparent texels into edges.
    std::vector<std::uint8_t> premultiplied(rgba.begin(),
                                            rgba.begin() + static_cast<std::ptrdiff_t>(width) * height * 4);
    for (std::size_t i = 0; i < premultiplied.size(); i += 4) {
        // Adding 127 before dividing by 255 rounds to nearest: a channel of 200 at alpha 128
        // becomes 25727 / 255 = 100. Alpha itself stays as it is.
        const unsigned alpha = premultiplied[i + 3];
        for (std::size_t c = 0; c < 3; ++c)
            premultiplied[i + c] = static_cast<std::uint8_t>((premultiplied[i + c] * alpha + 127) / 255);
    }
    Picture picture;
    picture.texture = makeTexture(GL_RGBA8, GL_RGBA, width, height, premultiplied.data(), true);
    picture.width = width;
    picture.height = height;
    glBindTexture(GL_TEXTURE_2D, 0);
    pictures.push_back(picture);
    return static_cast<int>(pictures.size()) - 1;
}

// Returns -1 with error set, either by readImage or, when addPicture refuses the size, by the
// message built here.
int Renderer::loadPicture(const std::string& path, std::string& error) {
    Image image;
    if (!readImage(path, image, error)) return -1;
    const int id = addPicture(image.rgba, image.width, image.height);
    if (id < 0)
        error = path + ": picture size " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                " is not supported";
    return id;
}

// An unknown id gives a size of 0x0 instead of an error.
glm::ivec2 Renderer::pictureSize(int picture) const {
    if (picture < 0 || picture >= static_cast<int>(pictures.size())) return {0, 0};
    return {pictures[static_cast<std::size_t>(picture)].width,
            pictures[static_cast<std::size_t>(picture)].height};
}

namespace {

// Only curved meshes have an outline that coarser levels simplify; the others stay at level 0.
bool isRound(MeshKind kind) {
    return kind != MeshKind::Box && kind != MeshKind::Plane && kind != MeshKind::Quad;
}

// Screen radius (pixels) below which a round mesh is drawn at each coarser level: there the coarser outline
// stays within half a pixel of the round one, so edges look the same.
constexpr float kDetailPixels[MeshLibrary::kDetailLevels - 1] = {12.0f, 5.0f};

// Past the fog's end a surface is the fog colour; seen below the horizon, where the sky is that colour too
// (its haze band starts a hundredth of a radian down), it cannot be told from what is behind it.
bool lostInFog(glm::vec3 centre, glm::vec3 extent, glm::vec3 eye, float fogEnd) {
    // The point of the box closest to the eye. With the eye inside the box it is the eye itself,
    // the distance is 0 and the item is kept.
    const glm::vec3 nearest = glm::clamp(eye, centre - extent, centre + extent);
    const float nearDistance = glm::length(nearest - eye);
    // The small margin keeps rounding from dropping things right at the fog's end: with fogEnd 180
    // the box must begin beyond 180.19 m. Written as a negation so that a NaN distance keeps the
    // item.
    if (!(nearDistance > fogEnd * 1.001f + 0.01f)) return false;
    const float farDistance = glm::length(glm::abs(centre - eye) + extent);
    // Compares the sine of the box's elevation without a division. Taking the top of the box and
    // its farthest distance gives the highest angle any part can have: at 200 m the top has to be
    // more than 2.4 m below the eye.
    return centre.y + extent.y - eye.y < -0.012f * farDistance;
}

} // namespace

void Renderer::collectItems(const FrameData& frame, const FrameView& view) {
    const ProfileScope mark(profiling, "collect items");
    for (Buckets* list : {&casters, &opaque, &backdrop, &translucent})
        for (Bucket& bucket : *list)
            bucket.count = 0;
    placements.clear();
    sortKeys.clear();
    const CullVolume eyeVolume(view.viewProj);
    const CullVolume lightVolume(view.lightViewProj);
    const bool fogCulls = view.fogEnd > 0.0f;
    for (const DrawItem& item : frame.items) {
        const auto kind = static_cast<std::size_t>(item.mesh);
        // An unknown mesh kind would index past the bucket arrays, so it is dropped here along
        // with items whose alpha is zero, negative or NaN.
        if (kind >= kMeshKindCount || !(item.color.w > 0.0f)) continue;
        const glm::mat3 linear(item.model);
        // The volume scale of the transform. A value near zero has no usable inverse for the
        // normal matrix; the limit drops, for example, uniform scales below 0.0001.
        const float determinant = glm::determinant(linear);
        if (!(std::abs(determinant) > 1e-12f) || !std::isfinite(determinant)) continue; // flat or broken
        const glm::vec3 centre(item.model[3]);
        const glm::vec3 half = MeshLibrary::unitHalfExtent(item.mesh);
        const glm::vec3 extent = MeshLibrary::worldHalfExtent(linear, half);
        bool seen = true;
        bool casts = item.castsShadow && view.sunShadows;
        int detail = 0;
        if (cullingOn) {
            seen = eyeVolume.touches(centre, extent) &&
                   !(fogCulls && lostInFog(centre, extent, view.eye, view.fogEnd));
            casts = casts && lightVolume.touches(centre, extent);
            // Visibility and shadow casting are judged apart: an item outside the view is still
            // kept when its shadow can fall into it, and then lands in the caster list only.
            if (!seen && !casts) continue;
            if (isRound(item.mesh)) {
                // The column lengths are the scales along the mesh's own axes, so this is the
                // longest scaled half axis and the detail level is chosen for the widest outline.
                const float radius =
                    std::max({glm::length(linear[0]) * half.x, glm::length(linear[1]) * half.y,
                              glm::length(linear[2]) * half.z});
                const float distance = glm::length(centre - view.eye);
                // Size on screen: a radius of 0.5 m at 40 m with 900 pixels per radian covers
                // 11.25 pixels, below 12 but not below 5, so level 1 is used. The lower limit on
                // distance avoids dividing by zero when the eye is at the centre.
                const float pixels = radius * view.pixelsPerRadian / std::max(distance, 1e-3f);
                while (detail < MeshLibrary::kDetailLevels - 1 && pixels < kDetailPixels[detail])
                    ++detail;
            }
        }
        const std::size_t bucket = kind * MeshLibrary::kDetailLevels + static_cast<std::size_t>(detail);
        // The inverse transpose keeps normals at right angles to the surface when an item is
        // scaled unevenly; the model matrix itself would tilt them.
        const glm::mat3 normalMatrix = glm::transpose(glm::inverse(linear));
        Instance instance;
        instance.model = item.model;
        instance.color = glm::clamp(item.color, glm::vec4(0.0f), glm::vec4(1.0f));
        // The w of the first normal column would go unused, so it carries the emissive strength to
        // the shader.
        instance.normal0 = glm::vec4(normalMatrix[0], std::max(item.emissive, 0.0f));
        instance.normal1 = glm::vec4(normalMatrix[1], 0.0f);
        instance.normal2 = glm::vec4(normalMatrix[2], 0.0f);
        std::uint8_t list = kNotSeen;
        // Depth along the view direction rather than distance from the eye, in line with how the
        // depth buffer orders things.
        float key = glm::dot(centre - view.eye, view.forward);
        // The limit just under 1 keeps items whose alpha is off by rounding out of the blended
        // list.
        if (seen && instance.color.w < 0.999f) {
            list = kTranslucent;
        } else if (seen) {
            // Ground and road: wide flat slabs below the eye that everything else stands on. Drawn after
            // the rest, highest first, so that where the rasteriser tests depth before shading (one
            // sample a pixel) the parts hidden under things are never shaded.
            const float top = centre.y + extent.y;
            // Flat means the half height is under a quarter of the shorter side: half extents of 5
            // x 0.5 x 50 qualify, since 0.5 * 4 = 2 is below 5.
            const bool flat = extent.y * 4.0f < std::min(extent.x, extent.z);
            list = flat && top < view.eye.y ? kBackdrop : kOpaque;
            // Keys are sorted ascending, so a top at 2 m (key -2) comes before one at 0 m. Mixing
            // these with depth keys does no harm, as backdrop items have buckets of their own and
            // the order of shadow casters does not affect the map.
            if (list == kBackdrop) key = -top;
        }
        if (list != kNotSeen) ++listBuckets(list)[bucket].count;
        // A visible caster is counted in two lists and so gets two copies in instanceData.
        if (casts) ++casters[bucket].count;
        // A NaN key would break the ordering std::sort relies on, so any key that is not finite
        // becomes 0.
        sortKeys.emplace_back(std::isfinite(key) ? key : 0.0f, static_cast<std::uint32_t>(placements.size()));
        placements.push_back({instance, static_cast<std::uint16_t>(bucket), list, casts});
    }
    // One array for every bucket, in upload order, so its capacity serves whatever mix the frame has.
    std::size_t next = 0;
    for (Buckets* list : {&casters, &opaque, &backdrop, &translucent})
        for (Bucket& bucket : *list) {
            // Turns counts into start positions: counts of 3, 0 and 2 give starts of 0, 3 and 3.
            // The count is then reset to serve as the write position, and reaches its old value
            // again once the items are placed.
            bucket.first = next;
            next += bucket.count;
            bucket.count = 0;
        }
    instanceData.resize(next);
    // Opaque items go in nearest first, so what they hide fails the depth test; translucent ones in the
    // opposite order, to blend back to front.
    std::sort(sortKeys.begin(), sortKeys.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    // Goes through the keys in ascending order and appends each instance to its bucket, so the
    // sorted order carries over into every bucket.
    for (const auto& key : sortKeys) {
        const Placement& p = placements[key.second];
        if (p.list == kOpaque || p.list == kBackdrop) {
            Bucket& bucket = listBuckets(p.list)[p.bucket];
            instanceData[bucket.first + bucket.count++] = p.instance;
        }
        if (p.casts) {
            Bucket& bucket = casters[p.bucket];
            instanceData[bucket.first + bucket.count++] = p.instance;
        }
    }
    // The same keys read backwards, for the translucent items only. The back to front order holds
    // within a bucket; drawBuckets then goes from bucket to bucket.
    for (auto key = sortKeys.rbegin(); key != sortKeys.rend(); ++key) {
        const Placement& p = placements[key->second];
        if (p.list != kTranslucent) continue;
        Bucket& bucket = translucent[p.bucket];
        instanceData[bucket.first + bucket.count++] = p.instance;
    }
}

// Sends the frame's instances to the GPU in one go; the shadow, opaque and translucent passes all
// draw from this upload. collectItems must have run first.
void Renderer::uploadInstances() {
    const ProfileScope mark(profiling, "upload");
    const std::size_t total = instanceData.size() * sizeof(Instance);
    glBindBuffer(GL_ARRAY_BUFFER, instanceBuffer);
    if (total > instanceCapacity) instanceCapacity = std::max(total, instanceCapacity * 2);
    // Until some frame has had an item there is no size to allocate, and no bucket that would
    // draw.
    if (instanceCapacity == 0) return;
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(instanceCapacity), nullptr, GL_STREAM_DRAW);
    if (total > 0) glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(total), instanceData.data());
}

// Issues one instanced draw for each bucket that is not empty. The caller has already chosen the
// program, its uniforms and the depth state.
void Renderer::drawBuckets(Buckets& buckets, bool depthOnly) {
    for (int b = 0; b < kBucketCount; ++b) {
        const Bucket& bucket = buckets[b];
        if (bucket.count == 0) continue;
        const auto kind = static_cast<MeshKind>(b / MeshLibrary::kDetailLevels);
        const MeshLibrary::GpuMesh& mesh = meshes->mesh(kind, b % MeshLibrary::kDetailLevels);
        glBindVertexArray(mesh.vertexArray);
        // glVertexAttribPointer records the buffer bound at the time of the call, and that binding
        // is not part of the vertex array, so it must be set here.
        glBindBuffer(GL_ARRAY_BUFFER, instanceBuffer);
        // OpenGL ES 3.0 cannot start an instanced draw at a given instance, so the attributes are
        // moved to the bucket's first one instead. Within an instance they follow at 16-byte
        // steps: the colour, attribute 6, lies 64 bytes in.
        for (GLuint attribute = 2; attribute <= 9; ++attribute)
            glVertexAttribPointer(
                attribute, 4, GL_FLOAT, GL_FALSE, sizeof(Instance),
                byteOffset(bucket.first * sizeof(Instance) + sizeof(glm::vec4) * (attribute - 2)));
        // The depth pass leaves face culling as drawShadowMap set it, which is off.
        if (!depthOnly) {
            if (isTwoSided(kind))
                glDisable(GL_CULL_FACE);
            else
                glEnable(GL_CULL_FACE);
        }
        const auto count = static_cast<GLsizei>(bucket.count);
        glDrawElementsInstanced(GL_TRIANGLES, mesh.indexCount, GL_UNSIGNED_SHORT, nullptr, count);
        ++stats.drawCalls;
        stats.triangles += mesh.indexCount / 3 * count;
    }
}

// Fits an orthographic light box around the part of the view that gets sun shadows and reports the
// world size of a map texel. Returns false and leaves both outputs untouched when shadows are off,
// have no strength or no distance.
bool Renderer::computeShadowMatrix(const FrameData& frame, float aspect, glm::mat4& lightViewProj,
                                   float& texelWorld) const {
    const EnvironmentView& env = frame.env;
    const CameraView& camera = frame.camera;
    // Shadows past the far plane would never be seen, so the map is not stretched over them.
    const float distance = std::min(env.shadowDistance, camera.farPlane);
    if (shadowSize <= 0 || !(distance > 0.0f) || !(env.shadowStrength > 0.0f)) return false;
    // Smallest sphere around the view frustum cut at the shadow distance: its size only depends on the
    // lens, so the map's texel size never changes and edges do not crawl.
    const float nearPlane = std::max(camera.nearPlane, 1e-3f);
    // Same lens as viewProjection. spread below is the squared tangent of the angle from the view
    // axis to a corner of the picture.
    const float tanHalf = std::tan(glm::radians(std::clamp(camera.fovYDegrees, 1.0f, 170.0f)) * 0.5f);
    const float spread = tanHalf * tanHalf * (1.0f + aspect * aspect);
    // The point on the view axis equally far from the near and far corners, but no farther than
    // the shadow distance. At 60 degrees, aspect 1, near 0.3 and distance 45 it lies at about 37.8
    // m with a radius of about 37.5 m. At 16:9 it would be 54 m, so it stops at 45 and the radius
    // is about 53 m, half the diagonal of the far end.
    const float centreDistance = std::min((distance + nearPlane) * (1.0f + spread) * 0.5f, distance);
    const float radius =
        std::sqrt((distance - centreDistance) * (distance - centreDistance) + distance * distance * spread);
    const glm::quat rotation = glm::normalize(camera.rotation);
    const glm::vec3 centre = camera.position + rotation * glm::vec3(0.0f, 0.0f, centreDistance);

    const glm::vec3 light = safeDirection(env.lightDirection, {0.0f, -1.0f, 0.0f});
    // lookAtLH needs an up vector that is not parallel to the view direction, so a sun almost
    // straight overhead or below uses +Z instead.
    const glm::vec3 up =
        std::abs(light.y) > 0.99f ? glm::vec3(0.0f, 0.0f, 1.0f) : glm::vec3(0.0f, 1.0f, 0.0f);
    // Looks from the world origin, so the matrix only rotates and does not depend on the camera.
    // That makes the texel grid below stay fixed in the world.
    const glm::mat4 lightView = glm::lookAtLH(glm::vec3(0.0f), light, up);
    glm::vec3 centreLight = glm::vec3(lightView * glm::vec4(centre, 1.0f));
    // The map spans two radii: a radius of 37.5 m on 2048 texels gives about 3.7 cm a texel.
    texelWorld = 2.0f * radius / static_cast<float>(shadowSize);
    // Moves the box in whole texels only. Otherwise shadow edges would flicker as the camera
    // moves, because each edge would fall differently on the grid from frame to frame.
    centreLight.x = std::floor(centreLight.x / texelWorld) * texelWorld;
    centreLight.y = std::floor(centreLight.y / texelWorld) * texelWorld;
    // Reach well back towards the sun so tall things outside the sphere still cast into it.
    const glm::mat4 projection =
        glm::orthoLH_NO(centreLight.x - radius, centreLight.x + radius, centreLight.y - radius,
                        centreLight.y + radius, centreLight.z - radius * 3.0f, centreLight.z + radius);
    lightViewProj = projection * lightView;
    return true;
}

// Grows the shared index buffer to at least the given number of quads. Its contents depend only on
// the quad number, so it is rewritten only when it grows.
void Renderer::ensureQuadIndices(int quads) {
    if (quads <= uiIndexQuads) return;
    const int capacity = std::max(quads, uiIndexQuads * 2);
    std::vector<std::uint32_t> indices(static_cast<std::size_t>(capacity) * 6);
    for (int q = 0; q < capacity; ++q) {
        const auto base = static_cast<std::uint32_t>(q * 4);
        // Two triangles over corners numbered around the quad; the second quad gets 4, 5, 6 and 4,
        // 6, 7. Both pushRect and pushGlyphQuad have to push their corners in that order around
        // the edge.
        const std::uint32_t pattern[6] = {base, base + 1, base + 2, base, base + 2, base + 3};
        std::copy(std::begin(pattern), std::end(pattern), indices.begin() + q * 6);
    }
    // The vertex array comes first, since binding the element buffer changes whichever array is
    // bound. It stays bound on return.
    glBindVertexArray(uiVertexArray);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, uiIndexBuffer);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(std::uint32_t)),
                 indices.data(), GL_STATIC_DRAW);
    uiIndexQuads = capacity;
}

// Adds one glyph as four vertices. Glyph boxes are in em units and the axes give the world or
// pixel length of one em, so labels and screen text share this code. The mode goes in params.z and
// the outline reach in params2.y, where the UI shader looks for them.
void Renderer::pushGlyphQuad(glm::vec3 origin, glm::vec3 axisX, glm::vec3 axisY, const Font::Glyph& glyph,
                             glm::vec4 color, glm::vec4 outlineColor, float outlineReach, float mode) {
    const glm::vec3 corners[4] = {
        origin + axisX * glyph.x0 + axisY * glyph.y0, origin + axisX * glyph.x1 + axisY * glyph.y0,
        origin + axisX * glyph.x1 + axisY * glyph.y1, origin + axisX * glyph.x0 + axisY * glyph.y1};
    const glm::vec2 uvs[4] = {
        {glyph.u0, glyph.v0}, {glyph.u1, glyph.v0}, {glyph.u1, glyph.v1}, {glyph.u0, glyph.v1}};
    for (int i = 0; i < 4; ++i)
        uiVertices.push_back({corners[i], uvs[i], color, glm::vec4(0.0f), glm::vec4(0.0f, 0.0f, mode, 0.0f),
                              outlineColor, glm::vec2(0.0f, outlineReach)});
}

namespace {

// Lays out '\n'-separated lines in a box (em units along axisX / axisY, which point right and down), caps
// centred vertically, and calls emit(penOrigin, glyph) for each visible glyph.
template <typename Emit>
void layoutText(const Font& font, std::string_view text, glm::vec3 origin, glm::vec3 axisX, glm::vec3 axisY,
                float boxWidth, float boxHeight, int align, float pixelsPerEm, Emit&& emit) {
    int lines = 1;
    for (char c : text)
        lines += c == '\n' ? 1 : 0;
    // From the first line's cap tops to the last baseline. With line height 1.2, cap height 0.7
    // and two lines it is 1.9; in a box 3 high the baselines are at 1.25 and 2.45. World labels
    // pass a box of 0x0, which centres the block on their position.
    const float blockHeight = static_cast<float>(lines - 1) * font.lineHeight() + font.capHeight();
    float baseline = (boxHeight - blockHeight) * 0.5f + font.capHeight();
    // Puts pen and baseline on whole pixels so that screen text stays crisp: 1.26 em at 24 pixels
    // is 30.24 and becomes 30. World labels pass 0 and are not snapped.
    const auto snap = [pixelsPerEm](float em) {
        return pixelsPerEm > 0.0f ? std::round(em * pixelsPerEm) / pixelsPerEm : em;
    };
    std::size_t start = 0;
    // The comparison includes the end, so text that ends in a line break gets the empty last line
    // that the count above included. After the last line start is past the size and the loop
    // stops.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        const float width = font.measure(line, 1.0f);
        // Measured at size 1, the width is in em like the box. A centred line wider than its box
        // sticks out equally on both sides.
        float pen = align < 0 ? 0.0f : align > 0 ? boxWidth - width : (boxWidth - width) * 0.5f;
        pen = snap(pen);
        const float lineBaseline = snap(baseline);
        // Reset for every line, so the last character of one line does not kern with the first of
        // the next.
        std::uint32_t previous = 0;
        for (std::size_t i = 0; i < line.size();) {
            // Moves i past the bytes it reads, which is why the loop header has no step of its
            // own.
            const std::uint32_t codepoint = Font::nextCodepoint(line, i);
            const Font::Glyph& glyph = font.glyph(codepoint);
            pen += font.kerning(previous, codepoint);
            // A glyph with nothing to draw still moves the pen by its advance.
            if (glyph.visible) emit(origin + axisX * pen + axisY * lineBaseline, glyph);
            pen += glyph.advance;
            previous = codepoint;
        }
        baseline += font.lineHeight();
        start = end + 1;
    }
}

} // namespace

// Adds the labels of one kind to the overlay vertices. buildOverlay calls it once per value of
// onTop, so that each kind is one contiguous range that can be drawn with or without the depth
// test.
void Renderer::buildLabels(const FrameData& frame, glm::vec3 right, glm::vec3 up, bool onTop) {
    const glm::vec3 eye = frame.camera.position;
    const glm::vec3 forward = glm::normalize(frame.camera.rotation) * glm::vec3(0.0f, 0.0f, 1.0f);
    for (const Label3D& label : frame.labels) {
        if (label.alwaysOnTop != onTop || label.text.empty() || !(label.worldHeight > 0.0f)) continue;
        if (glm::dot(label.position - eye, forward) < frame.camera.nearPlane) continue; // behind the eye
        const Font& face = font(label.bold);
        // Bold mode reads the second atlas, which holds bold glyphs only when a bold face was
        // loaded.
        const float mode = label.bold && boldFace ? kModeBoldText : kModeText;
        // Converts the outline from a fraction of the em to units of the distance field, which the
        // shader subtracts from its 0.5 threshold. Zero switches the outline off there.
        const float reach = label.outlineColor.w > 0.0f
                                ? std::clamp(label.outline, 0.0f, kMaxOutline) * face.distancePerEm()
                                : 0.0f;
        const glm::vec3 axisX = right * label.worldHeight;
        // Text is laid out with y pointing down, while the camera's up points up.
        const glm::vec3 axisY = -up * label.worldHeight;
        layoutText(face, label.text, label.position, axisX, axisY, 0.0f, 0.0f, 0, 0.0f,
                   [&](glm::vec3 pen, const Font::Glyph& glyph) {
                       pushGlyphQuad(pen, axisX, axisY, glyph, label.color, label.outlineColor, reach, mode);
                   });
    }
}

// Adds one rect as a single quad and keeps the picture batches in step. Rects without area or
// fill, or with NaN there, are skipped. buildUi must have opened the first batch.
void Renderer::pushRect(const UiRectItem& rect) {
    if (!(rect.w > 0.0f) || !(rect.h > 0.0f) || !(rect.fill > 0.0f)) return;
    float mode = kModeRect;
    std::uint32_t texture = 0;
    if (rect.picture >= 0 && rect.picture < static_cast<int>(pictures.size())) {
        mode = kModePicture;
        texture = pictures[static_cast<std::size_t>(rect.picture)].texture;
    } else if (rect.picture != -1 && !warnedBadPicture) {
        logWarning("renderer: UiRectItem uses unknown picture " + std::to_string(rect.picture) +
                   ", drawn plain");
        warnedBadPicture = true;
    }
    if (texture != 0) {
        // A batch can bind one picture. Plain rects and text ignore it, so they join any batch and
        // only a second, different picture starts a new one: rect, picture A, text, picture B
        // makes two batches, the first holding three elements.
        if (uiBatches.back().picture != 0 && uiBatches.back().picture != texture) {
            const int next = uiBatches.back().firstQuad + uiBatches.back().quadCount;
            uiBatches.push_back({next, 0, 0});
        }
        uiBatches.back().picture = texture;
    }
    const float soft = std::max(rect.softness, 0.0f);
    const float grow = soft + 1.0f; // room for the blurred or antialiased edge
    const glm::vec2 half{rect.w * 0.5f, rect.h * 0.5f};
    const glm::vec2 centre{rect.x + half.x, rect.y + half.y};
    // The x, from the centre, where the fill stops: at fill 0.25 a rect 200 wide ends at -100 + 50
    // = -50. A full rect uses a far-off value, so that its right edge is softened by the outline
    // alone and not cut a second time.
    const float fillEdge = rect.fill >= 1.0f ? 1e6f : -half.x + rect.fill * rect.w;
    const glm::vec4 params{std::max(rect.cornerRadius, 0.0f), fillEdge, mode, soft};
    const glm::vec2 params2{std::max(rect.borderWidth, 0.0f), 0.0f};
    const glm::vec2 offsets[4] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (const glm::vec2& o : offsets) {
        // The position from the rect's centre in pixels, running past the half size by the margin;
        // the shader needs it to measure the distance to the outline.
        const glm::vec2 local = o * (half + grow);
        // Picture UVs span the rect itself, not the grown margin.
        const glm::vec2 uv = (local / half) * 0.5f + 0.5f;
        uiVertices.push_back({glm::vec3(centre + local, 0.0f), uv, rect.color, glm::vec4(local, half), params,
                              rect.borderColor, params2});
    }
    ++uiBatches.back().quadCount;
}

// Adds screen text to the current batch; text needs no picture, so it never opens a new one.
void Renderer::pushText(const UiTextItem& text) {
    if (text.text.empty() || !(text.pixelSize > 0.0f)) return;
    const Font& face = font(text.bold);
    const float mode = text.bold && boldFace ? kModeBoldText : kModeText;
    const float reach = text.outlineColor.w > 0.0f
                            ? std::clamp(text.outline, 0.0f, kMaxOutline) * face.distancePerEm()
                            : 0.0f;
    const float px = text.pixelSize;
    const glm::vec3 axisX{px, 0.0f, 0.0f};
    // Positive y here, because screen pixels already count downwards.
    const glm::vec3 axisY{0.0f, px, 0.0f};
    // How many glyphs get drawn is known only after layout, so the quads are counted from the
    // vertices added, four to each.
    const std::size_t before = uiVertices.size();
    // The box is passed in em units, so its size is divided by the pixel size, and px also serves
    // as the snapping scale.
    layoutText(face, text.text, glm::vec3(text.x, text.y, 0.0f), axisX, axisY, text.w / px, text.h / px,
               text.align, px, [&](glm::vec3 pen, const Font::Glyph& glyph) {
                   pushGlyphQuad(pen, axisX, axisY, glyph, text.color, text.outlineColor, reach, mode);
               });
    uiBatches.back().quadCount += static_cast<int>((uiVertices.size() - before) / 4);
}

void Renderer::buildUi(const FrameData& frame) {
    uiBatches.clear();
    // There is always a first batch, so pushRect and pushText can use the last one without a
    // check. It starts after the label quads: with 12 depth-tested and 3 on-top labels' quads, the
    // UI begins at quad 15.
    uiBatches.push_back({labelQuads + labelTopQuads, 0, 0});
    for (const UiItem& element : frame.ui) {
        if (const auto* rect = std::get_if<UiRectItem>(&element))
            pushRect(*rect);
        else
            pushText(std::get<UiTextItem>(element));
    }
}

// Draws a run of quads from the overlay stream, with the vertex array, program and texture already
// bound. A quad has six 4-byte indices, so quad 10 starts at byte 240.
void Renderer::drawUiRange(int firstQuad, int quadCount) {
    if (quadCount <= 0) return;
    glDrawElements(GL_TRIANGLES, quadCount * 6, GL_UNSIGNED_INT,
                   byteOffset(static_cast<std::size_t>(firstQuad) * 6 * sizeof(std::uint32_t)));
    ++stats.drawCalls;
    stats.triangles += quadCount * 2;
}

// Draws the whole frame to the target and returns its cost. The views in the frame's label and UI
// text are read during this call and not afterwards.
RenderStats Renderer::render(GlContext& target, const FrameData& frame, Profiler* profiler) {
    // Null unless the profiler is switched on; all the scopes in the passes read this member.
    profiling = profiler && profiler->on() ? profiler : nullptr;
    const ProfileScope mark(profiling, "draw");
    stats = {};
    target.bindRenderTarget();
    const glm::ivec2 size = target.drawableSize();
    // A window without area has nothing to draw, and the aspect ratio below would divide by zero.
    if (size.x <= 0 || size.y <= 0) return stats;
    FrameView view = frameView(frame, size);
    // A multisampled target already has smooth edges, so the offscreen buffer and its extra pass
    // are only tried for the others.
    smoothingEdges = !target.multisampled() && bindEdgeBuffer(size, target.spareDepthBuffer());

    // Comes before collectItems, which tests the casters against the light's volume.
    view.sunShadows = computeShadowMatrix(frame, view.aspect, view.lightViewProj, view.texelWorld);
    collectItems(frame, view);
    uploadInstances();
    // Without casters the map pass is skipped, and drawOpaqueMeshes then sends strength 0, so the
    // shader does not read an outdated map.
    view.sunShadows = view.sunShadows && anyInstances(casters);

    resetFrameState();
    if (view.sunShadows) drawShadowMap(target, view.lightViewProj);
    // Has to come before the sky, which leaves out the rows whose colour this clear already
    // supplies.
    clearToFog(size, frame.env);
    drawSky(frame, view);
    drawOpaqueMeshes(frame.env, view);

    // Blended from here on: blob shadows on the opaque ground, translucent meshes, then the particles.
    const int blobCount = fillSprites(frame, view);
    const int particleCount = static_cast<int>(sprites.size()) - blobCount;
    beginBlending();
    if (blobCount > 0) drawBlobShadows(view, blobCount);
    if (anyInstances(translucent)) drawTranslucentMeshes();
    if (particleCount > 0) drawParticles(view, blobCount, particleCount);

    const int overlayQuads = buildOverlay(frame, view);
    if (overlayQuads > 0) drawOverlay(view, overlayQuads);
    if (smoothingEdges) smoothEdges(target, size);

    endFrameState();
    return stats;
}

// Works out once the camera and fog values that the passes share, so that culling, sky and meshes
// agree on them. The shadow fields are filled in later by render.
Renderer::FrameView Renderer::frameView(const FrameData& frame, glm::ivec2 size) {
    const CameraView& camera = frame.camera;
    const EnvironmentView& env = frame.env;
    FrameView view;
    view.size = size;
    view.aspect = static_cast<float>(size.x) / static_cast<float>(size.y);
    view.rotation = glm::normalize(camera.rotation);
    view.eye = camera.position;
    view.forward = view.rotation * glm::vec3(0.0f, 0.0f, 1.0f);
    view.right = view.rotation * glm::vec3(1.0f, 0.0f, 0.0f);
    view.up = view.rotation * glm::vec3(0.0f, 1.0f, 0.0f);
    view.viewProj = viewProjection(camera, view.aspect);
    // The scene gives the direction the light travels; shading needs the direction towards the
    // sun.
    view.toLight = -safeDirection(env.lightDirection, {0.0f, -1.0f, 0.0f});
    // Stores the inverse of the fog's length, so the shader multiplies instead of dividing: fog
    // from 60 to 180 m gives 1 / 120, and a point at 120 m is halfway. The minimum avoids a
    // division by zero when both ends are equal.
    view.fog = {env.fogStart, 1.0f / std::max(env.fogEnd - env.fogStart, 1e-3f)};
    view.fogEnd = std::max(env.fogEnd, env.fogStart + 1e-3f);
    const float tanHalf = std::tan(glm::radians(std::clamp(camera.fovYDegrees, 1.0f, 170.0f)) * 0.5f);
    // How many pixels a small angle covers near the middle of the picture: 1080 rows at 60 degrees
    // give 540 / 0.577, about 935.
    view.pixelsPerRadian = static_cast<float>(size.y) * 0.5f / tanHalf;
    return view;
}

bool Renderer::anyInstances(const Buckets& buckets) {
    for (const Bucket& bucket : buckets)
        if (bucket.count > 0) return true;
    return false;
}

// Sets the state the passes take for granted, whatever was left in the context. The scissor and
// the write masks also limit glClear, so this must run before the first clear.
void Renderer::resetFrameState() {
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_STENCIL_TEST);
    glDepthMask(GL_TRUE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glFrontFace(GL_CW); // left-handed world: outward faces appear clockwise on screen
    glCullFace(GL_BACK);
    glDisable(GL_BLEND);
}

// Renders the casters' depth as seen from the sun. The viewport is left at the map's size;
// clearToFog sets it back to the frame's.
void Renderer::drawShadowMap(GlContext& target, const glm::mat4& lightViewProj) {
    const ProfileScope mark(profiling, "shadow map");
    glBindFramebuffer(GL_FRAMEBUFFER, shadowFramebuffer);
    glViewport(0, 0, shadowSize, shadowSize);
    glClear(GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    // Both sides cast, so flat meshes throw a shadow whichever way they face.
    glDisable(GL_CULL_FACE);
    glEnable(GL_POLYGON_OFFSET_FILL);
    // Pushes the stored depths slightly away from the sun. Together with the normal offset in the
    // scene shader this keeps lit surfaces from shadowing themselves in stripes.
    glPolygonOffset(1.5f, 3.0f);
    glUseProgram(programs[kDepth]);
    glUniformMatrix4fv(uniform(kDepth, uViewProj), 1, GL_FALSE, glm::value_ptr(lightViewProj));
    drawBuckets(casters, true);
    glDisable(GL_POLYGON_OFFSET_FILL);
    // Returns to wherever this frame's colour is going, the offscreen buffer or the target itself.
    if (smoothingEdges)
        glBindFramebuffer(GL_FRAMEBUFFER, edgeFramebuffer);
    else
        target.bindRenderTarget();
}

// Makes the offscreen buffer fit the frame and leaves it bound. spareDepth is a depth renderbuffer
// lent by the target, or 0 when there is none.
bool Renderer::bindEdgeBuffer(glm::ivec2 size, std::uint32_t spareDepth) {
    if (edgeFramebuffer == 0) {
        glGenFramebuffers(1, &edgeFramebuffer);
        glGenRenderbuffers(1, &edgeDepth);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, edgeFramebuffer);
    if (size == edgeSize && spareDepth == edgeSpareDepth) return true;
    // A new size (the first frame, a turned phone) needs new storage; a steady frame reuses it.
    if (edgeColor != 0) glDeleteTextures(1, &edgeColor);
    // Storage only. It has linear filtering, which the smoothing shader's taps between texels
    // depend on.
    edgeColor = makeTexture(GL_RGBA8, GL_RGBA, size.x, size.y, nullptr, false);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, edgeColor, 0);
    // The target's own depth goes unused while the frame is drawn here: borrowed, it spares a frame-sized
    // buffer (8 MB at 1080x1920).
    edgeSpareDepth = spareDepth;
    const GLuint depth = spareDepth != 0 ? spareDepth : edgeDepth;
    glBindRenderbuffer(GL_RENDERBUFFER, depth);
    // Only the renderer's own depth buffer gets storage; a borrowed one already has it and belongs
    // to the target.
    if (spareDepth == 0) glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, size.x, size.y);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
    // A failed check records size 0x0, which matches no real frame, so the next frame tries again
    // instead of taking the early return above.
    edgeSize = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE ? size : glm::ivec2(0);
    if (edgeSize == size) return true;
    if (!warnedEdgeBuffer) logWarning("renderer: no framebuffer to smooth edges in; edges stay jagged");
    warnedEdgeBuffer = true;
    return false;
}

// Copies the finished offscreen frame to the target through the edge filter. It runs after the
// overlay, so labels and UI are filtered too.
void Renderer::smoothEdges(GlContext& target, glm::ivec2 size) {
    const ProfileScope mark(profiling, "smooth edges");
    target.bindRenderTarget();
    glViewport(0, 0, size.x, size.y);
    // Blending is still on from the translucent passes and would mix the picture with whatever the
    // target held.
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glUseProgram(programs[kEdges]);
    glUniform2f(uniform(kEdges, uTexel), 1.0f / static_cast<float>(size.x),
                1.0f / static_cast<float>(size.y));
    glActiveTexture(GL_TEXTURE0 + kUnitPicture);
    glBindTexture(GL_TEXTURE_2D, edgeColor);
    glBindVertexArray(emptyVertexArray);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    ++stats.drawCalls;
    ++stats.triangles;
}

void Renderer::clearToFog(glm::ivec2 size, const EnvironmentView& env) {
    glViewport(0, 0, size.x, size.y);
    glClearColor(env.fogColor.x, env.fogColor.y, env.fogColor.z, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// Paints the sky behind everything. Depth is neither tested nor written, so all that is drawn
// later covers it; drawOpaqueMeshes turns both back on.
void Renderer::drawSky(const FrameData& frame, const FrameView& view) {
    const ProfileScope mark(profiling, "sky");
    const EnvironmentView& env = frame.env;
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glDisable(GL_CULL_FACE);
    const float fov = glm::radians(std::clamp(frame.camera.fovYDegrees, 1.0f, 170.0f));
    // Leaves the camera position out, because the sky is infinitely far. Only the direction of the
    // rays is used, so the near and far planes here can be any valid pair.
    const glm::mat4 rotationOnly =
        glm::perspectiveLH_NO(fov, view.aspect, 0.1f, 10.0f) * glm::mat4_cast(glm::conjugate(view.rotation));
    const glm::mat4 inverse = glm::inverse(rotationOnly);
    // The elevation at the top middle of the screen. Looking level with a 60 degree lens gives 30
    // degrees; looking 20 degrees down gives 10, which the lower limit raises to 20 so the
    // gradient does not get squeezed.
    const float topElevation = std::asin(std::clamp(view.forward.y, -1.0f, 1.0f)) + fov * 0.5f;
    glUseProgram(programs[kSky]);
    glUniformMatrix4fv(uniform(kSky, uInvViewProj), 1, GL_FALSE, glm::value_ptr(inverse));
    glUniform3fv(uniform(kSky, uSkyTop), 1, glm::value_ptr(glm::vec3(env.skyTop)));
    glUniform3fv(uniform(kSky, uSkyHorizon), 1, glm::value_ptr(glm::vec3(env.skyHorizon)));
    glUniform3fv(uniform(kSky, uFogColor), 1, glm::value_ptr(glm::vec3(env.fogColor)));
    glUniform1f(uniform(kSky, uTopElevation), std::max(topElevation, glm::radians(20.0f)));
    // Below the haze band the sky is the fog colour the frame was cleared to: only the rows above it are
    // drawn. On a software rasteriser a full-screen sky was about a tenth of a frame.
    const int skyFrom = skyLowestRow(view, fov);
    // With the whole view below the horizon skyFrom equals the height, the scissor box is empty
    // and no sky pixel is shaded.
    if (skyFrom > 0) {
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, skyFrom, view.size.x, view.size.y - skyFrom);
    }
    glBindVertexArray(emptyVertexArray);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glDisable(GL_SCISSOR_TEST);
    ++stats.drawCalls;
    ++stats.triangles;
}

int Renderer::skyLowestRow(const FrameView& view, float fovY) {
    // Rays through a grid of screen points, bottom row first; the first row with one that reaches the haze
    // band (a hundredth of a radian below the horizon, less another hundredth for what falls between the
    // points) and one row more below it.
    constexpr int kRows = 64;
    // Several points across the row are needed, because a camera tilted sideways sees the horizon
    // at different heights along it.
    constexpr float kColumns[] = {-1.0f, -0.5f, 0.0f, 0.5f, 1.0f};
    const float sinLimit = std::sin(-0.02f);
    const float tanY = std::tan(fovY * 0.5f);
    const float tanX = tanY * view.aspect;
    for (int row = 0; row <= kRows; ++row) {
        const float y = -1.0f + 2.0f * static_cast<float>(row) / kRows;
        for (const float x : kColumns) {
            const glm::vec3 ray = view.forward + view.right * (x * tanX) + view.up * (y * tanY);
            // Compares sines, so no asin is needed for the rays. The row below the first hit is
            // returned in pixels: a hit at row 32 on a screen 1280 high gives 31 * 1280 / 64 =
            // 620.
            if (ray.y >= sinLimit * glm::length(ray)) return std::max(row - 1, 0) * view.size.y / kRows;
        }
    }
    // No ray reaches the band, so the whole screen counts as lying below the sky.
    return view.size.y;
}

// Draws opaque items, then the backdrop, with the scene program. The uniforms set here are used
// again by drawTranslucentMeshes later in the frame.
void Renderer::drawOpaqueMeshes(const EnvironmentView& env, const FrameView& view) {
    const ProfileScope mark(profiling, "opaque");
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glDepthMask(GL_TRUE);
    glUseProgram(programs[kScene]);
    glUniformMatrix4fv(uniform(kScene, uViewProj), 1, GL_FALSE, glm::value_ptr(view.viewProj));
    // Moves clip space, -1 to 1, into the 0 to 1 range of texture coordinates and stored depth.
    const glm::mat4 bias =
        glm::translate(glm::mat4(1.0f), glm::vec3(0.5f)) * glm::scale(glm::mat4(1.0f), glm::vec3(0.5f));
    const glm::mat4 shadowMatrix = bias * view.lightViewProj;
    glUniformMatrix4fv(uniform(kScene, uShadowMatrix), 1, GL_FALSE, glm::value_ptr(shadowMatrix));
    // One and a half shadow texels: with 3.7 cm texels the lookup point moves about 5.5 cm off the
    // surface.
    glUniform1f(uniform(kScene, uNormalOffset), view.texelWorld * 1.5f);
    glUniform3fv(uniform(kScene, uEye), 1, glm::value_ptr(view.eye));
    glUniform3fv(uniform(kScene, uToLight), 1, glm::value_ptr(view.toLight));
    glUniform3fv(uniform(kScene, uLightColor), 1, glm::value_ptr(env.lightColor));
    glUniform3fv(uniform(kScene, uAmbient), 1, glm::value_ptr(env.ambient));
    glUniform3fv(uniform(kScene, uFogColor), 1, glm::value_ptr(glm::vec3(env.fogColor)));
    glUniform2fv(uniform(kScene, uFog), 1, glm::value_ptr(view.fog));
    // Strength 0 makes the shader skip the shadow lookup.
    glUniform1f(uniform(kScene, uShadowStrength),
                view.sunShadows ? std::clamp(env.shadowStrength, 0.0f, 1.0f) : 0.0f);
    glActiveTexture(GL_TEXTURE0 + kUnitShadow);
    glBindTexture(GL_TEXTURE_2D, shadowTexture);
    drawBuckets(opaque, false);
    drawBuckets(backdrop, false);
}

// Fills the sprite buffer with the blob shadows first and the drawable particles after them. The
// returned blob count is also the index of the first particle.
int Renderer::fillSprites(const FrameData& frame, const FrameView& view) {
    sprites.clear();
    for (const BlobShadow& blob : frame.shadows)
        if (blob.radius > 0.0f && blob.darkness > 0.0f)
            sprites.push_back({glm::vec4(blob.position, blob.radius),
                               glm::vec4(0.05f, 0.07f, 0.16f, std::min(blob.darkness, 1.0f)),
                               glm::vec4(0.0f)});
    const auto blobCount = static_cast<int>(sprites.size());
    // Particles follow the blobs, back to front.
    sortKeys.clear();
    // sortKeys is free to be reused, since collectItems has finished with it by now.
    for (std::size_t i = 0; i < frame.particles.size(); ++i) {
        const Particle& particle = frame.particles[i];
        const float depth = glm::dot(particle.position - view.eye, view.forward);
        // NaN keys would break the sort's ordering; such particles are not drawable anyway.
        if (particle.size > 0.0f && particle.color.w > 0.0f && std::isfinite(depth))
            sortKeys.emplace_back(depth, static_cast<std::uint32_t>(i));
    }
    // Farthest first, the reverse of the mesh keys, because particles blend over what lies behind
    // them.
    std::sort(sortKeys.begin(), sortKeys.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& key : sortKeys) {
        const Particle& particle = frame.particles[key.second];
        sprites.push_back({glm::vec4(particle.position, particle.size),
                           glm::clamp(particle.color, 0.0f, 1.0f),
                           spriteExtra(particle.additive, particle.outline)});
    }
    if (!sprites.empty())
        streamBuffer(GL_ARRAY_BUFFER, spriteBuffer, spriteCapacity, sprites.data(),
                     sprites.size() * sizeof(Sprite));
    return blobCount;
}

// From here on the depth test still hides what is behind opaque things, but nothing writes depth,
// so one blended surface cannot cut out another drawn after it.
void Renderer::beginBlending() {
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA); // everything blended is premultiplied
    glDepthMask(GL_FALSE);
}

// Prepares the shared sprite program; ground chooses between discs lying on the XZ plane and
// billboards facing the camera.
void Renderer::useSpriteProgram(const FrameView& view, bool ground) {
    glUseProgram(programs[kSprite]);
    glUniformMatrix4fv(uniform(kSprite, uViewProj), 1, GL_FALSE, glm::value_ptr(view.viewProj));
    glUniform3fv(uniform(kSprite, uRight), 1, glm::value_ptr(view.right));
    glUniform3fv(uniform(kSprite, uUp), 1, glm::value_ptr(view.up));
    glUniform3fv(uniform(kSprite, uEye), 1, glm::value_ptr(view.eye));
    glUniform2fv(uniform(kSprite, uFog), 1, glm::value_ptr(view.fog));
    glUniform1i(uniform(kSprite, uGround), ground ? 1 : 0);
    glBindVertexArray(spriteVertexArray);
    glDisable(GL_CULL_FACE);
}

// Draws a run of sprites by moving the attribute offsets to its first one, as drawBuckets does for
// meshes.
void Renderer::drawSpriteRange(int first, int count) {
    glBindBuffer(GL_ARRAY_BUFFER, spriteBuffer);
    for (GLuint attribute = 1; attribute <= 3; ++attribute)
        glVertexAttribPointer(attribute, 4, GL_FLOAT, GL_FALSE, sizeof(Sprite),
                              byteOffset(sizeof(Sprite) * static_cast<std::size_t>(first) +
                                         sizeof(glm::vec4) * (attribute - 1)));
    glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, count);
    ++stats.drawCalls;
    stats.triangles += 2 * count;
}

void Renderer::drawBlobShadows(const FrameView& view, int count) {
    const ProfileScope mark(profiling, "blob shadows");
    useSpriteProgram(view, true);
    glEnable(GL_POLYGON_OFFSET_FILL);
    // Pulls the discs towards the eye in depth. They lie only a centimetre above the ground, which
    // at a distance is too little to win the depth test reliably.
    glPolygonOffset(-1.0f, -2.0f);
    drawSpriteRange(0, count);
    glDisable(GL_POLYGON_OFFSET_FILL);
}

void Renderer::drawTranslucentMeshes() {
    const ProfileScope mark(profiling, "translucent");
    // The scene program still holds this frame's uniforms from the opaque pass.
    glUseProgram(programs[kScene]);
    drawBuckets(translucent, false);
}

void Renderer::drawParticles(const FrameView& view, int first, int count) {
    const ProfileScope mark(profiling, "particles");
    useSpriteProgram(view, false);
    drawSpriteRange(first, count);
}

// Builds the vertices of labels and UI and returns the number of quads. The three parts must be
// added in this order, because labelQuads and labelTopQuads tell both drawWorldLabels and buildUi
// where the next part begins.
int Renderer::buildOverlay(const FrameData& frame, const FrameView& view) {
    const ProfileScope mark(profiling, "overlay build");
    // World labels and the UI share one vertex stream: labels first, then UI in push order.
    uiVertices.clear();
    buildLabels(frame, view.right, view.up, false);
    labelQuads = static_cast<int>(uiVertices.size() / 4);
    buildLabels(frame, view.right, view.up, true);
    // The total so far less the depth-tested quads leaves the on-top ones.
    labelTopQuads = static_cast<int>(uiVertices.size() / 4) - labelQuads;
    buildUi(frame);
    return static_cast<int>(uiVertices.size() / 4);
}

// Uploads the overlay quads and draws them, labels first so that the UI covers them. Blending is
// still on from beginBlending.
void Renderer::drawOverlay(const FrameView& view, int totalQuads) {
    const ProfileScope mark(profiling, "overlay");
    // The indices must cover the whole stream, as labels and UI are addressed in one numbering.
    ensureQuadIndices(totalQuads);
    glBindVertexArray(uiVertexArray);
    streamBuffer(GL_ARRAY_BUFFER, uiVertexBuffer, uiVertexCapacity, uiVertices.data(),
                 uiVertices.size() * sizeof(UiVertex));
    glUseProgram(programs[kUi]);
    glDisable(GL_CULL_FACE);
    glActiveTexture(GL_TEXTURE0 + kUnitFont0);
    glBindTexture(GL_TEXTURE_2D, fontTextures[0]);
    glActiveTexture(GL_TEXTURE0 + kUnitFont1);
    glBindTexture(GL_TEXTURE_2D, fontTextures[1]);
    glActiveTexture(GL_TEXTURE0 + kUnitPicture);
    glBindTexture(GL_TEXTURE_2D, whiteTexture);
    if (labelQuads + labelTopQuads > 0) drawWorldLabels(view.viewProj);
    // The UI ignores the scene's depth. This line is needed when there are no labels, as the test
    // is then still on from the mesh passes.
    glDisable(GL_DEPTH_TEST);
    drawScreenUi(view.size);
}

void Renderer::drawWorldLabels(const glm::mat4& viewProj) {
    glUniformMatrix4fv(uniform(kUi, uMatrix), 1, GL_FALSE, glm::value_ptr(viewProj));
    // Ordinary labels are hidden by nearer opaque things; the on-top ones after them are drawn
    // without the test.
    glEnable(GL_DEPTH_TEST);
    drawUiRange(0, labelQuads);
    glDisable(GL_DEPTH_TEST);
    drawUiRange(labelQuads, labelTopQuads);
}

void Renderer::drawScreenUi(glm::ivec2 size) {
    // Bottom and top are swapped, which puts the origin in the top left corner with y running
    // down, as UI coordinates expect.
    const glm::mat4 screen = glm::ortho(0.0f, static_cast<float>(size.x), static_cast<float>(size.y), 0.0f);
    glUniformMatrix4fv(uniform(kUi, uMatrix), 1, GL_FALSE, glm::value_ptr(screen));
    // The picture unit is still active: each batch binds its own picture there.
    for (const UiBatch& batch : uiBatches) {
        if (batch.quadCount == 0) continue;
        // A batch without a picture binds the white texel, so no picture from an earlier batch
        // stays bound.
        glBindTexture(GL_TEXTURE_2D, batch.picture != 0 ? batch.picture : whiteTexture);
        drawUiRange(batch.firstQuad, batch.quadCount);
    }
}

// Turns depth writes back on, since a later depth clear would do nothing with them off, and
// unbinds the vertex array so that other buffer calls cannot alter it.
void Renderer::endFrameState() {
    glDisable(GL_BLEND);
    glDepthMask(GL_TRUE);
    glBindVertexArray(0);
    glUseProgram(0);
}

} // namespace hr

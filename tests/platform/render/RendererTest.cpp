/*
 * Renders small frames offscreen, reads the pixels back and compares them with colours and
 * positions worked out on the CPU. The RendererTest fixture shares one GL context and one renderer
 * across a suite, while each test fills in frame, calls draw and then samples the pixels copy
 * through at, often at a point given by project. The context has to exist before the renderer and
 * outlive it. WorldOverlayTest builds on that fixture with its own scene, and the last tests
 * create contexts of their own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <GLES3/gl3.h>
#include <SDL.h>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "platform/core/Log.hpp"
#include "platform/render/GlContext.hpp"
#include "platform/render/RenderTypes.hpp"
#include "platform/render/Renderer.hpp"

namespace hr {
namespace {

constexpr int kWidth = 270;
constexpr int kHeight = 480;

struct Rgb {
    int r, g, b;
};

Rgb toRgb(glm::vec4 c) {
    return {static_cast<int>(std::lround(c.x * 255)), static_cast<int>(std::lround(c.y * 255)),
            static_cast<int>(std::lround(c.z * 255))};
}

// The largest difference in a single channel, so a tolerance bounds all three: (230, 20, 200)
// against (228, 25, 200) gives 5.
int distance(Rgb a, Rgb b) {
    return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

// Compares ratios because shading dims a colour without changing its hue much: (200, 60, 60)
// passes, while (200, 110, 60) fails as 200 is below 220.
bool isRedish(Rgb c) {
    return c.r > 120 && c.r > 2 * c.g && c.r > 2 * c.b;
}

glm::mat4 placed(glm::vec3 position, glm::vec3 scale) {
    // The right-hand matrix acts first, so the mesh is scaled about its own origin and then moved,
    // and position stays in world units.
    return glm::translate(glm::mat4(1.0f), position) * glm::scale(glm::mat4(1.0f), scale);
}

// Screen pixel of a world point, worked out by hand (not with the renderer's matrices): camera basis
// from its rotation, +Z forward, then the pinhole projection.
glm::vec2 project(const CameraView& camera, glm::vec3 world) {
    const glm::vec3 rel = world - camera.position;
    const glm::vec3 right = camera.rotation * glm::vec3(1, 0, 0);
    const glm::vec3 up = camera.rotation * glm::vec3(0, 1, 0);
    const glm::vec3 forward = camera.rotation * glm::vec3(0, 0, 1);
    const float tanHalf = std::tan(glm::radians(camera.fovYDegrees) * 0.5f);
    const float aspect = static_cast<float>(kWidth) / kHeight;
    // The point must lie in front of the camera. At z = 0 the divisions below have no result, and
    // a negative z would mirror the point onto the screen.
    const float z = glm::dot(rel, forward);
    // The field of view is vertical, so the horizontal half-extent is tanHalf times the aspect,
    // here 270 / 480 = 0.5625.
    const float ndcX = glm::dot(rel, right) / (z * tanHalf * aspect);
    const float ndcY = glm::dot(rel, up) / (z * tanHalf);
    // Pixel rows run downwards while ndcY runs upwards, so ndcY = 1 lands on row 0. A point
    // straight ahead gives (135, 240).
    return {(ndcX + 1.0f) * 0.5f * kWidth, (1.0f - ndcY) * 0.5f * kHeight};
}

CameraView cameraLookingAt(glm::vec3 eye, glm::vec3 target) {
    CameraView camera;
    camera.position = eye;
    // The left-handed variant turns +Z towards the target, matching the forward axis used in
    // project. The eye and target must differ, and the view must not be vertical, or there is no
    // right axis to derive from the up vector.
    camera.rotation = glm::quatLookAtLH(glm::normalize(target - eye), glm::vec3(0, 1, 0));
    return camera;
}

class RendererTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setLogQuiet(true);
        context = GlContext::createOffscreen(kWidth, kHeight, setupError);
        // The renderer is created only once a context exists, so if the context failed, setupError
        // keeps that reason for SetUp to print.
        if (context) renderer = Renderer::create(setupError);
    }
    static void TearDownTestSuite() {
        // Destroying the renderer releases GL objects, which needs their context alive, so it goes
        // first. The derived fixture's suite runs the same setup and teardown again, so both
        // pointers are left empty here.
        renderer.reset();
        context.reset();
    }
    void SetUp() override {
        // No skipping: machines without a display must still render through Mesa.
        ASSERT_NE(context, nullptr) << setupError;
        ASSERT_NE(renderer, nullptr) << setupError;
        // GL calls go to whichever context is current on the thread, so the shared one is selected
        // again before each test.
        context->makeCurrent();
        // The culling switch belongs to the shared renderer and outlives a test, and some tests
        // leave it off.
        renderer->setCulling(true);
        frame = FrameData{};
        frame.env.shadowDistance = 30.0f;
    }

    // Keeps a copy of the picture in pixels, which at and countNear read, so a test must draw
    // after changing frame and before sampling. The next draw replaces the copy.
    RenderStats draw() {
        const RenderStats stats = renderer->render(*context, frame);
        pixels = context->readPixels();
        return stats;
    }
    Rgb at(int x, int y) const {
        // Rows are stored top first with four bytes per pixel, so (1, 2) starts at byte (2 * 270 +
        // 1) * 4 = 2164. The coordinates must lie inside the target.
        const std::size_t i = (static_cast<std::size_t>(y) * kWidth + x) * 4;
        return {pixels[i], pixels[i + 1], pixels[i + 2]};
    }
    // Truncation picks the pixel that contains the point: (134.9, 240.2) reads column 134, row
    // 240.
    Rgb at(glm::vec2 p) const { return at(static_cast<int>(p.x), static_cast<int>(p.y)); }
    // Count of pixels inside [x0, x1) x [y0, y1) close to colour.
    int countNear(Rgb colour, int tolerance, int x0, int y0, int x1, int y1) const {
        int count = 0;
        // The rectangle is clipped to the target, so a caller may pass a span that runs past its
        // edges.
        for (int y = std::max(y0, 0); y < std::min(y1, kHeight); ++y)
            for (int x = std::max(x0, 0); x < std::min(x1, kWidth); ++x)
                count += distance(at(x, y), colour) <= tolerance ? 1 : 0;
        return count;
    }

    static std::unique_ptr<GlContext> context;
    static std::unique_ptr<Renderer> renderer;
    static std::string setupError;
    FrameData frame;
    std::vector<std::uint8_t> pixels;
};

std::unique_ptr<GlContext> RendererTest::context;
std::unique_ptr<Renderer> RendererTest::renderer;
std::string RendererTest::setupError;

TEST_F(RendererTest, ReadPixelsHasTheTargetSize) {
    draw();
    EXPECT_EQ(pixels.size(), static_cast<std::size_t>(kWidth) * kHeight * 4);
    EXPECT_EQ(context->drawableSize(), glm::ivec2(kWidth, kHeight));
}

TEST_F(RendererTest, SkyRunsFromHorizonColourUpToTopColour) {
    frame.camera.position = {0, 2, 0}; // level, looking along +Z: the horizon is the middle row
    // The three colours are far apart, so a sampled pixel can be attributed to the zenith, the
    // horizon or the fog.
    frame.env.skyTop = {0.1f, 0.2f, 0.9f, 1};
    frame.env.skyHorizon = {0.9f, 0.8f, 0.3f, 1};
    frame.env.fogColor = {0.5f, 0.9f, 0.5f, 1};
    draw();
    const Rgb top = toRgb(frame.env.skyTop);
    const Rgb horizon = toRgb(frame.env.skyHorizon);
    EXPECT_LE(distance(at(kWidth / 2, 0), top), 4); // top row first, and the gradient reaches its end
    const Rgb nearHorizon = at(kWidth / 2, kHeight / 2 - 30);
    EXPECT_LT(distance(nearHorizon, horizon), distance(nearHorizon, top));
    // A quarter of the way down must match neither end, which rules out a hard step between two
    // flat colours.
    const Rgb middle = at(kWidth / 2, kHeight / 4);
    EXPECT_GT(distance(middle, top), 10);
    EXPECT_GT(distance(middle, horizon), 10);
    EXPECT_LE(distance(at(kWidth / 2, kHeight - 1), toRgb(frame.env.fogColor)), 4); // nothing below: fog
}

// The sky is drawn only down to the haze band below the horizon; the frame is the fog colour under it. For
// any tilt and roll of the camera, every pixel looking above the band must still be the sky's.
TEST_F(RendererTest, SkyReachesDownToTheHorizonWhateverTheCameraTilt) {
    struct Case {
        const char* what;
        float pitchDown; // degrees
        float roll;      // degrees
    };
    const Case cases[] = {
        {"level", 0, 0},        {"looking down at the road", 35, 0}, {"looking up", -25, 0},
        {"rolled", 10, 30},     {"rolled the other way", 20, -40},   {"nearly straight down", 80, 0},
        {"straight up", -90, 0}};
    // With the same colour at the top and the horizon the sky has no gradient, so every probe can
    // be compared with one sky value.
    frame.env.skyTop = frame.env.skyHorizon = {0.9f, 0.3f, 0.2f, 1};
    frame.env.fogColor = {0.2f, 0.5f, 0.9f, 1};
    const Rgb sky = toRgb(frame.env.skyTop);
    const Rgb fog = toRgb(frame.env.fogColor);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        frame.camera.position = {0, 2, 0};
        // Pitched about the camera's own right axis, rolled about its own forward one.
        frame.camera.rotation = glm::angleAxis(glm::radians(c.pitchDown), glm::vec3(1, 0, 0)) *
                                glm::angleAxis(glm::radians(c.roll), glm::vec3(0, 0, 1));
        draw();
        const glm::vec3 forward = frame.camera.rotation * glm::vec3(0, 0, 1);
        const glm::vec3 right = frame.camera.rotation * glm::vec3(1, 0, 0);
        const glm::vec3 up = frame.camera.rotation * glm::vec3(0, 1, 0);
        const float tanY = std::tan(glm::radians(frame.camera.fovYDegrees) * 0.5f);
        const float tanX = tanY * kWidth / kHeight;
        int skyPixels = 0, wrong = 0;
        for (int y = 0; y < kHeight; y += 3)
            for (int x = 0; x < kWidth; x += 3) {
                // The half pixel aims the ray through the pixel's centre: column 0 gives about
                // -0.996 rather than -1.
                const float ndcX = (x + 0.5f) / kWidth * 2.0f - 1.0f;
                const float ndcY = 1.0f - (y + 0.5f) / kHeight * 2.0f;
                const glm::vec3 ray = forward + right * (ndcX * tanX) + up * (ndcY * tanY);
                // Rounding can push the ratio slightly past 1, where asin has no result, so it is
                // clamped.
                const float elevation = std::asin(glm::clamp(ray.y / glm::length(ray), -1.0f, 1.0f));
                // Elevations are in radians: above about 4.6 degrees the pixel must be sky, below
                // about -1.7 degrees it must be fog, and rays between the two are not judged.
                if (elevation > 0.08f) {
                    ++skyPixels;
                    wrong += distance(at(x, y), sky) > 3 ? 1 : 0;
                } else if (elevation < -0.03f) {
                    wrong += distance(at(x, y), fog) > 2 ? 1 : 0;
                }
            }
        EXPECT_EQ(wrong, 0) << "of " << skyPixels << " sky pixels probed";
    }
}

TEST_F(RendererTest, BoxAppearsWhereTheCameraProjectsItAndNowhereElse) {
    // The camera aims at the red box's centre, so that box has to land in the middle of the
    // picture.
    frame.camera = cameraLookingAt({0, 10, -15}, {0, 0, 0});
    const glm::vec3 redAt{0, 0, 0};
    const glm::vec3 greenAt{4, 0, 0};
    frame.items.push_back({MeshKind::Box, placed(redAt, glm::vec3(2)), {0.9f, 0.1f, 0.1f, 1}});
    frame.items.push_back({MeshKind::Box, placed(greenAt, glm::vec3(2)), {0.1f, 0.8f, 0.1f, 1}});
    draw();

    const glm::vec2 red = project(frame.camera, redAt);
    EXPECT_NEAR(red.x, kWidth / 2.0f, 1.0f);
    EXPECT_TRUE(isRedish(at(red))) << at(red).r << "," << at(red).g << "," << at(red).b;
    // +X of the world is on the right of the screen.
    const glm::vec2 green = project(frame.camera, greenAt);
    EXPECT_GT(green.x, kWidth / 2.0f + 20);
    const Rgb g = at(green);
    EXPECT_TRUE(g.g > 100 && g.g > 2 * g.r) << g.r << "," << g.g << "," << g.b;

    glm::vec2 low{1e9f}, high{-1e9f};
    for (int corner = 0; corner < 8; ++corner) {
        // The three bits of corner pick a sign per axis, so 5 gives (1, -1, 1). A unit box scaled
        // by 2 reaches 1 from its centre, so these offsets are its corners.
        const glm::vec3 offset{corner & 1 ? 1 : -1, corner & 2 ? 1 : -1, corner & 4 ? 1 : -1};
        const glm::vec2 p = project(frame.camera, redAt + offset);
        low = glm::min(low, p);
        high = glm::max(high, p);
    }
    int inside = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            if (!isRedish(at(x, y))) continue;
            // Two pixels of slack allow for rounding and smoothed edges around the projected
            // corners.
            const bool within = x >= low.x - 2 && x <= high.x + 2 && y >= low.y - 2 && y <= high.y + 2;
            ASSERT_TRUE(within) << "red pixel at " << x << "," << y << " outside the box's screen bounds";
            ++inside;
        }
    // A box seen at an angle does not fill its bounding rectangle, so only half of that area is
    // demanded. Without this check a box that was barely drawn could pass the bounds test.
    EXPECT_GT(inside, static_cast<int>((high.x - low.x) * (high.y - low.y) * 0.5f));
}

TEST_F(RendererTest, FrontFacesAreKeptAndBackFacesCulled) {
    // A green wall cuts each red mesh in half: only the mesh's near (front) half can show in front of it.
    struct Case {
        MeshKind kind;
        glm::vec3 probe;
    };
    // The torus has a hole at its centre, so it is probed at 0.8, which is its ring radius of 0.4
    // times the scale of 2.
    const Case cases[] = {{MeshKind::Box, {0, 0, 0}},      {MeshKind::Sphere, {0, 0, 0}},
                          {MeshKind::Cylinder, {0, 0, 0}}, {MeshKind::Capsule, {0, 0, 0}},
                          {MeshKind::Cone, {0, -0.2f, 0}}, {MeshKind::Torus, {0.8f, 0, 0}}};
    frame.camera.position = {0, 0, -6};
    for (const Case& c : cases) {
        frame.items.clear();
        frame.items.push_back({MeshKind::Quad, placed({0, 0, 0}, glm::vec3(6)), {0.1f, 0.8f, 0.1f, 1}});
        glm::mat4 model = placed({0, 0, 0}, glm::vec3(2));
        // The rotation multiplies on the right, so it turns the mesh before scaling and stands the
        // flat-lying ring up to face the camera.
        if (c.kind == MeshKind::Torus) model = glm::rotate(model, glm::radians(90.0f), glm::vec3(1, 0, 0));
        frame.items.push_back({c.kind, model, {0.9f, 0.1f, 0.1f, 1}});
        draw();
        // The wall lies at z = 0 and the eye on the -Z side. If front faces were dropped instead,
        // what remained of the mesh would be behind the wall and this pixel would be green.
        const Rgb seen = at(project(frame.camera, c.probe));
        EXPECT_TRUE(isRedish(seen)) << "mesh kind " << static_cast<int>(c.kind) << ": " << seen.r << ","
                                    << seen.g << "," << seen.b;
    }
}

TEST_F(RendererTest, DrawCallsDoNotGrowWithTheNumberOfItems) {
    // Every box counted: none left out for being off screen.
    renderer->setCulling(false);
    frame.camera = cameraLookingAt({0, 30, -40}, {0, 0, 20});
    const auto addBoxes = [&](int count) {
        frame.items.clear();
        // Boxes fill rows of 20 spaced two units apart: i = 45 lands at x = 5 * 2 - 20 = -10 and z
        // = 4. With a side of 1 they never touch.
        for (int i = 0; i < count; ++i)
            frame.items.push_back({MeshKind::Box,
                                   placed({(i % 20) * 2.0f - 20, 0, (i / 20) * 2.0f}, glm::vec3(1)),
                                   i % 2 ? glm::vec4(1, 0.5f, 0.2f, 1) : glm::vec4(0.2f, 0.5f, 1, 1)});
    };
    addBoxes(30);
    const RenderStats few = draw();
    addBoxes(300);
    const RenderStats many = draw();
    EXPECT_LT(many.drawCalls, 10);
    // Ten times as many boxes must cost the same number of calls, so items of one kind have to be
    // drawn together.
    EXPECT_EQ(many.drawCalls, few.drawCalls);
    // A box is 12 triangles. The bound is a minimum because other parts of the frame may add to
    // the count.
    EXPECT_GE(many.triangles, 300 * 12);
    EXPECT_EQ(renderer->lastStats().drawCalls, many.drawCalls);
}

TEST_F(RendererTest, FogHidesFarItemsOnly) {
    frame.camera.position = {0, 1, 0};
    frame.env.fogStart = 20;
    frame.env.fogEnd = 60;
    frame.env.fogColor = {0.7f, 0.7f, 0.9f, 1};
    // This box is about 10 units away, short of fogStart at 20, while the next is about 90 away,
    // past fogEnd at 60. Both are nearly black, so only the fog can make the far one match its
    // bright colour.
    frame.items.push_back({MeshKind::Box, placed({-3, 1, 10}, glm::vec3(2)), {0.1f, 0.1f, 0.1f, 1}});
    frame.items.push_back({MeshKind::Box, placed({6, 1, 90}, glm::vec3(12)), {0.1f, 0.1f, 0.1f, 1}});
    draw();
    EXPECT_GT(distance(at(project(frame.camera, {-3, 1, 10})), toRgb(frame.env.fogColor)), 100);
    EXPECT_LE(distance(at(project(frame.camera, {6, 1, 90})), toRgb(frame.env.fogColor)), 3);
}

// Culling leaves out only what could not change a pixel: each item is drawn alone with culling on and off.
TEST_F(RendererTest, CullingLeavesOutOnlyWhatCannotShow) {
    struct Case {
        const char* what;
        glm::vec3 position;
        float size;
        bool leftOut;
    };
    // Past the fog's end an item takes on the fog colour. Below the horizon the background has
    // that colour too, so it can be dropped, but above the horizon it would stand out against the
    // sky and has to be drawn.
    const Case cases[] = {
        {"in view", {0, 1, 10}, 2, false},
        {"far behind the eye", {0, 1, -200}, 2, true},
        {"off to the side", {100, 1, 10}, 2, true},
        {"in the fog short of its end, below the horizon", {0, -10, 150}, 4, false},
        {"past the fog's end, below the horizon", {0, -10, 300}, 2, true},
        {"past the fog's end, above the horizon (a silhouette on the sky)", {0, 40, 300}, 10, false},
        {"past the far plane", {0, 1, 450}, 2, true},
    };
    // The triangle count of a frame without items is the baseline: a culled frame matching it
    // shows that the item was left out.
    const RenderStats empty = draw();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        frame.items = {{MeshKind::Box, placed(c.position, glm::vec3(c.size)), {0.9f, 0.1f, 0.1f, 1}}};
        renderer->setCulling(false);
        draw();
        // The reference picture is copied because the next draw overwrites pixels.
        const std::vector<std::uint8_t> full = pixels;
        renderer->setCulling(true);
        const RenderStats culled = draw();
        EXPECT_EQ(culled.triangles == empty.triangles, c.leftOut);
        int worst = 0;
        for (std::size_t i = 0; i < pixels.size(); ++i)
            worst = std::max(worst, std::abs(pixels[i] - full[i]));
        EXPECT_LE(worst, 2) << "the picture changed";
    }
}

// A caster out of view can still throw its shadow into view: it stays in the sun's pass.
TEST_F(RendererTest, CasterOutOfViewStillShadowsWhatIsInView) {
    frame.camera = cameraLookingAt({0, 10, -10}, {0, 0, 5});
    frame.items.push_back({MeshKind::Plane, placed({0, 0, 5}, glm::vec3(60, 1, 60)), {0.8f, 0.8f, 0.8f, 1}});
    const glm::vec2 spot = project(frame.camera, {0, 0, 5});
    draw();
    // The spot is sampled before the caster is added, which gives the fully lit brightness to
    // compare with.
    const Rgb lit = at(spot);
    // Up the sunbeam from the spot, behind and above the eye.
    const glm::vec3 towardsSun = -glm::normalize(frame.env.lightDirection);
    frame.items.push_back({MeshKind::Box,
                           placed(glm::vec3(0, 0, 5) + towardsSun * 25.0f, glm::vec3(4)),
                           {0.2f, 0.2f, 0.2f, 1}});
    renderer->setCulling(false);
    draw();
    const Rgb full = at(spot);
    renderer->setCulling(true);
    const RenderStats stats = draw();
    const Rgb culled = at(spot);
    // Proves that there is a shadow with culling off. Without it, the next comparison would also
    // pass if neither picture had one.
    EXPECT_LT(full.r, lit.r - 20) << "no shadow to compare with";
    EXPECT_LE(distance(culled, full), 2);
    EXPECT_GT(stats.triangles, 0);
}

TEST_F(RendererTest, RoundMeshesFarAwayAreDrawnCoarser) {
    struct Case {
        const char* what;
        glm::vec3 position;
        bool coarser;
    };
    const Case cases[] = {
        {"near, filling part of the screen", {0, 1, 6}, false},
        {"far, a few pixels across", {0, 1, 150}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        frame.items = {{MeshKind::Sphere, placed(c.position, glm::vec3(2)), {0.2f, 0.6f, 0.9f, 1}}};
        // Switching culling off also keeps full detail, so this draw supplies the triangle count
        // that the culled one is measured against.
        renderer->setCulling(false);
        const RenderStats full = draw();
        renderer->setCulling(true);
        const RenderStats culled = draw();
        EXPECT_EQ(culled.triangles < full.triangles, c.coarser);
        EXPECT_LE(culled.drawCalls, full.drawCalls);
    }
}

TEST_F(RendererTest, TranslucentItemBlendsWithWhatIsBehind) {
    frame.camera.position = {0, 0, -5};
    // Sky and fog are all blue, so the quad has one flat colour behind it wherever the centre
    // pixel looks.
    frame.env.skyTop = frame.env.skyHorizon = frame.env.fogColor = {0, 0, 1, 1};
    // Full ambient light and no sunlight leave the quad its own red. At alpha 0.5 over blue, both
    // red and blue should come to about 127.5.
    frame.env.ambient = {1, 1, 1};
    frame.env.lightColor = {0, 0, 0};
    frame.items.push_back({MeshKind::Quad, placed({0, 0, 0}, glm::vec3(3)), {1, 0, 0, 0.5f}, 0, false});
    draw();
    const Rgb c = at(kWidth / 2, kHeight / 2);
    EXPECT_NEAR(c.r, 128, 20);
    EXPECT_NEAR(c.b, 128, 20);
}

// Opaque items are drawn nearest first with the ground and road after everything standing on them, and
// translucent ones back to front, whatever order the frame lists them in.
TEST_F(RendererTest, PictureDoesNotDependOnTheOrderOfItems) {
    frame.camera = cameraLookingAt({0, 4, -8}, {0, 0, 8});
    const glm::vec3 nearBox{-1, 1, 3};
    const glm::vec3 groundSpot{-4.5f, 0, 12}; // off the road
    // The quads span x 0.5 to 2.5 and 1 to 3, so 1.75 is the middle of their shared strip, and z =
    // 6 lies halfway between them.
    const glm::vec3 overlap{1.75f, 1.5f, 6};  // where the translucent quads overlap
    // The ground's top is at height 0 and the road's at -0.2 + 0.25 = 0.05, so the road wins by
    // depth where they overlap, whichever is drawn first.
    const std::vector<DrawItem> items = {
        {MeshKind::Box, placed({0, -0.5f, 60}, {400, 1, 400}), {0.2f, 0.7f, 0.2f, 1}, 0, false}, // ground
        {MeshKind::Box, placed({0, -0.2f, 10}, {6, 0.5f, 40}), {0.8f, 0.7f, 0.5f, 1}, 0, false}, // road
        {MeshKind::Box, placed(nearBox, glm::vec3(2)), {0.9f, 0.1f, 0.1f, 1}},
        {MeshKind::Sphere, placed({-1, 1.5f, 8}, glm::vec3(3)), {0.1f, 0.2f, 0.9f, 1}}, // behind the box
        {MeshKind::Cylinder, placed({2, 1, 14}, {1, 2, 1}), {0.9f, 0.8f, 0.1f, 1}},
        {MeshKind::Quad, placed({1.5f, 1.5f, 5}, glm::vec3(2)), {1, 0, 0, 0.5f}, 0, false}, // nearer
        {MeshKind::Quad, placed({2.0f, 1.5f, 7}, glm::vec3(2)), {0, 1, 0, 0.5f}, 0, false},
    };
    frame.items = items;
    draw();
    const std::vector<std::uint8_t> listed = pixels;
    const Rgb ground = at(project(frame.camera, groundSpot));
    EXPECT_TRUE(ground.g > ground.r + 40 && ground.g > ground.b + 40)
        << ground.r << "," << ground.g << "," << ground.b;
    EXPECT_TRUE(isRedish(at(project(frame.camera, nearBox))));
    const Rgb blend = at(project(frame.camera, overlap));
    // At alpha 0.5 the quad drawn last contributes half of the pixel and the one beneath it only a
    // quarter, so red leads when the nearer quad is blended last.
    EXPECT_GT(blend.r, blend.g + 20) << "the nearer translucent quad is not on top";

    // Reversing the list puts the nearer quad after the farther one and the ground last, so a
    // renderer that kept the listed order would give a different picture.
    frame.items.assign(items.rbegin(), items.rend());
    draw();
    int worst = 0;
    for (std::size_t i = 0; i < pixels.size(); ++i)
        worst = std::max(worst, std::abs(pixels[i] - listed[i]));
    EXPECT_LE(worst, 1);
}

struct FillCase {
    float fill;
    float coveredUpTo; // fraction of the width expected to be covered
};

TEST_F(RendererTest, UiRectFillCoversOnlyItsFractionFromTheLeft) {
    const FillCase cases[] = {{1.0f, 1.0f}, {0.5f, 0.5f}, {0.25f, 0.25f}, {0.0f, 0.0f}};
    const Rgb colour{230, 20, 200};
    for (const FillCase& c : cases) {
        // Without this, the bar from the previous case would still cover the part that a smaller
        // fill must leave bare.
        frame.ui.clear();
        frame.ui.push_back(
            UiRectItem{40, 100, 200, 60, {230 / 255.0f, 20 / 255.0f, 200 / 255.0f, 1}, 0, c.fill});
        draw();
        // The fractions avoid the exact borders of the fills, where a pixel may be partly covered.
        // For a fill of 0.25, only 0.05 and 0.2 should show the colour.
        for (float at10 : {0.05f, 0.2f, 0.45f, 0.55f, 0.8f, 0.95f}) {
            const int x = 40 + static_cast<int>(at10 * 200);
            const bool expected = at10 < c.coveredUpTo;
            EXPECT_EQ(distance(at(x, 130), colour) <= 3, expected) << "fill " << c.fill << " at " << at10;
        }
        // The rectangle covers rows 100 to 160, so both probes are five pixels outside it.
        EXPECT_GT(distance(at(40 + 100, 95), colour), 3) << "drawn above its rect";
        EXPECT_GT(distance(at(40 + 100, 165), colour), 3) << "drawn below its rect";
    }
}

TEST_F(RendererTest, UiRoundedCornersAndDrawingOrder) {
    const Rgb first{250, 30, 30};
    const Rgb second{30, 30, 250};
    frame.ui.push_back(UiRectItem{20, 20, 100, 100, {250 / 255.0f, 30 / 255.0f, 30 / 255.0f, 1}, 30});
    frame.ui.push_back(UiRectItem{70, 70, 100, 100, {30 / 255.0f, 30 / 255.0f, 250 / 255.0f, 1}});
    draw();
    // The corner's arc has radius 30 around (50, 50). This pixel is about 28 * 1.41 = 40 away from
    // that centre, so it falls outside the rounded shape.
    EXPECT_GT(distance(at(22, 22), first), 40) << "corner should be cut away";
    EXPECT_LE(distance(at(50, 50), first), 3);
    // The two rectangles share 70 to 120 on both axes, and this pixel lies well inside that
    // overlap.
    EXPECT_LE(distance(at(90, 90), second), 3) << "later elements cover earlier ones";
    EXPECT_LE(distance(at(72, 72), second), 3) << "the square one keeps its corners";
}

TEST_F(RendererTest, UiTextDrawsItsColourInsideItsAlignedSpan) {
    const Rgb ink{20, 200, 40};
    const glm::vec4 inkColour{20 / 255.0f, 200 / 255.0f, 40 / 255.0f, 1};
    const std::string text = "HELLO";
    const float size = 32;
    const float width = renderer->font(true).measure(text, size);
    // The text has to be clearly narrower than its 230 pixel box, or the three alignments would
    // start at nearly the same place.
    ASSERT_GT(width, 50);
    ASSERT_LT(width, 200);
    for (int align : {-1, 0, 1}) {
        frame.ui.clear();
        frame.ui.push_back(UiTextItem{20, 200, 230, 60, text, size, inkColour, align, true});
        draw();
        // For a width of 100 the text starts at 20 when left aligned, at 250 - 100 = 150 when
        // right aligned and at 20 + 130 / 2 = 85 when centred.
        const float start = align < 0 ? 20 : align > 0 ? 250 - width : 20 + (230 - width) / 2;
        const int inSpan =
            countNear(ink, 10, static_cast<int>(start) - 2, 200, static_cast<int>(start + width) + 2, 260);
        const int everywhere = countNear(ink, 10, 0, 0, kWidth, kHeight);
        EXPECT_GT(inSpan, 150) << "align " << align;
        // Equal counts mean that no ink lies outside the expected span. The minimum above keeps
        // two zero counts from passing.
        EXPECT_EQ(inSpan, everywhere) << "align " << align;
    }
}

TEST_F(RendererTest, PictureIsDrawnUprightAndUnknownPicturesFallBackToColour) {
    // 2x2: red, green on the top row; blue, white below.
    const std::vector<std::uint8_t> rgba = {255, 0, 0,   255, 0,   255, 0,   255,
                                            0,   0, 255, 255, 255, 255, 255, 255};
    const int picture = renderer->addPicture(rgba, 2, 2);
    ASSERT_GE(picture, 0);
    EXPECT_EQ(renderer->pictureSize(picture), glm::ivec2(2, 2));
    // A 2x2 picture takes 16 bytes, so 8 are refused with -1, as is a width of zero below.
    EXPECT_EQ(renderer->addPicture(std::span(rgba).first(8), 2, 2), -1);
    EXPECT_EQ(renderer->addPicture(rgba, 0, 2), -1);

    frame.ui.push_back(UiRectItem{0, 0, 200, 200, {1, 1, 1, 1}, 0, 1, picture});
    // This picture number was not handed out by addPicture, so the rectangle has to appear in its
    // plain colour.
    frame.ui.push_back(UiRectItem{200, 300, 50, 50, {1, 1, 0, 1}, 0, 1, 12345});
    draw();
    // The probes sit near the corners, well away from the middle of the enlarged picture, where
    // filtering could mix neighbouring texels.
    EXPECT_LE(distance(at(10, 10), {255, 0, 0}), 3);
    EXPECT_LE(distance(at(190, 10), {0, 255, 0}), 3);
    EXPECT_LE(distance(at(10, 190), {0, 0, 255}), 3);
    EXPECT_LE(distance(at(190, 190), {255, 255, 255}), 3);
    EXPECT_LE(distance(at(225, 325), {255, 255, 0}), 3);
}

class WorldOverlayTest : public RendererTest {
protected:
    static constexpr glm::vec3 kSpot{0, 0, 8};
    static constexpr glm::vec3 kAbove{0, 0.6f, 8};

    // Flat-lit grey ground seen from above; returns the brightness where `where` lands on screen.
    int brightnessAt(const std::function<void(FrameData&)>& add, glm::vec3 where) {
        // The scene is rebuilt from defaults on each call, which also discards what SetUp or an
        // earlier call put in frame. Two results therefore differ only through add and where.
        frame = FrameData{};
        frame.camera = cameraLookingAt({0, 4, 0}, kSpot);
        // With shadows and sunlight off and ambient light full, the ground has an even brightness,
        // so a change at the sampled pixel comes from what add put there.
        frame.env.shadowDistance = 0;
        frame.env.lightColor = {0, 0, 0};
        frame.env.ambient = {1, 1, 1};
        frame.items.push_back(
            {MeshKind::Plane, placed(kSpot, glm::vec3(40)), {0.4f, 0.4f, 0.4f, 1}, 0, false});
        add(frame);
        draw();
        const Rgb c = at(project(frame.camera, where));
        return c.r + c.g + c.b;
    }
};

TEST_F(WorldOverlayTest, OverlaysChangeThePixelsWhereTheyAre) {
    struct Case {
        const char* name;
        glm::vec3 where;
        int sign; // +1 brighter, -1 darker than the bare ground
        std::function<void(FrameData&)> add;
    };
    const Case cases[] = {
        {"blob shadow", kSpot, -1,
         [](FrameData& f) {
             f.shadows.push_back({kSpot, 1.0f, 0.6f});
         }},
        {"additive particle", kAbove, +1,
         [](FrameData& f) {
             f.particles.push_back({kAbove, 0.8f, {1, 1, 1, 1}, true});
         }},
        {"alpha particle", kAbove, +1,
         [](FrameData& f) {
             f.particles.push_back({kAbove, 0.8f, {1, 1, 1, 1}});
         }},
        {"label", kAbove, +1,
         [](FrameData& f) {
             f.labels.push_back({kAbove, "I", 1.5f, {1, 1, 1, 1}, {}, 0, true});
         }},
    };
    for (const Case& c : cases) {
        // The bare ground is measured at the same pixel as the overlay, since kSpot and kAbove
        // land on different parts of the picture.
        const int bare = brightnessAt([](FrameData&) {}, c.where);
        // Multiplying by the sign lets one comparison serve both directions: a shadow that darkens
        // the sum by 90 gives -90 * -1 = 90, which passes.
        EXPECT_GT((brightnessAt(c.add, c.where) - bare) * c.sign, 60) << c.name;
    }
}

TEST_F(WorldOverlayTest, LabelsHideBehindItemsUnlessAlwaysOnTop) {
    const auto wall = [](FrameData& f) {
        // The sight line from the eye at height 4 to the label at 0.6 passes z = 5 at height 4 -
        // 3.4 * 5 / 8 = 1.875. The wall reaches from -0.5 to 2.5, so it blocks the view.
        f.items.push_back({MeshKind::Box, placed({0, 1, 5}, glm::vec3(3, 3, 0.2f)), {0.4f, 0.4f, 0.4f, 1}});
    };
    const int wallOnly = brightnessAt(wall, kAbove);
    const auto labelBehindWall = [&](bool onTop) {
        // onTop is captured by value because the returned function outlives this call's parameter,
        // whereas wall lives until the end of the test and can be held by reference.
        return [&wall, onTop](FrameData& f) {
            wall(f);
            f.labels.push_back({kAbove, "I", 1.5f, {1, 1, 1, 1}, {}, 0, true, onTop});
        };
    };
    EXPECT_NEAR(brightnessAt(labelBehindWall(false), kAbove), wallOnly, 6);
    EXPECT_GT(brightnessAt(labelBehindWall(true), kAbove), wallOnly + 60);
}

TEST_F(RendererTest, CreateFailsClearlyWithoutFonts) {
    Renderer::Options options;
    options.fontPaths = {"/nowhere/a.ttf", "/nowhere/b.ttf"};
    std::string error;
    EXPECT_EQ(Renderer::create(options, error), nullptr);
    // The message must name both fonts, not just the first or last one tried.
    EXPECT_NE(error.find("/nowhere/a.ttf"), std::string::npos) << error;
    EXPECT_NE(error.find("/nowhere/b.ttf"), std::string::npos) << error;
    context->makeCurrent();
}

// A tilted red square on a flat green background: how many pixels of its outline lie between the two colours.
int blendedEdgePixels(GlContext& context, Renderer& renderer, bool& multisampled) {
    FrameData frame;
    frame.camera = cameraLookingAt({0, 0, -10}, {0, 0, 0});
    // A flat background leaves the square's outline as the only place where in-between colours can
    // appear.
    frame.env.skyTop = frame.env.skyHorizon = frame.env.fogColor = {0.1f, 0.8f, 0.1f, 1};
    // Tilting the square keeps its edges from running along pixel rows and columns, so they cross
    // many pixels partway.
    const glm::mat4 tilted = glm::rotate(glm::mat4(1.0f), glm::radians(20.0f), glm::vec3(0, 0, 1));
    frame.items.push_back(
        {MeshKind::Quad, tilted * glm::scale(glm::mat4(1.0f), glm::vec3(4)), {0.9f, 0.1f, 0.1f, 1}});
    renderer.render(context, frame);
    multisampled = context.multisampled();
    const std::vector<std::uint8_t> pixels = context.readPixels();
    // Only the red channel is compared: the centre pixel gives the square's value and the top-left
    // pixel the background's.
    const int inside = pixels[(static_cast<std::size_t>(kHeight / 2) * kWidth + kWidth / 2) * 4];
    const int outside = pixels[0];
    // The outer quarters of the range are ignored as noise. With 230 inside and 26 outside, a
    // quarter is 51 and values between 77 and 179 count as blended.
    const int quarter = (inside - outside) / 4;
    // If the square were missing, the range would shrink to nothing and the count would say
    // nothing about smoothing.
    EXPECT_GT(quarter, 20) << "the box " << inside << " and the background " << outside << " look alike";
    int blended = 0;
    for (std::size_t i = 0; i < pixels.size(); i += 4)
        blended += pixels[i] > outside + quarter && pixels[i] < inside - quarter ? 1 : 0;
    return blended;
}

TEST(AntiAliasingTest, EdgesAreSmoothedWithAndWithoutMultisampling) {
    setLogQuiet(true);
    // With at most one sample the context is not multisampled, so the smoothing has to come from
    // the renderer instead. Both runs must reach the same number of blended pixels.
    for (const int maxSamples : {4, 1}) {
        SCOPED_TRACE("at most " + std::to_string(maxSamples) + " samples");
        std::string error;
        auto context = GlContext::createOffscreen(kWidth, kHeight, error, maxSamples);
        ASSERT_NE(context, nullptr) << error;
        auto renderer = Renderer::create(error);
        ASSERT_NE(renderer, nullptr) << error;
        bool multisampled = false;
        const int blended = blendedEdgePixels(*context, *renderer, multisampled);
        EXPECT_EQ(multisampled, maxSamples > 1);
        // The square's outline runs several hundred pixels; jagged edges have no pixel between the colours.
        EXPECT_GT(blended, 200);
        renderer.reset();
    }
}

TEST(GlContextTest, OffscreenRejectsBadSizes) {
    // Covers a zero, a negative and an excessive dimension. Each must give a null context and a
    // message, not a clamped size.
    for (glm::ivec2 size : {glm::ivec2(0, 10), glm::ivec2(10, -1), glm::ivec2(100000, 10)}) {
        std::string error;
        EXPECT_EQ(GlContext::createOffscreen(size.x, size.y, error), nullptr);
        EXPECT_NE(error.find("out of range"), std::string::npos) << error;
    }
}

TEST(GlContextTest, OffscreenStillWorksWhileSdlVideoRunsAnotherDriver) {
    // As when the game has a window open and wants a headless snapshot: SDL cannot switch drivers.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    // SDL reads this hint when video starts, so clearing it now leaves the dummy driver running
    // but keeps the hint from steering what createOffscreen does.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, nullptr);
    std::string error;
    auto context = GlContext::createOffscreen(8, 4, error);
    ASSERT_NE(context, nullptr) << error;
    // The clear below acts on the bound framebuffer, so the offscreen target has to be bound first
    // for readPixels to see the green.
    context->bindRenderTarget();
    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    const std::vector<std::uint8_t> pixels = context->readPixels();
    ASSERT_EQ(pixels.size(), 8u * 4u * 4u);
    EXPECT_EQ(pixels[1], 255);
    EXPECT_EQ(pixels[0], 0);
    // Torn down in reverse order of creation, with the context gone before the video subsystem is
    // released.
    context.reset();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

} // namespace
} // namespace hr

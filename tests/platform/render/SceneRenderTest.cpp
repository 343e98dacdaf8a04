/*
 * Tests the way a scene becomes a picture: engine.frame() advances the nodes,
 * SceneRenderer::build() turns them into a FrameData, and render() also draws it into an offscreen
 * context whose pixels are read back. The first fixture shares one GL context and renderer between
 * its tests, while engine, scene and SceneRenderer are new for every test. Its cases check pixels,
 * the contents of FrameData, and that lists kept between frames agree with a build from nothing.
 * The rig and particle tests need no GL at all: they step an engine and look at node transforms or
 * emitter output. The order is the same throughout: change the scene, run a frame, then build or
 * inspect.
 */
#include "tests/support/AllocationScope.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>

#include "platform/core/Engine.hpp"
#include "platform/core/Log.hpp"
#include "platform/core/Node.hpp"
#include "platform/core/NodeRef.hpp"
#include "platform/motion/Animator.hpp"
#include "platform/motion/PathFollower.hpp"
#include "platform/render/AnimationRig.hpp"
#include "platform/render/Camera.hpp"
#include "platform/render/Environment.hpp"
#include "platform/render/GlContext.hpp"
#include "platform/render/ImageIo.hpp"
#include "platform/render/MeshRenderer.hpp"
#include "platform/render/ParticleEmitter.hpp"
#include "platform/render/Renderer.hpp"
#include "platform/render/SceneRenderer.hpp"
#include "platform/render/TextLabel.hpp"
#include "platform/ui/UiCanvas.hpp"
#include "platform/ui/UiImage.hpp"
#include "platform/ui/UiRect.hpp"
#include "platform/ui/UiSystem.hpp"
#include "platform/ui/UiText.hpp"

namespace hr {
namespace {

// These scenes are drawn: particles and procedural motion run only while something is drawn.
struct DrawnEngine : Engine {
    DrawnEngine() { setDrawing(true); }
};

// The offscreen target, the engine's screen and the canvas reference all take this size, so the
// canvas is laid out at its reference size and pixel lookups can use these bounds.
constexpr int kWidth = 270;
constexpr int kHeight = 480;
// Fixed step in seconds, so a run does not depend on how fast the machine is.
constexpr double kFrame = 1.0 / 60.0;

struct Rgb {
    int r, g, b;
};

// The largest difference in one channel, not a sum or a Euclidean length: (10,20,30) against
// (12,15,30) gives 5. A tolerance of 6 therefore lets every channel be off by 6 at once.
int distance(Rgb a, Rgb b) {
    return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

// Scales 0..1 to 0..255 with rounding, so 0.6 becomes 153. Alpha is dropped, because pixels are
// compared by colour alone.
Rgb toRgb(glm::vec4 c) {
    return {static_cast<int>(std::lround(c.x * 255)), static_cast<int>(std::lround(c.y * 255)),
            static_cast<int>(std::lround(c.z * 255))};
}

// A camera, a red box, a count label, an environment and a UI canvas with a half-filled bar and a text.
class SceneRenderTest : public ::testing::Test {
protected:
    // Runs once for the whole suite. A failure here leaves the pointers null and the reason in
    // setupError, and SetUp turns that into a failed assertion for each test.
    static void SetUpTestSuite() {
        setLogQuiet(true);
        context = GlContext::createOffscreen(kWidth, kHeight, setupError);
        // The renderer is created on top of the context, so it is tried only when there is one;
        // otherwise setupError keeps the context's message.
        if (context) renderer = Renderer::create(setupError);
    }
    static void TearDownTestSuite() {
        // Reverse order of creation: the renderer has to go while its GL context still exists.
        renderer.reset();
        context.reset();
    }

    // A failed ASSERT returns from here and gtest then skips the test body, so tests may use
    // context and renderer without checking them.
    void SetUp() override {
        ASSERT_NE(context, nullptr) << setupError;
        ASSERT_NE(renderer, nullptr) << setupError;
        context->makeCurrent();
        engine.setScreenSize(kWidth, kHeight);
        Scene& scene = engine.scene();

        Environment& env = scene.createNode("Environment").addComponent<Environment>();
        // Both sky colours are the same, which leaves no gradient: a sky pixel can be compared
        // with kSky without working out its height.
        env.skyTop = env.skyHorizon = kSky;
        env.fogColor = {0.55f, 0.55f, 0.5f, 1.0f};

        Node& eye = scene.createNode("Main Camera");
        eye.setTag("MainCamera");
        eye.setWorldPosition({0, 4, -15});
        // Looking from (0,4,-15) at the origin puts the box in the middle of the picture, and
        // larger z lies further from the eye.
        eye.setWorldRotation(facing(glm::vec3(0, 0, 0) - glm::vec3(0, 4, -15)));
        camera = &eye.addComponent<Camera>();

        Node& box = scene.createNode("Box");
        // Scaled by 2 around the origin, the box reaches from -1 to 1 on each axis; the shadow
        // test relies on its foot being at y = -1.
        box.setLocalScale(glm::vec3(2));
        MeshRenderer& mesh = box.addComponent<MeshRenderer>();
        mesh.color = {0.9f, 0.1f, 0.1f, 1.0f};

        Node& labelNode = scene.createNode("Label");
        labelNode.setWorldPosition(kLabelAt);
        label = &labelNode.addComponent<TextLabel>();
        label->text = "88";
        label->size = 1.2f;
        label->color = {0.1f, 0.9f, 0.1f, 1.0f};

        Node& canvas = scene.createNode("UI");
        UiCanvas& c = canvas.addComponent<UiCanvas>();
        c.referenceWidth = kWidth;
        c.referenceHeight = kHeight;
        Node& bar = scene.createNode("Bar", &canvas);
        bar.addComponent<UiRect>().size = {200, 40, 0};
        bar.getComponent<UiRect>()->position = {0, 170, 0};
        image = &bar.addComponent<UiImage>();
        image->color = {0.1f, 0.2f, 0.95f, 1.0f};
        // Half full, so the pixel test can expect bar colour on one side of the middle and
        // something else on the other.
        image->fill = 0.5f;
        Node& title = scene.createNode("Title", &canvas);
        title.addComponent<UiRect>().size = {240, 60, 0};
        title.getComponent<UiRect>()->position = {0, -180, 0};
        text = &title.addComponent<UiText>();
        text->text = "TAP";
        text->fontSize = 56;
        text->color = {0.95f, 0.85f, 0.1f, 1.0f};
        text->bold = true;
        // Tests start from a scene that has already been through one frame.
        engine.frame(kFrame);
    }

    // Builds this frame with the kept lists and with a renderer that keeps nothing; the first difference.
    ::testing::AssertionResult keptFrameMatchesAFreshBuild() {
        // Both builds read the same engine state, as no engine frame runs between them. The
        // references point into two different SceneRenderers, so the second build does not
        // overwrite the first result.
        const FrameData& kept = sceneRenderer.build(engine, *renderer);
        // New on each call, so it has no earlier frame to reuse. It must stay alive until the
        // comparison ends, because expected refers to its data.
        SceneRenderer fresh(std::filesystem::temp_directory_path());
        const FrameData& expected = fresh.build(engine, *renderer);
        // Sizes are compared first, so the loop below can index both lists with one counter.
        if (kept.items.size() != expected.items.size())
            return ::testing::AssertionFailure()
                   << kept.items.size() << " items kept, " << expected.items.size() << " built afresh";
        for (std::size_t i = 0; i < kept.items.size(); ++i) {
            const DrawItem& a = kept.items[i];
            const DrawItem& b = expected.items[i];
            if (a.mesh != b.mesh) return ::testing::AssertionFailure() << "item " << i << ": mesh";
            // Exact float comparison on purpose: a kept matrix has to be the one a new build
            // computes, not merely close to it. Order matters as well, since items are matched by
            // index.
            if (a.model != b.model) return ::testing::AssertionFailure() << "item " << i << ": model";
            if (a.color != b.color) return ::testing::AssertionFailure() << "item " << i << ": color";
            if (a.castsShadow != b.castsShadow)
                return ::testing::AssertionFailure() << "item " << i << ": castsShadow";
        }
        if (kept.shadows.size() != expected.shadows.size())
            return ::testing::AssertionFailure()
                   << kept.shadows.size() << " shadows kept, " << expected.shadows.size() << " built afresh";
        for (std::size_t i = 0; i < kept.shadows.size(); ++i) {
            // Shadows are checked apart from the items, because a blob can go stale while its mesh
            // entry is still right. Camera, labels, UI and particles are not part of this
            // comparison.
            if (kept.shadows[i].position != expected.shadows[i].position)
                return ::testing::AssertionFailure() << "shadow " << i << ": position";
            if (kept.shadows[i].radius != expected.shadows[i].radius)
                return ::testing::AssertionFailure() << "shadow " << i << ": radius";
        }
        return ::testing::AssertionSuccess();
    }

    // Renders and copies the result into pixels. at() and countNear() read that copy, so they need
    // a draw() first and show the old picture until the next one.
    void draw() {
        sceneRenderer.render(engine, *renderer, *context);
        pixels = context->readPixels();
    }
    Rgb at(int x, int y) const {
        // Four bytes per pixel, row after row from the top: (135, 2) is at (2 * 270 + 135) * 4 =
        // 2700. There is no bounds check, so the caller has to stay inside the picture.
        const std::size_t i = (static_cast<std::size_t>(y) * kWidth + x) * 4;
        return {pixels[i], pixels[i + 1], pixels[i + 2]};
    }
    // Counts over the half-open rectangle [x0,x1) by [y0,y1), clipped to the picture. A rectangle
    // that is empty or wholly outside gives 0, so callers may pass a window that hangs over an
    // edge.
    int countNear(Rgb colour, int tolerance, int x0, int y0, int x1, int y1) const {
        int count = 0;
        for (int y = std::max(y0, 0); y < std::min(y1, kHeight); ++y)
            for (int x = std::max(x0, 0); x < std::min(x1, kWidth); ++x)
                count += distance(at(x, y), colour) <= tolerance ? 1 : 0;
        return count;
    }
    // Gives picture coordinates that can be passed to at() after a cast; the third component is
    // dropped.
    glm::vec2 screenOf(glm::vec3 world) const {
        const glm::vec3 p = camera->worldToScreen(world, kWidth, kHeight);
        return {p.x, p.y};
    }

    static constexpr glm::vec4 kSky{0.6f, 0.3f, 0.7f, 1.0f};
    static constexpr glm::vec3 kLabelAt{5, 1, 0};
    // Shared by the suite, unlike the members below, so what one test loads into the renderer is
    // still there for the next.
    static std::unique_ptr<GlContext> context;
    static std::unique_ptr<Renderer> renderer;
    static std::string setupError;
    DrawnEngine engine;
    // Declared after engine and therefore destroyed before it, so the lists it keeps do not
    // outlive the scene they were filled from.
    SceneRenderer sceneRenderer{std::filesystem::temp_directory_path()};
    // The raw pointers below do not own anything: they point at components of nodes in this test's
    // scene and are valid only as long as those nodes are.
    Camera* camera = nullptr;
    TextLabel* label = nullptr;
    UiImage* image = nullptr;
    UiText* text = nullptr;
    std::vector<std::uint8_t> pixels;
};

std::unique_ptr<GlContext> SceneRenderTest::context;
std::unique_ptr<Renderer> SceneRenderTest::renderer;
std::string SceneRenderTest::setupError;

TEST_F(SceneRenderTest, SkyBoxLabelAndUiLandWhereTheSceneSaysTheyAre) {
    draw();
    EXPECT_LE(distance(at(kWidth / 2, 2), toRgb(kSky)), 6) << "the Environment's sky at the top";

    const glm::vec2 box = screenOf({0, 0, 0});
    const Rgb seen = at(static_cast<int>(box.x), static_cast<int>(box.y));
    // Checks that red clearly dominates instead of matching the mesh colour, which leaves room for
    // shading on the face that is seen.
    EXPECT_TRUE(seen.r > 120 && seen.r > 2 * seen.g && seen.r > 2 * seen.b)
        << "box at " << box.x << "," << box.y << " is " << seen.r << "," << seen.g << "," << seen.b;

    const glm::vec2 labelAt = screenOf(kLabelAt);
    const int lx = static_cast<int>(labelAt.x), ly = static_cast<int>(labelAt.y);
    // Glyph edges blend with what is behind them, so this asks for more than 20 matching pixels in
    // a 50 by 40 window rather than for one exact pixel.
    EXPECT_GT(countNear(toRgb(label->color), 40, lx - 25, ly - 20, lx + 25, ly + 20), 20)
        << "label colour around " << lx << "," << ly;
    // Guards against a label drawn upside down or in the wrong place: from the top of the picture
    // to 40 rows above the label nothing may have its colour.
    EXPECT_EQ(countNear(toRgb(label->color), 40, 0, 0, kWidth, ly - 40), 0) << "label colour far above it";

    const UiScreenRect bar = engine.scene().findByName("Bar")->getComponent<UiRect>()->screenRect();
    // Without a bar of real width the samples below would fall on nearly the same pixel and prove
    // nothing.
    ASSERT_GT(bar.width, 100.0f);
    const Rgb blue = toRgb(image->color);
    const int midY = static_cast<int>(bar.y + bar.height / 2);
    // The samples keep clear of the fill edge at 0.5. On a bar 200 pixels wide, 0.45 is 90 pixels
    // in and must be blue, while 0.55 is 110 pixels in and must not be.
    for (float along : {0.05f, 0.25f, 0.45f, 0.55f, 0.75f, 0.95f}) {
        const int x = static_cast<int>(bar.x + along * bar.width);
        EXPECT_EQ(distance(at(x, midY), blue) <= 6, along < 0.5f) << "bar at " << along << " of its width";
    }

    const UiScreenRect title = engine.scene().findByName("Title")->getComponent<UiRect>()->screenRect();
    EXPECT_GT(countNear(toRgb(text->color), 30, static_cast<int>(title.x), static_cast<int>(title.y),
                        static_cast<int>(title.x + title.width), static_cast<int>(title.y + title.height)),
              100);
}

TEST_F(SceneRenderTest, FrameMirrorsCameraEnvironmentAndComponents) {
    // Only builds and does not draw, so the checks are on the data handed to the renderer and not
    // on pixels.
    const FrameData& frame = sceneRenderer.build(engine, *renderer);
    const Node& eye = camera->node();
    EXPECT_LT(glm::length(frame.camera.position - eye.worldPosition()), 1e-5f);
    // A quaternion and its negative are the same rotation, hence the absolute value of the dot
    // product.
    EXPECT_GT(std::abs(glm::dot(frame.camera.rotation, eye.worldRotation())), 0.9999f);
    EXPECT_FLOAT_EQ(frame.camera.fovYDegrees, camera->fieldOfView);
    EXPECT_EQ(frame.env.skyTop, kSky);

    ASSERT_EQ(frame.items.size(), 1u);
    EXPECT_EQ(frame.items[0].mesh, MeshKind::Box);
    // One soft blob under the box, at its foot.
    ASSERT_EQ(frame.shadows.size(), 1u);
    // The box is centred on the origin with scale 2, so its underside is at 0 - 1 = -1.
    EXPECT_NEAR(frame.shadows[0].position.y, -1.0f, 0.05f);
    EXPECT_NEAR(frame.shadows[0].position.x, 0.0f, 1e-4f);
    EXPECT_GT(frame.shadows[0].radius, 1.0f);

    ASSERT_EQ(frame.labels.size(), 1u);
    EXPECT_EQ(frame.labels[0].text, "88");
    // Drawn a little nearer the eye along the same ray, shrunk to look the size it says.
    const Label3D& drawn = frame.labels[0];
    const glm::vec3 eyeAt = eye.worldPosition();
    const glm::vec3 toNode = kLabelAt - eyeAt, toLabel = drawn.position - eyeAt;
    // The cross product of two unit vectors is as long as the sine of the angle between them; near
    // zero means the label still lies on the ray from the eye to its node.
    EXPECT_LT(glm::length(glm::cross(glm::normalize(toNode), glm::normalize(toLabel))), 1e-4f);
    EXPECT_LT(glm::length(toLabel), glm::length(toNode));
    // Apparent size is height over distance. The node is sqrt(25 + 9 + 225), about 16.09, from the
    // eye, so a size of 1.2 gives about 0.0746, and the nearer, smaller label must give the same
    // ratio.
    EXPECT_NEAR(drawn.worldHeight * renderer->font(true).capHeight() / glm::length(toLabel),
                label->size / glm::length(toNode), 1e-5f);
    EXPECT_GT(frame.labels[0].outline, 0.0f);

    // Hidden and switched-off things are not drawn.
    engine.scene().findByName("Box")->setActive(false);
    // An empty text must leave no label entry, even though the node and its component are still
    // active.
    label->text.clear();
    sceneRenderer.build(engine, *renderer);
    EXPECT_TRUE(sceneRenderer.frame().items.empty());
    EXPECT_TRUE(sceneRenderer.frame().shadows.empty());
    EXPECT_TRUE(sceneRenderer.frame().labels.empty());
}

// The frame is filled from lists kept between frames: every kind of change the scene goes through must
// still show in the next frame, and frames without a structural change must not walk the scene again.
TEST_F(SceneRenderTest, KeptListsFollowEveryChangeOfTheScene) {
    Scene& scene = engine.scene();
    Node& box = *scene.findByName("Box");
    // Filled in by the second step and captured by reference, so later steps see the values. Both
    // dangle once the child is removed, and no step after that one touches them.
    Node* child = nullptr;
    MeshRenderer* childMesh = nullptr;
    Node& far = scene.createNode("Far");
    far.setWorldPosition({0, 0, 3000}); // well past the camera's far plane
    far.addComponent<MeshRenderer>().mesh = "Torus";
    struct Step {
        const char* what;
        std::function<void()> change;
        std::vector<MeshKind> drawn; // in scene order
    };
    // Steps build on each other, so their order cannot be changed freely. The torus at z = 3000 is
    // about 3015 from an eye at z = -15: outside a far plane of 400, inside one of 5000.
    const std::vector<Step> steps = {
        {"as loaded (the far torus is left out)", [] {}, {MeshKind::Box}},
        {"a mesh on a new child of the box",
         [&] {
             child = &scene.createNode("Child", &box);
             childMesh = &child->addComponent<MeshRenderer>();
             childMesh->mesh = "Sphere";
         },
         {MeshKind::Box, MeshKind::Sphere}},
        {"the child's mesh renamed", [&] { childMesh->mesh = "Cone"; }, {MeshKind::Box, MeshKind::Cone}},
        {"the box switched off, child and all", [&] { box.setActive(false); }, {}},
        {"the box on again", [&] { box.setActive(true); }, {MeshKind::Box, MeshKind::Cone}},
        {"the child removed", [&] { scene.destroy(*child); }, {MeshKind::Box}},
        {"the far plane pushed past the torus",
         [&] { camera->farPlane = 5000.0f; },
         {MeshKind::Box, MeshKind::Torus}},
        {"and back again", [&] { camera->farPlane = 400.0f; }, {MeshKind::Box}},
        {"the far torus brought beside the box",
         [&] {
             far.setWorldPosition({3, 0, 0});
         },
         {MeshKind::Box, MeshKind::Torus}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        // The change goes through an engine frame before the build, as it would in a running
        // program.
        engine.frame(kFrame);
        const FrameData& frame = sceneRenderer.build(engine, *renderer);
        std::vector<MeshKind> drawn;
        for (const DrawItem& item : frame.items)
            drawn.push_back(item.mesh);
        EXPECT_EQ(drawn, step.drawn);
    }
    // Read after the last step has been built, so that step's own walk is already counted and the
    // five unchanged frames below must add none.
    const std::uint64_t walks = sceneRenderer.sceneWalks();
    for (int i = 0; i < 5; ++i) {
        engine.frame(kFrame);
        sceneRenderer.build(engine, *renderer);
    }
    EXPECT_EQ(sceneRenderer.sceneWalks(), walks) << "steady frames walked the scene";
    EXPECT_GE(sceneRenderer.lastBuildMicroseconds(), 0.0f);
}

// What the kept lists remember of a mesh (its bounds, its reach, its kind, its distance) must never outlive
// the change that makes it stale: after each change the frame equals the one a renderer with nothing kept
// builds.
TEST_F(SceneRenderTest, KeptFramesEqualAFreshBuildAfterEveryChange) {
    Scene& scene = engine.scene();
    Node& box = *scene.findByName("Box");
    // The mesh sits on a child, so that moving or scaling the holder has to reach a kept entry
    // whose own node was not touched.
    Node& holder = scene.createNode("Holder");
    Node& part = scene.createNode("Part", &holder);
    part.setLocalPosition({2, 1, 0});
    MeshRenderer& partMesh = part.addComponent<MeshRenderer>();
    partMesh.mesh = "Sphere";
    partMesh.color = {0.2f, 0.6f, 0.9f, 1.0f};
    Node& far = scene.createNode("Far");
    far.setWorldPosition({0, 0, 1500});
    far.addComponent<MeshRenderer>().mesh = "Cylinder";
    struct Step {
        const char* what;
        std::function<void()> change;
    };
    // Cumulative again: each step is compared with all earlier ones still in force. The last puts
    // the eye at z = 1490, so the cylinder at 1500 comes into range without having moved while the
    // rest is left far behind.
    const std::vector<Step> steps = {
        {"as built", [] {}},
        {"the box moved",
         [&] {
             box.setWorldPosition({-1, 0.5f, 2});
         }},
        {"the box stretched",
         [&] {
             box.setLocalScale({3, 0.5f, 1});
         }},
        {"the box turned",
         [&] {
             box.setLocalEulerAngles({0, 40, 10});
         }},
        {"the part's mesh renamed to a taller one", [&] { partMesh.mesh = "Capsule"; }},
        {"the part's mesh renamed to a flat one", [&] { partMesh.mesh = "Plane"; }},
        {"the part's parent moved",
         [&] {
             holder.setWorldPosition({1, 2, 3});
         }},
        {"the part's parent scaled", [&] { holder.setLocalScale(glm::vec3(2)); }},
        {"the part tinted",
         [&] {
             partMesh.material().color = {1, 1, 0, 1};
         }},
        {"the part's shadow switched off", [&] { partMesh.castsShadow = false; }},
        {"the far cylinder brought near",
         [&] {
             far.setWorldPosition({-4, 0, 4});
         }},
        {"and sent far again",
         [&] {
             far.setWorldPosition({0, 0, 1500});
         }},
        {"the eye jumped to it",
         [&] {
             camera->node().setWorldPosition({0, 4, 1490});
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        engine.frame(kFrame);
        // An EXPECT, so one stale value does not hide what the remaining steps would show.
        EXPECT_TRUE(keptFrameMatchesAFreshBuild());
    }
}

// Nodes are made, moved, switched and removed at random, so removed nodes come back as new ones (the scene
// reuses them) and moves of a reused slot reach the kept lists: every frame must still equal a fresh build.
TEST_F(SceneRenderTest, KeptFramesEqualAFreshBuildThroughRandomChurn) {
    Scene& scene = engine.scene();
    // A fixed seed, so a failing round can be run again with the same changes.
    std::mt19937 random(20270103);
    const auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
    const auto spot = [&] {
        // Thousandths from 0 to 2000 become -1 to 1, then are scaled: a draw of 500 with span 8
        // gives (0.5 - 1) * 8 = -4.
        const auto coord = [&](float span) {
            return (static_cast<float>(random() % 2001) / 1000.0f - 1.0f) * span;
        };
        // Mostly in view, sometimes well past the far plane.
        return chance(20) ? glm::vec3(coord(20), 0, 900 + coord(200))
                          : glm::vec3(coord(8), coord(2), coord(8));
    };
    static constexpr const char* kMeshes[] = {"Box", "Sphere", "Cone", "Cylinder", "Capsule", "Torus"};
    // References rather than raw pointers: get() returns null once the node is gone, which is how
    // removed nodes are noticed here.
    std::vector<NodeRef> live;
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        std::erase_if(live, [](const NodeRef& ref) { return ref.get() == nullptr; });
        const int moves = 1 + static_cast<int>(random() % 4);
        for (int m = 0; m < moves; ++m) {
            // One draw out of 100 picks the change: 0-29 make, 30-49 remove, 50-74 move, 75-84
            // switch on or off, 85-92 scale, 93-99 change the mesh.
            const int what = static_cast<int>(random() % 100);
            Node* some = live.empty() ? nullptr : live[random() % live.size()].get();
            // The list is pruned once per round, so a node removed earlier in the same round can
            // still be picked and comes back null. Such a pick, like an empty list, makes a new
            // node instead.
            if (what < 30 || some == nullptr) {
                Node* parent = some != nullptr && chance(40) ? some : nullptr;
                Node& made = scene.createNode("Churn", parent);
                // A child gets a fixed offset from its parent, so it follows the parent's moves
                // and scale; a root gets a random spot.
                made.setLocalPosition(parent ? glm::vec3(1, 0.5f, 0) : spot());
                MeshRenderer& mesh = made.addComponent<MeshRenderer>();
                mesh.mesh = kMeshes[random() % std::size(kMeshes)];
                mesh.color = {0.3f, 0.7f, 0.2f, 1.0f};
                live.push_back(made.ref());
            } else if (what < 50) {
                scene.destroy(*some);
            } else if (what < 75) {
                some->setWorldPosition(spot());
            } else if (what < 85) {
                some->setActive(!some->activeSelf());
            } else if (what < 93) {
                // Gives 0.5 to 3.4 in steps of 0.1, so a scale is never zero or negative.
                some->setLocalScale(glm::vec3(0.5f + static_cast<float>(random() % 30) / 10.0f));
            } else if (MeshRenderer* mesh = some->getComponent<MeshRenderer>()) {
                mesh->mesh = kMeshes[random() % std::size(kMeshes)];
            }
        }
        engine.frame(kFrame);
        // Stops at the first bad round: the changes pile up, so later rounds would mostly repeat
        // the same difference.
        ASSERT_TRUE(keptFrameMatchesAFreshBuild());
    }
}

TEST_F(SceneRenderTest, UiPicturesLoadFromTheAssetFolderOnce) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "hr-scene-render-test";
    std::filesystem::create_directories(dir / "ui");
    // A 4 by 4 picture with four bytes per pixel, 64 bytes in all.
    const std::vector<std::uint8_t> white(4 * 4 * 4, 255);
    std::string error;
    ASSERT_TRUE(writePng((dir / "ui" / "white.png").string(), white, 4, 4, error)) << error;
    // A renderer of its own, because the asset folder is given at construction and the fixture's
    // looks in the plain temp folder. The picture name below is relative to that folder.
    SceneRenderer local(dir);
    image->picture = "ui/white.png";
    image->fill = 1.0f;
    const FrameData& frame = local.build(engine, *renderer);
    ASSERT_FALSE(frame.ui.empty());
    const auto* rect = std::get_if<UiRectItem>(&frame.ui[0]);
    ASSERT_NE(rect, nullptr);
    EXPECT_GE(rect->picture, 0);
    EXPECT_EQ(renderer->pictureSize(rect->picture), glm::ivec2(4, 4));
    // Copied out now, because rect points into the frame that the next build fills again.
    const int first = rect->picture;
    local.build(engine, *renderer);
    EXPECT_EQ(std::get<UiRectItem>(local.frame().ui[0]).picture, first) << "loaded again";

    image->picture = "ui/missing.png";
    local.build(engine, *renderer);
    // Index -1 means the rectangle has no picture; the item itself is still in the list.
    EXPECT_EQ(std::get<UiRectItem>(local.frame().ui[0]).picture, -1) << "a missing picture draws plain";
    std::filesystem::remove_all(dir);
}

TEST_F(SceneRenderTest, SteadyFrameBuildAllocatesNothing) {
#if defined(HR_COUNTS_ALLOCATIONS)
    Node& sparks = engine.scene().createNode("Sparks");
    sparks.setWorldPosition({-3, 1, 0});
    ParticleEmitter& emitter = sparks.addComponent<ParticleEmitter>();
    emitter.mode = "glow";
    emitter.count = 20;
    // Warm-up: the first builds may grow the kept lists, and only a build that finds them large
    // enough can do without allocating.
    for (int i = 0; i < 10; ++i) {
        engine.frame(kFrame);
        sceneRenderer.build(engine, *renderer);
    }
    // Without particles in the frame the measurement would pass without covering them.
    ASSERT_FALSE(sceneRenderer.frame().particles.empty());
    // The engine's frame runs before the scope opens, so only the build is counted.
    engine.frame(kFrame);
    AllocationScope scope;
    if (!scope.available) GTEST_SKIP() << "the sanitizer runtime offers no allocation hooks";
    sceneRenderer.build(engine, *renderer);
    // Taken before the assertion, so anything the test macros allocate is not part of the count.
    const int allocations = scope.allocations();
    EXPECT_EQ(allocations, 0);
#else
    GTEST_SKIP() << "allocations are counted in sanitizer builds only";
#endif
}

// --- The rig
// ------------------------------------------------------------------------------------------------

// A teen body on a runner: Runner (PathFollower) > Teen (Animator, AnimationRig) > parts.
class SceneRenderRig : public ::testing::Test {
protected:
    void SetUp() override {
        setLogQuiet(true);
        Scene& scene = engine.scene();
        Node& runner = scene.createNode("Runner");
        follower = &runner.addComponent<PathFollower>();
        follower->speed = 16.0f;
        body = &scene.createNode("Teen", &runner);
        // A scale other than 1, and rest positions other than zero below, so a test can tell
        // whether the rig overwrites them.
        body->setLocalScale(glm::vec3(4));
        for (const char* name : {"Body", "Head", "ArmL", "ArmR", "LegL", "LegR"})
            scene.createNode(name, body);
        body->findChild("Head")->setLocalPosition({0, 0.5f, 0});
        body->findChild("ArmL")->setLocalPosition({-0.2f, 0.35f, 0});
        anim = &body->addComponent<Animator>();
        anim->rig = "teen";
        rig = &body->addComponent<AnimationRig>();
    }
    void run(double seconds) {
        // Rounds instead of truncating: 0.3 / (1/60) may come out just below 18, and truncation
        // would then lose a frame.
        for (int i = 0; i < static_cast<int>(std::lround(seconds / kFrame)); ++i)
            engine.frame(kFrame);
    }
    Node& part(const char* name) const { return *body->findChild(name); }
    // Where a limb hanging down from its pivot points now, in the body's space.
    glm::vec3 pointing(const char* name) const { return part(name).localRotation() * glm::vec3(0, -1, 0); }

    DrawnEngine engine;
    PathFollower* follower = nullptr;
    Node* body = nullptr;
    Animator* anim = nullptr;
    AnimationRig* rig = nullptr;
};

TEST_F(SceneRenderRig, WalkSwingsOppositeLimbsAndNeverScales) {
    EXPECT_EQ(rig->partCount(), 6u);
    float largest = 0.0f;
    for (int i = 0; i < 60; ++i) {
        run(kFrame);
        const float left = pointing("LegL").z, right = pointing("LegR").z;
        largest = std::max(largest, std::abs(left));
        // Near the middle of the swing both legs hang almost straight and the sign of z says
        // little, so the opposite-sign check waits until the left leg is clearly out.
        if (std::abs(left) > 0.1f) {
            EXPECT_LT(left * right, 0.0f) << "legs swing in step at frame " << i;
        }
    }
    EXPECT_GT(largest, 0.3f) << "legs hardly move";
    EXPECT_EQ(body->localScale(), glm::vec3(4));
    for (const char* name : {"Body", "Head", "ArmL", "LegR"})
        EXPECT_EQ(part(name).localScale(), glm::vec3(1)) << name;
    EXPECT_EQ(part("ArmL").localPosition().x, -0.2f) << "the rest position is kept";
}

TEST_F(SceneRenderRig, TimeFlowingPushesUntilItEndsEvenWhenAnotherTriggerFollows) {
    follower->speed = 0.0f;
    anim->setTrigger("TimeFlowing");
    run(0.6);
    EXPECT_EQ(rig->action(), AnimationRig::Action::Push);
    // A hanging limb points to (0,-1,0) and one held straight ahead to (0,0,1). A z above 0.9
    // means within about 26 degrees of forward.
    EXPECT_GT(pointing("ArmL").z, 0.9f) << "arms point forward";
    EXPECT_GT(pointing("ArmR").z, 0.9f);
    // Two triggers in one frame: the rig still sees the end of the flow.
    anim->setTrigger("EndTimeFlowing");
    anim->setTrigger("Walking");
    run(0.6);
    EXPECT_EQ(rig->action(), AnimationRig::Action::Move);
    EXPECT_LT(pointing("ArmL").z, 0.3f);
}

TEST_F(SceneRenderRig, NothingMovesWhileSwitchedOffOrFrozen) {
    run(0.3);
    // A copy, so the exact comparisons below are with the pose before the freeze. The rig has been
    // moving for 18 frames by then.
    const glm::quat leg = part("LegL").localRotation();
    anim->setEnabled(false);
    run(0.3);
    EXPECT_EQ(part("LegL").localRotation(), leg);
    // Switched on again before time is stopped, so the second check depends on the time scale
    // alone.
    anim->setEnabled(true);
    engine.time().setTimeScale(0.0f);
    run(0.3);
    EXPECT_EQ(part("LegL").localRotation(), leg);
}

TEST_F(SceneRenderRig, DanceRaisesArmsAndGameOverSlumps) {
    anim->setTrigger("Dance");
    run(0.8);
    EXPECT_EQ(rig->action(), AnimationRig::Action::Dance);
    // Arms at rest have y = -1, so a positive y means they are raised above the shoulder.
    EXPECT_GT(pointing("ArmL").y, 0.3f) << "arms up";
    anim->setTrigger("GameOver");
    run(1.5);
    EXPECT_EQ(rig->action(), AnimationRig::Action::Slump);
    EXPECT_GT((part("Head").localRotation() * glm::vec3(0, 0, 1)).y, -1.0f);
    // The head's forward axis has y = 0 when upright. Below -0.3 it is tipped down by more than 17
    // degrees, and the check above keeps it short of straight down.
    EXPECT_LT((part("Head").localRotation() * glm::vec3(0, 0, 1)).y, -0.3f) << "head hangs";
}

TEST(SceneRenderRigKinds, ChestFiguresSpinAndBob) {
    setLogQuiet(true);
    DrawnEngine engine;
    Scene& scene = engine.scene();
    // Every figure gets the same full set of parts, whichever kind it is, so the rig kind is what
    // makes them behave differently.
    const auto rigged = [&](const char* name, const char* kind) -> Node& {
        Node& n = scene.createNode(name);
        for (const char* partName : {"Lid", "Head", "Body", "ArmL", "ArmR", "LegL", "LegR"})
            scene.createNode(partName, &n);
        n.addComponent<Animator>().rig = kind;
        n.addComponent<AnimationRig>();
        return n;
    };
    Node& chest = rigged("Chest", "chest");
    Node& figureA = rigged("FigureA", "figure");
    Node& figureB = rigged("FigureB", "figure");
    Node& spinner = rigged("Spinner", "spin");
    Node& bobber = rigged("Bobber", "bob");
    bobber.setLocalPosition({2, 1, 0});
    figureA.getComponent<Animator>()->setInteger("pose", 3);
    figureB.getComponent<Animator>()->setInteger("pose", 9);
    // Half a second without a trigger: the lid must not open by itself, while the poses have time
    // to show.
    for (int i = 0; i < 30; ++i)
        engine.frame(kFrame);
    const glm::vec3 lidShut = chest.findChild("Lid")->localRotation() * glm::vec3(0, 0, 1);
    EXPECT_NEAR(lidShut.z, 1.0f, 1e-4f) << "a lid stays shut until opened";
    chest.getComponent<Animator>()->setTrigger("Open");
    float lowest = 10.0f, highest = -10.0f;
    for (int i = 0; i < 90; ++i) {
        engine.frame(kFrame);
        lowest = std::min(lowest, bobber.localPosition().y);
        highest = std::max(highest, bobber.localPosition().y);
        // The position read back already contains the current bob. The rig has to tell its own
        // offset from this move, or the height would drift away from 1.
        bobber.setLocalPosition(bobber.localPosition() + glm::vec3(0.01f, 0, 0)); // the game moves it too
    }
    const glm::vec3 lidOpen = chest.findChild("Lid")->localRotation() * glm::vec3(0, 0, 1);
    // The lid's forward axis starts at (0,0,1); a y above 0.7 means it has turned up by more than
    // about 44 degrees.
    EXPECT_GT(lidOpen.y, 0.7f) << "the lid swung up";

    const auto armAngle = [](Node& n) { return n.findChild("ArmL")->localRotation(); };
    // The dot product of two unit quaternions is the cosine of half the angle between them, so
    // below 0.999 means the arms differ by more than about 5 degrees.
    EXPECT_LT(std::abs(glm::dot(armAngle(figureA), armAngle(figureB))), 0.999f) << "poses differ";
    EXPECT_LT(std::abs(glm::dot(armAngle(figureA), glm::quat(1, 0, 0, 0))), 0.999f) << "pose 3 moves the arm";

    // Forward gains an x part while up stays up, which together leave only a turn about Y.
    EXPECT_GT(std::abs((spinner.localRotation() * glm::vec3(0, 0, 1)).x), 0.1f) << "spin turns about Y";
    EXPECT_NEAR((spinner.localRotation() * glm::vec3(0, 1, 0)).y, 1.0f, 1e-4f);
    EXPECT_GT(highest - lowest, 0.2f) << "bobs";
    EXPECT_NEAR((highest + lowest) / 2.0f, 1.0f, 0.1f) << "around where it was put";
    // 90 moves of 0.01 from a start of 2 make 2.9.
    EXPECT_NEAR(bobber.localPosition().x, 2.9f, 1e-3f) << "the game's own moves are kept";
    EXPECT_EQ(bobber.localScale(), glm::vec3(1));
}

// --- Particles
// ----------------------------------------------------------------------------------------------

std::vector<Particle> particlesOf(const ParticleEmitter& emitter) {
    std::vector<Particle> out;
    // Appends to the list it is given, so starting from an empty one yields this emitter's
    // particles alone.
    emitter.appendParticles(out);
    return out;
}

TEST(SceneRenderParticles, BurstFiresOnceAndFades) {
    setLogQuiet(true);
    DrawnEngine engine;
    Node& fx = engine.scene().createNode("Fx");
    fx.setWorldPosition({0, 1, 0});
    ParticleEmitter& burst = fx.addComponent<ParticleEmitter>();
    burst.count = 30;
    burst.lifetime = 0.5f;
    engine.frame(kFrame);
    EXPECT_EQ(burst.liveCount(), 30);
    const float size = particlesOf(burst).front().size;
    EXPECT_GT(size, 0.0f);
    // 40 frames are about 0.67 seconds, longer than the lifetime of 0.5, so the whole burst has to
    // be gone.
    for (int i = 0; i < 40; ++i)
        engine.frame(kFrame);
    EXPECT_EQ(burst.liveCount(), 0) << "no second burst, all faded";
    // Off and on again without a frame in between must be enough to arm the burst once more.
    fx.setActive(false);
    fx.setActive(true);
    engine.frame(kFrame);
    EXPECT_EQ(burst.liveCount(), 30) << "bursts again when shown again";
}

TEST(SceneRenderParticles, StreamFlowsIntoItsTargetAndRunsRepeat) {
    setLogQuiet(true);
    // Each call has its own engine with the same seed, so nothing carries over and two runs can be
    // compared particle by particle.
    const auto runOnce = [](std::vector<Particle>& last, float& closest) {
        DrawnEngine engine;
        engine.random().seed(7);
        Node& target = engine.scene().createNode("Obstacle");
        target.setWorldPosition({0, 1, 10});
        Node& body = engine.scene().createNode("Body");
        ParticleEmitter& stream = body.addComponent<ParticleEmitter>();
        stream.mode = "stream";
        stream.rate = 40;
        stream.speed = 8;
        stream.target = target.ref();
        closest = 100.0f;
        for (int i = 0; i < 120; ++i) {
            engine.frame(kFrame);
            for (const Particle& p : particlesOf(stream))
                closest = std::min(closest, glm::length(p.position - target.worldPosition()));
        }
        last = particlesOf(stream);
        for (const Particle& p : last)
            EXPECT_LT(p.position.z, 10.5f) << "nothing flies past the target";
    };
    std::vector<Particle> a, b;
    float closestA = 0, closestB = 0;
    runOnce(a, closestA);
    runOnce(b, closestB);
    ASSERT_GT(a.size(), 10u);
    EXPECT_LT(closestA, 1.0f) << "particles reach the target";
    // The loop indexes both lists with one counter, so unequal lengths have to stop the test here.
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        EXPECT_EQ(a[i].position, b[i].position) << "same seed, same particles";
}

TEST(SceneRenderParticles, GlowStartsFullAndScalesWithItsNode) {
    setLogQuiet(true);
    DrawnEngine engine;
    Node& small = engine.scene().createNode("Small");
    Node& big = engine.scene().createNode("Big");
    big.setLocalScale(glm::vec3(6));
    for (Node* n : {&small, &big}) {
        ParticleEmitter& glow = n->addComponent<ParticleEmitter>();
        glow.mode = "glow";
        glow.count = 12;
    }
    // One frame only: at least 10 of the 12 must be there at once, so a glow that fills up slowly
    // would fail.
    engine.frame(kFrame);
    const auto smallOnes = particlesOf(*small.getComponent<ParticleEmitter>());
    const auto bigOnes = particlesOf(*big.getComponent<ParticleEmitter>());
    EXPECT_GE(smallOnes.size(), 10u);
    ASSERT_FALSE(bigOnes.empty());
    float smallSize = 0, bigSize = 0;
    for (const Particle& p : smallOnes)
        smallSize = std::max(smallSize, p.size);
    for (const Particle& p : bigOnes)
        bigSize = std::max(bigSize, p.size);
    // Compares the largest particle of each, so a single small one does not decide. The node scale
    // is 6 and the check asks for more than 3 times, which leaves room for sizes that vary.
    EXPECT_GT(bigSize, 3.0f * smallSize);
    EXPECT_TRUE(bigOnes.front().additive);
}

} // namespace
} // namespace hr

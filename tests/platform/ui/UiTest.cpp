/*
 * Drives the UI system through scene nodes: canvases scale, rects are laid out, pointer events
 * become button presses, and visible elements become draw commands. The fixture wires buttons to
 * an ActionProbe whose counters show which action ran and how often. Most tests feed pointer
 * events into the fixture's own Input and pass it straight to the UI system, without running an
 * engine frame. Expected rects are in screen pixels with y growing downwards, while positions and
 * sizes are given in reference pixels, which equal screen pixels at 1080 x 1920.
 */
#include "platform/core/ComponentRegistry.hpp"
#include "platform/core/Engine.hpp"
#include "platform/core/Node.hpp"
#include "platform/input/Input.hpp"
#include "platform/scene/SceneLoader.hpp"
#include "platform/ui/UiButton.hpp"
#include "platform/ui/UiCanvas.hpp"
#include "platform/ui/UiComponents.hpp"
#include "platform/ui/UiImage.hpp"
#include "platform/ui/UiRect.hpp"
#include "platform/ui/UiSystem.hpp"
#include "platform/ui/UiText.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace hr {

namespace {

// Counts the actions buttons call on it.
class ActionProbe : public Component {
public:
    void startGame() { ++starts; }
    void pauseGame() { ++pauses; }
    int starts = 0;
    int pauses = 0;
};

// Feeds the failure message of near, so that a wrong rect is shown with all four numbers.
std::string describe(const UiScreenRect& r) {
    return "{" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " + std::to_string(r.width) + " x " +
           std::to_string(r.height) + "}";
}

::testing::AssertionResult near(const UiScreenRect& actual, const UiScreenRect& expected) {
    // Applied to each of the four numbers on its own, in pixels. A NaN fails every comparison and
    // so ends in the failure below.
    const float tolerance = 1e-3f;
    if (std::abs(actual.x - expected.x) < tolerance && std::abs(actual.y - expected.y) < tolerance &&
        std::abs(actual.width - expected.width) < tolerance &&
        std::abs(actual.height - expected.height) < tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << describe(actual) << " is not " << describe(expected);
}

// Rect fields are three-component vectors, though layout tests need x and y alone; z is set to
// zero.
glm::vec3 v3(glm::vec2 v) {
    return {v, 0.0f};
}

// Builds an engine with the UI types registered, a probe on a node named Game, and helpers for
// making canvases, elements and buttons and for playing pointer input.
class UiTest : public ::testing::Test {
protected:
    UiTest() {
        registerUiComponents(types);
        // Buttons hold an action as text, so these names are what links "StartGame" to the method.
        // A button with another spelling presses nothing.
        types.add<ActionProbe>("ActionProbe")
            .action("StartGame", &ActionProbe::startGame)
            .action("PauseGame", &ActionProbe::pauseGame);
        engine.setRegistry(&types);
        probe = &scene.createNode("Game").addComponent<ActionProbe>();
    }

    // Canvases with a higher sortOrder are drawn later and get taps first, which the overlap tests
    // rely on.
    Node& makeCanvas(int sortOrder = 0, const char* name = "Canvas") {
        Node& n = scene.createNode(name);
        n.addComponent<UiCanvas>().sortOrder = sortOrder;
        return n;
    }
    // Sets the raw fields. With equal anchors size is the element's own size; with anchors apart
    // it is added to the stretched span, so zero fills the span and a negative size shrinks it.
    static UiRect& addRect(Node& n, glm::vec2 anchorMin, glm::vec2 anchorMax, glm::vec2 pivot,
                           glm::vec2 position, glm::vec2 size) {
        UiRect& r = n.addComponent<UiRect>();
        r.anchorMin = v3(anchorMin);
        r.anchorMax = v3(anchorMax);
        r.pivot = v3(pivot);
        r.position = v3(position);
        r.size = v3(size);
        return r;
    }
    Node& makeElement(Node& parent, const char* name, glm::vec2 anchorMin, glm::vec2 anchorMax,
                      glm::vec2 pivot, glm::vec2 position, glm::vec2 size) {
        Node& n = scene.createNode(name, &parent);
        addRect(n, anchorMin, anchorMax, pivot, position, size);
        return n;
    }
    /// A button centred on `centre` (reference pixels from the parent's top-left) wired to the probe.
    Node& makeButton(Node& parent, const char* name, glm::vec2 centre, glm::vec2 size, const char* action) {
        // Both anchors at the top-left corner and a pivot in the middle make position the centre:
        // centre {540, 960} and size {400, 200} cover x 340 to 740 and y 860 to 1060.
        Node& n = makeElement(parent, name, {0, 0}, {0, 0}, {0.5f, 0.5f}, centre, size);
        // The picture gives the button a draw command of its own, which the drawing tests count.
        n.addComponent<UiImage>();
        UiButton& b = n.addComponent<UiButton>();
        b.target = probe->node().ref();
        b.action = action;
        return n;
    }
    // Events must be fed before this call. beginFrame comes first so that handlePointer sees them
    // as this frame's input; the result tells whether the pointer was over the UI.
    bool frame() {
        input.beginFrame();
        return ui.handlePointer(input);
    }
    // Down and up arrive within a single frame, so a press must not depend on the button being
    // held across frames.
    bool tap(float x, float y) {
        input.feedPointerDown(x, y);
        input.feedPointerUp();
        return frame();
    }

    // Declared before the engine, which keeps a pointer to it, so that it is destroyed after the
    // engine.
    ComponentRegistry types;
    Engine engine;
    // Refers into the engine, as ui does, so both must be declared after it.
    Scene& scene = engine.scene();
    // Separate from engine.input(): events fed here reach the UI through frame() and are not seen
    // by engine.frame().
    Input input;
    UiSystem& ui = engine.ui();
    ActionProbe* probe = nullptr;
};

TEST(UiCanvasTest, ScaleBlendsWidthAndHeightGeometrically) {
    struct Case {
        float width, height, match, expected;
    };
    // The scale is the width ratio to the power 1 - match times the height ratio to the power
    // match. At 2160 x 960 the ratios are 2 and 0.5, which cancel to 1 at match 0.5, where a plain
    // average would give 1.25. A match of 7 counts as 1 and -3 as 0; a zero width gives scale 1.
    const Case cases[] = {
        {1080, 1920, 0.5f, 1.0f},
        {2160, 3840, 0.5f, 2.0f},
        {2160, 1920, 0.0f, 2.0f},
        {2160, 1920, 1.0f, 1.0f},
        {2160, 1920, 0.5f, std::sqrt(2.0f)},
        {2160, 960, 0.5f, 1.0f},
        {2160, 1920, 7.0f, 1.0f},
        {2160, 1920, -3.0f, 2.0f},
        {0, 1920, 0.5f, 1.0f},
    };
    for (const Case& c : cases) {
        UiCanvas canvas;
        canvas.match = c.match;
        EXPECT_NEAR(canvas.scaleFactor(c.width, c.height), c.expected, 1e-5f)
            << c.width << " x " << c.height << " match " << c.match;
    }
    // With a zero reference width the ratio cannot be formed, so the scale falls back to 1 even on
    // a screen of twice the default size.
    UiCanvas broken;
    broken.referenceWidth = 0.0f;
    EXPECT_EQ(broken.scaleFactor(2160, 3840), 1.0f) << "an unusable reference size draws unscaled";
}

TEST_F(UiTest, AnchorsAndOffsetsFollowTheScreenSize) {
    Node& canvas = makeCanvas();
    UiRect& corner =
        addRect(scene.createNode("corner", &canvas), {0, 0}, {0, 0}, {0, 0}, {20, 30}, {200, 100});
    UiRect& inset = addRect(scene.createNode("inset", &canvas), {0, 0}, {1, 1}, {0.5f, 0.5f}, {0, 0}, {0, 0});
    // Offsets are measured from the anchors: 10 and 20 in from the left and top, 30 and 40 in from
    // the right and bottom. At 1080 x 1920 that leaves 1080 - 40 = 1040 by 1920 - 60 = 1860.
    inset.setOffsets({10, 20}, {-30, -40});
    // Anchor and pivot both sit at the bottom centre, so the pivot lands at {540, 1870} and the
    // rect starts at x 540 - 150 = 390, y 1870 - 80 = 1790.
    UiRect& bottom =
        addRect(scene.createNode("bottom", &canvas), {0.5f, 1}, {0.5f, 1}, {0.5f, 1}, {0, -50}, {300, 80});
    // Stretched across the width with a size of -100, so it is 1080 - 100 = 980 wide with 50 left
    // free on each side.
    UiRect& topBar =
        addRect(scene.createNode("topBar", &canvas), {0, 0}, {1, 0}, {0.5f, 0}, {0, 100}, {-100, 150});

    struct Case {
        float width, height;
        UiScreenRect corner, inset, bottom, topBar;
    };
    const Case cases[] = {
        {1080, 1920, {20, 30, 200, 100}, {10, 20, 1040, 1860}, {390, 1790, 300, 80}, {50, 100, 980, 150}},
        // 1.5 screen pixels per reference pixel.
        {1620, 2880, {30, 45, 300, 150}, {15, 30, 1560, 2790}, {585, 2685, 450, 120}, {75, 150, 1470, 225}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        engine.setScreenSize(c.width, c.height);
        ui.layout();
        EXPECT_TRUE(near(corner.screenRect(), c.corner));
        EXPECT_TRUE(near(inset.screenRect(), c.inset));
        EXPECT_TRUE(near(bottom.screenRect(), c.bottom));
        EXPECT_TRUE(near(topBar.screenRect(), c.topBar));
    }
    // Read after the layout at 1.5: offsets stay in reference pixels and do not pick up the screen
    // scale.
    EXPECT_NEAR(inset.offsetMin().x, 10.0f, 1e-5f);
    EXPECT_NEAR(inset.offsetMax().y, -40.0f, 1e-5f);
}

TEST_F(UiTest, NestedRectsLayOutInsideTheirParentAndItsScale) {
    Node& canvas = makeCanvas();
    // Centred on {540, 960}, so its top-left corner is {240, 760}.
    Node& panel = makeElement(canvas, "panel", {0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 0}, {600, 400});
    Node& group = scene.createNode("group", &panel); // no UiRect: fills the panel
    // Hung by its top-right corner, 10 in from the panel's: the right edge is 240 + 600 - 10 =
    // 830, hence x 730. It passes through the group, which must add no shift of its own.
    Node& badge = makeElement(group, "badge", {1, 0}, {1, 0}, {1, 0}, {-10, 10}, {100, 50});
    Node& fill = makeElement(badge, "fill", {0, 0}, {1, 1}, {0.5f, 0.5f}, {0, 0}, {0, 0});
    // The pivot at x 0 keeps the left edge at 240 while the scale cuts the width from 600 to 150.
    Node& slide = makeElement(panel, "slide", {0, 0}, {1, 1}, {0, 0.5f}, {0, 0}, {0, 0});
    slide.setLocalScale({0.25f, 1, 1}); // a progress bar grows from its left pivot

    ui.layout();
    EXPECT_TRUE(near(panel.getComponent<UiRect>()->screenRect(), {240, 760, 600, 400}));
    EXPECT_TRUE(near(badge.getComponent<UiRect>()->screenRect(), {730, 770, 100, 50}));
    EXPECT_TRUE(near(fill.getComponent<UiRect>()->screenRect(), {730, 770, 100, 50}));
    EXPECT_TRUE(near(slide.getComponent<UiRect>()->screenRect(), {240, 760, 150, 400}));

    // Scaling the panel about its centre shrinks it and, with it, its children's offsets and sizes.
    panel.setLocalScale({0.5f, 0.5f, 1});
    ui.layout();
    EXPECT_TRUE(near(panel.getComponent<UiRect>()->screenRect(), {390, 860, 300, 200}));
    // The panel's right edge is now 690 and the offset of 10 has shrunk to 5, so the badge ends at
    // 685 and, 50 wide, starts at 635.
    EXPECT_TRUE(near(badge.getComponent<UiRect>()->screenRect(), {635, 865, 50, 25}));
    EXPECT_TRUE(near(fill.getComponent<UiRect>()->screenRect(), {635, 865, 50, 25}));
}

TEST_F(UiTest, ScreenPositionPinsThePivotUntilCleared) {
    Node& canvas = makeCanvas();
    // The pivot is the middle of the bottom edge, so position {100, 100} puts the top-left corner
    // at {0, 60}.
    Node& bar = makeElement(canvas, "bar", {0, 0}, {0, 0}, {0.5f, 1}, {100, 100}, {200, 40});
    Node& inner = makeElement(bar, "inner", {0, 0}, {1, 1}, {0.5f, 0.5f}, {0, 0}, {0, 0});
    UiRect& rect = *bar.getComponent<UiRect>();
    ui.layout();
    EXPECT_TRUE(near(rect.screenRect(), {0, 60, 200, 40}));

    // Takes screen pixels, not reference pixels, and overrides anchors and position: the corner
    // becomes 300 - 100 = 200 and 500 - 40 = 460.
    rect.setScreenPosition(300, 500);
    EXPECT_TRUE(near(rect.screenRect(), {200, 460, 200, 40})) << "readable before the next layout";
    ui.layout();
    EXPECT_TRUE(near(rect.screenRect(), {200, 460, 200, 40}));
    EXPECT_TRUE(near(inner.getComponent<UiRect>()->screenRect(), {200, 460, 200, 40}));

    engine.setScreenSize(1620, 2880);
    ui.layout();
    EXPECT_TRUE(near(rect.screenRect(), {150, 440, 300, 60})) << "the size still scales, the pivot stays put";

    // Anchors and position rule again, now at scale 1.5: the pivot is at {150, 150} and the size
    // 300 x 60, which gives {0, 90}.
    rect.clearScreenPosition();
    ui.layout();
    EXPECT_TRUE(near(rect.screenRect(), {0, 90, 300, 60}));
}

TEST_F(UiTest, SafeAreaDefaultsToTheWholeScreen) {
    EXPECT_TRUE(near(ui.safeArea(), {0, 0, 1080, 1920}));
    engine.setScreenSize(720, 1280);
    EXPECT_TRUE(near(ui.safeArea(), {0, 0, 720, 1280})) << "follows the screen until set";

    Node& canvas = makeCanvas();
    UiRect& inside =
        *makeElement(canvas, "inside", {0, 0}, {1, 1}, {0.5f, 0.5f}, {0, 0}, {0, 0}).getComponent<UiRect>();
    // Opting in is per rect: this one anchors to the safe area, while its sibling below still
    // fills the whole screen.
    inside.safeArea = true;
    UiRect& full =
        *makeElement(canvas, "full", {0, 0}, {1, 1}, {0.5f, 0.5f}, {0, 0}, {0, 0}).getComponent<UiRect>();
    // Given in screen pixels and used as is, though the canvas scale here is 720 / 1080.
    ui.setSafeArea({0, 90, 720, 1120});
    ui.layout();
    EXPECT_TRUE(near(inside.screenRect(), {0, 90, 720, 1120}));
    EXPECT_TRUE(near(full.screenRect(), {0, 0, 720, 1280}));

    ui.clearSafeArea();
    ui.layout();
    EXPECT_TRUE(near(inside.screenRect(), {0, 0, 720, 1280}));
}

TEST_F(UiTest, TapPressesTheButtonAndSelectsIt) {
    Node& canvas = makeCanvas();
    Node& start = makeButton(canvas, "Start", {540, 960}, {400, 200}, "StartGame");
    EXPECT_FALSE(ui.selected());
    EXPECT_TRUE(tap(540, 960)) << "the pointer was over the UI";
    EXPECT_EQ(probe->starts, 1);
    EXPECT_EQ(ui.selected(), start.ref());
    EXPECT_TRUE(ui.touchBeganOnUi());
    // A frame without new events: it ends the touch state and must not repeat the press.
    frame();
    EXPECT_FALSE(ui.touchBeganOnUi()) << "the touch is over";
    EXPECT_EQ(probe->starts, 1);
}

TEST_F(UiTest, EngineFrameTurnsATapIntoAPress) {
    Node& canvas = makeCanvas();
    makeButton(canvas, "Start", {540, 960}, {400, 200}, "StartGame");
    // Goes through the engine's own input, because engine.frame reads that one and not the
    // fixture's.
    engine.input().feedPointerDown(540, 960);
    engine.input().feedPointerUp();
    engine.frame(1.0 / 60.0);
    EXPECT_EQ(probe->starts, 1);
    EXPECT_TRUE(ui.pointerOverUi());
}

TEST_F(UiTest, PressLandsOnReleaseInsideTheButtonItWentDownOn) {
    Node& canvas = makeCanvas();
    makeButton(canvas, "Start", {540, 960}, {400, 200}, "StartGame");
    enum class Kind { Down, Move, Up };
    struct Step {
        Kind kind;
        float x = 0, y = 0;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        int presses;
    };
    // The first point lies within the button's 340 to 740 by 860 to 1060, the second well outside
    // it.
    const glm::vec2 in{600, 950}, out{100, 100};
    const Case cases[] = {
        {"down and up over frames", {{Kind::Down, in.x, in.y}, {Kind::Up}}, 1},
        {"moved inside while held", {{Kind::Down, in.x, in.y}, {Kind::Move, 700, 1000}, {Kind::Up}}, 1},
        {"slid off before lifting", {{Kind::Down, in.x, in.y}, {Kind::Move, out.x, out.y}, {Kind::Up}}, 0},
        {"slid off and back",
         {{Kind::Down, in.x, in.y}, {Kind::Move, out.x, out.y}, {Kind::Move, in.x, in.y}, {Kind::Up}},
         1},
        {"went down outside", {{Kind::Down, out.x, out.y}, {Kind::Move, in.x, in.y}, {Kind::Up}}, 0},
        {"still held", {{Kind::Down, in.x, in.y}, {Kind::Move, 700, 1000}}, 0},
    };
    for (const Case& c : cases) {
        // The probe is shared by all rows, so the count starts again for each.
        probe->starts = 0;
        for (const Step& s : c.steps) {
            if (s.kind == Kind::Down)
                input.feedPointerDown(s.x, s.y);
            else if (s.kind == Kind::Move)
                input.feedPointerMove(s.x, s.y);
            else
                input.feedPointerUp();
            // One frame per step, so that the UI sees every move separately instead of just the
            // last position.
            frame();
        }
        EXPECT_EQ(probe->starts, c.presses) << c.name;
        // Ends a touch that a row left held, off the button so that lifting presses nothing, and
        // keeps the rows independent of their order.
        input.feedPointerMove(out.x, out.y);
        input.feedPointerUp();
        frame();
    }
}

TEST_F(UiTest, InactiveDisabledOrMissedButtonsPressNothing) {
    struct Case {
        const char* name;
        // Runs after the button is built and before the tap, and changes the one thing the row is
        // about.
        std::function<void(Node& panel, Node& button)> setup;
        glm::vec2 at;
        // What the tap should report. A button that is not interactable still catches the pointer,
        // while an inactive one lets it fall through.
        bool overUi;
    };
    const Case cases[] = {
        {"inactive button", [](Node&, Node& b) { b.setActive(false); }, {540, 960}, false},
        {"inside an inactive panel", [](Node& p, Node&) { p.setActive(false); }, {540, 960}, false},
        {"not interactable",
         [](Node&, Node& b) { b.getComponent<UiButton>()->interactable = false; },
         {540, 960},
         true},
        {"tap beside it", [](Node&, Node&) {}, {200, 960}, false},
    };
    for (const Case& c : cases) {
        Node& canvas = makeCanvas();
        // Has no rect, so it fills the canvas and the button's coordinates remain those of the
        // screen.
        Node& panel = scene.createNode("panel", &canvas);
        Node& button = makeButton(panel, "Start", {540, 960}, {400, 200}, "StartGame");
        c.setup(panel, button);
        EXPECT_EQ(tap(c.at.x, c.at.y), c.overUi) << c.name;
        EXPECT_EQ(probe->starts, 0) << c.name;
        EXPECT_FALSE(ui.selected()) << c.name;
        // The canvas stays in the scene, so it is switched off to keep its button from taking the
        // next row's tap.
        canvas.setActive(false);
    }
}

TEST_F(UiTest, TopmostButtonTakesTheTap) {
    // Siblings: the later one is drawn on top.
    Node& low = makeCanvas(0, "low");
    Node& start = makeButton(low, "Start", {400, 400}, {300, 300}, "StartGame");
    Node& pause = makeButton(low, "Pause", {600, 400}, {300, 300}, "PauseGame");
    // The buttons span x 250 to 550 and 450 to 750, so 500 lies on both and the later sibling
    // wins; 300 further down lies on the first alone.
    tap(500, 400);
    EXPECT_EQ(probe->pauses, 1);
    EXPECT_EQ(probe->starts, 0);
    EXPECT_EQ(ui.selected(), pause.ref());
    tap(300, 400);
    EXPECT_EQ(probe->starts, 1);
    EXPECT_EQ(ui.selected(), start.ref());

    // Canvases: a higher sort order wins though its root comes before the other canvas's root.
    Node& high = makeCanvas(5, "high");
    Node& cover = makeButton(high, "Cover", {300, 1000}, {100, 100}, "PauseGame");
    Node& other = makeCanvas(0, "other");
    // Exactly under the cover, so the tap's outcome is decided by sort order and not by position.
    makeButton(other, "Under", {300, 1000}, {100, 100}, "StartGame");
    tap(300, 1000);
    EXPECT_EQ(probe->pauses, 2);
    EXPECT_EQ(probe->starts, 1);
    EXPECT_EQ(ui.selected(), cover.ref());
}

TEST_F(UiTest, CoveringImagesBlockTapsUnlessTheyLetThemThrough) {
    Node& canvas = makeCanvas();
    makeButton(canvas, "Start", {540, 960}, {400, 200}, "StartGame");
    // A later sibling stretched over the canvas, so it lies on top of the button everywhere.
    Node& veil = makeElement(canvas, "veil", {0, 0}, {1, 1}, {0.5f, 0.5f}, {0, 0}, {0, 0});
    UiImage& veilImage = veil.addComponent<UiImage>();
    EXPECT_TRUE(tap(540, 960));
    EXPECT_EQ(probe->starts, 0) << "a full-screen image catching taps covers the button";
    // The image is still there but no longer stops the pointer, so the button below receives the
    // tap.
    veilImage.raycastTarget = false;
    tap(540, 960);
    EXPECT_EQ(probe->starts, 1);
    veil.setActive(false);

    // A picture inside the button counts as the button.
    Node& menu = makeCanvas(1);
    // Covers 100 to 300 both ways, and the 80-pixel icon covers its middle. The tap at {200, 200}
    // therefore hits the child first and has to be passed up to the button.
    Node& pause = makeButton(menu, "Pause", {200, 200}, {200, 200}, "PauseGame");
    makeElement(pause, "icon", {0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 0}, {80, 80})
        .addComponent<UiImage>();
    tap(200, 200);
    EXPECT_EQ(probe->pauses, 1);
    EXPECT_EQ(ui.selected(), pause.ref());
}

TEST_F(UiTest, PressActionFindsTheTopmostActiveInteractableButton) {
    Node& back = makeCanvas(0, "back");
    Node& front = makeCanvas(1, "front");
    Node& backStart = makeButton(back, "Start", {540, 960}, {400, 200}, "StartGame");
    // Same action as the button at the back, but on the higher canvas, so it is found first.
    Node& frontStart = makeButton(front, "Start", {540, 1500}, {400, 200}, "StartGame");
    makeButton(front, "Pause", {540, 300}, {200, 200}, "PauseGame").setActive(false);

    EXPECT_TRUE(ui.pressAction("StartGame"));
    EXPECT_EQ(probe->starts, 1);
    EXPECT_EQ(ui.selected(), frontStart.ref());

    // The search moves on past a button that cannot be used and reaches the one on the lower
    // canvas.
    frontStart.getComponent<UiButton>()->interactable = false;
    EXPECT_TRUE(ui.pressAction("StartGame"));
    EXPECT_EQ(ui.selected(), backStart.ref());

    backStart.setActive(false);
    EXPECT_FALSE(ui.pressAction("StartGame"));
    EXPECT_FALSE(ui.pressAction("PauseGame")) << "its button is inactive";
    EXPECT_FALSE(ui.pressAction("NoSuchAction"));
    // One press from each canvas; the failed searches ran nothing.
    EXPECT_EQ(probe->starts, 2);
    EXPECT_EQ(probe->pauses, 0);
}

TEST_F(UiTest, MiswiredButtonsPressNothingButStillSelect) {
    Node& canvas = makeCanvas();
    Node& button = makeButton(canvas, "Start", {540, 960}, {400, 200}, "StartGame");
    UiButton& wiring = *button.getComponent<UiButton>();

    wiring.action = "NoSuchAction";
    // press reports whether an action ran. The button becomes selected even when the answer is
    // false.
    EXPECT_FALSE(ui.press(wiring));
    EXPECT_EQ(ui.selected(), button.ref());
    EXPECT_FALSE(ui.press(wiring)) << "reported once, still harmless";

    wiring.action = "StartGame";
    Node& gone = scene.createNode("gone");
    wiring.target = gone.ref();
    scene.destroy(gone);
    // No engine frame runs here, so the removal is flushed by hand to have the node gone before
    // the press.
    scene.flushRemovals(0.0);
    EXPECT_FALSE(ui.press(wiring)) << "target removed";

    wiring.target = {};
    EXPECT_FALSE(ui.press(wiring)) << "no target means the button's own node, which has no probe";
    // With an empty target the same press now succeeds, as the button's own node has gained a
    // component offering the action.
    ActionProbe& own = button.addComponent<ActionProbe>();
    EXPECT_TRUE(ui.press(wiring));
    EXPECT_EQ(own.starts, 1);

    // Without a registry the action name cannot be turned into a method, so even correct wiring
    // does nothing.
    engine.setRegistry(nullptr);
    EXPECT_FALSE(ui.press(wiring));
    EXPECT_EQ(probe->starts, 0);
}

TEST_F(UiTest, CollectListsVisibleElementsInDrawOrder) {
    engine.setScreenSize(1620, 2880); // 1.5 screen pixels per reference pixel
    // Made before the other canvas but sorted above it, so that the order of commands cannot come
    // from the order of creation.
    Node& top = makeCanvas(1, "top");
    Node& badge = makeElement(top, "badge", {0, 0}, {0, 0}, {0, 0}, {0, 0}, {100, 100});
    badge.addComponent<UiImage>().color = {0, 1, 0, 1};

    Node& hud = makeCanvas(0, "hud");
    Node& bar = makeElement(hud, "bar", {0, 0}, {0, 0}, {0, 0}, {100, 200}, {400, 60});
    UiImage& barImage = bar.addComponent<UiImage>();
    barImage.picture = "ui/bar.png";
    barImage.color = {1, 0.5f, 0, 0.8f};
    barImage.fill = 0.4f;
    barImage.cornerRadius = 12;
    UiText& label = bar.addComponent<UiText>();
    label.text = "12 YEARS";
    label.fontSize = 40;
    label.align = "right";
    label.bold = true;
    // Fully transparent, so it yields no command. The inactive element and the one outside any
    // canvas below are left out as well, which leaves three.
    makeElement(hud, "clear", {0, 0}, {1, 1}, {0.5f, 0.5f}, {0, 0}, {0, 0}).addComponent<UiImage>().color.w =
        0;
    makeElement(hud, "hidden", {0, 0}, {1, 1}, {0.5f, 0.5f}, {0, 0}, {0, 0}).addComponent<UiImage>();
    hud.findChild("hidden")->setActive(false);
    Node& stray = scene.createNode("not a canvas");
    makeElement(stray, "orphan", {0, 0}, {1, 1}, {0.5f, 0.5f}, {0, 0}, {0, 0}).addComponent<UiImage>();

    std::vector<UiDrawCommand> commands;
    // No layout call comes first: collect must deliver current rects by itself.
    ui.collect(commands);
    ASSERT_EQ(commands.size(), 3u);
    // On one node the picture comes before the text, so the label is drawn over its bar.
    const UiDrawCommand& image = commands[0];
    EXPECT_EQ(image.kind, UiDrawKind::Image);
    // Each number is 1.5 times the reference one: 100, 200, 400 and 60 become 150, 300, 600 and
    // 90. The corner radius goes from 12 to 18 and the font size from 40 to 60 in the same way.
    EXPECT_TRUE(near(image.rect, {150, 300, 600, 90}));
    EXPECT_EQ(image.picture, "ui/bar.png");
    EXPECT_EQ(image.color, glm::vec4(1, 0.5f, 0, 0.8f));
    EXPECT_FLOAT_EQ(image.fill, 0.4f);
    EXPECT_FLOAT_EQ(image.cornerRadius, 18.0f);
    const UiDrawCommand& text = commands[1];
    EXPECT_EQ(text.kind, UiDrawKind::Text);
    EXPECT_EQ(text.text, "12 YEARS");
    EXPECT_FLOAT_EQ(text.fontSize, 60.0f);
    EXPECT_EQ(text.align, UiTextAlign::Right);
    EXPECT_TRUE(text.bold);
    EXPECT_EQ(commands[2].color, glm::vec4(0, 1, 0, 1)) << "the higher canvas comes last, on top";

    // Code drives the fill; the list is refilled in place.
    barImage.fill = 1.7f;
    label.text = "13 YEARS";
    // Remembered to show that a second collect of the same length reuses the vector's memory, as a
    // list refilled every frame should.
    const UiDrawCommand* storage = commands.data();
    ui.collect(commands);
    EXPECT_EQ(commands.data(), storage);
    EXPECT_FLOAT_EQ(commands[0].fill, 1.0f) << "clamped";
    EXPECT_EQ(commands[1].text, "13 YEARS");
}

TEST_F(UiTest, AnElementsOpacityFadesEverythingBelowIt) {
    Node& canvas = makeCanvas();
    Node& bar = makeElement(canvas, "bar", {0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 0}, {400, 80});
    bar.addComponent<UiImage>().color = glm::vec4(1, 1, 1, 0.8f);
    Node& icon = makeElement(bar, "icon", {0, 0}, {1, 1}, {0.5f, 0.5f}, {0, 0}, {0, 0});
    icon.addComponent<UiImage>();
    icon.addComponent<UiText>().text = "7";
    std::vector<UiDrawCommand> commands;
    // The last pair goes above 1 on purpose: an alpha of 2 has to count as 1.
    for (const auto& [barAlpha, iconAlpha] :
         {std::pair{1.0f, 1.0f}, {0.5f, 1.0f}, {0.5f, 0.5f}, {2.0f, 0.5f}}) {
        bar.getComponent<UiRect>()->alpha = barAlpha;
        icon.getComponent<UiRect>()->alpha = iconAlpha;
        ui.collect(commands);
        ASSERT_EQ(commands.size(), 3u);
        const float outer = std::min(barAlpha, 1.0f);
        // The colour's own 0.8 fades the bar alone, while the rect's alpha is handed down. With
        // 0.5 and 0.5 the bar gets 0.8 * 0.5 = 0.4 and the icon 0.5 * 0.5 = 0.25.
        EXPECT_FLOAT_EQ(commands[0].color.w, 0.8f * outer) << barAlpha << " " << iconAlpha;
        EXPECT_FLOAT_EQ(commands[1].color.w, outer * iconAlpha) << "the icon's picture";
        EXPECT_FLOAT_EQ(commands[2].color.w, outer * iconAlpha) << "the icon's text";
    }
    // Zero on the parent drops the children's commands too, yet their rects must stay current.
    bar.getComponent<UiRect>()->alpha = 0.0f;
    ui.collect(commands);
    EXPECT_TRUE(commands.empty()) << "wholly transparent: nothing to draw";
    EXPECT_TRUE(near(icon.getComponent<UiRect>()->screenRect(), {340, 920, 400, 80})) << "still laid out";
}

TEST_F(UiTest, HeldAndDisabledButtonsAreMarkedForDrawing) {
    Node& canvas = makeCanvas();
    Node& start = makeButton(canvas, "Start", {540, 960}, {400, 200}, "StartGame");
    makeElement(start, "label", {0, 0}, {1, 1}, {0.5f, 0.5f}, {0, 0}, {0, 0}).addComponent<UiText>().text =
        "GO";
    Node& shop = makeButton(canvas, "Shop", {540, 1400}, {400, 200}, "PauseGame");
    shop.getComponent<UiButton>()->interactable = false;
    std::vector<UiDrawCommand> commands;

    // Down without an up, so the button is held while the commands are collected.
    input.feedPointerDown(540, 960);
    frame();
    ui.collect(commands);
    // In draw order: the picture of Start, its label, then the picture of Shop.
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_TRUE(commands[0].pressed);
    EXPECT_TRUE(commands[1].pressed) << "the label belongs to the button";
    EXPECT_FALSE(commands[2].pressed);
    EXPECT_TRUE(commands[2].disabled);

    // The finger is still down but off the button, so the held look must go although no release
    // has come.
    input.feedPointerMove(100, 100);
    frame();
    ui.collect(commands);
    EXPECT_FALSE(commands[0].pressed) << "slid off";
}

TEST_F(UiTest, SceneFileBuildsAWorkingMenu) {
    const char* text = R"({"nodes": [
        {"name": "Game", "components": [{"type": "ActionProbe"}]},
        {"name": "Menu", "components": [{"type": "UiCanvas", "match": 0.5, "sortOrder": 2}], "children": [
            {"name": "Play", "components": [
                {"type": "UiRect", "anchorMin": [0.5, 1, 0], "anchorMax": [0.5, 1, 0], "pivot": [0.5, 1, 0],
                 "position": [0, -100, 0], "size": [400, 150, 0], "safeArea": true},
                {"type": "UiImage", "color": "#ff8800", "cornerRadius": 24, "fill": 1, "raycastTarget": true,
                 "picture": ""},
                {"type": "UiButton", "target": "/Game", "action": "StartGame", "interactable": true}],
             "children": [{"name": "Label", "components": [
                {"type": "UiText", "text": "PLAY", "fontSize": 64, "color": [1, 1, 1], "align": "center",
                 "bold": true}]}]}]}]})";
    // The folder does not exist, which does no harm as the scene text uses no templates.
    SceneLoader loader(types, "/nonexistent-templates");
    std::vector<Node*> roots;
    std::vector<LoadProblem> problems;
    // Staging builds the nodes and collects problems; commit then puts them into the scene as a
    // separate step.
    ASSERT_TRUE(loader.stageText(scene, text, "menu.json", roots, problems))
        << (problems.empty() ? "" : problems.front().text());
    loader.commit(scene, roots);
    // The fixture has already made a node named Game, so this lookup and the button's "/Game"
    // target must agree on one node for the count below to hold.
    ActionProbe* loaded = scene.findByName("Game")->getComponent<ActionProbe>();
    ASSERT_NE(loaded, nullptr);

    ui.setSafeArea({0, 0, 1080, 1800}); // a home bar at the bottom
    ui.layout();
    Node* play = scene.findByName("Play");
    // Anchored to the bottom of the safe area at 1800 and 100 above it: the lower edge is 1700 and
    // the top 1700 - 150 = 1550.
    EXPECT_TRUE(near(play->getComponent<UiRect>()->screenRect(), {340, 1550, 400, 150}));
    tap(540, 1600);
    EXPECT_EQ(loaded->starts, 1);
    EXPECT_EQ(ui.selected(), play->ref());

    const char* badAlign =
        R"({"nodes": [{"name": "T", "components": [{"type": "UiText", "align": "middle"}]}]})";
    // Both lists are used again, and the first problem read below must come from the bad text.
    problems.clear();
    roots.clear();
    EXPECT_FALSE(loader.stageText(scene, badAlign, "bad.json", roots, problems));
    ASSERT_FALSE(problems.empty());
    // The problem must name the exact field by its path, so that a faulty scene can be mended from
    // the message alone.
    EXPECT_NE(problems.front().text().find("/nodes/0/components/0/align"), std::string::npos)
        << problems.front().text();
}

} // namespace
} // namespace hr

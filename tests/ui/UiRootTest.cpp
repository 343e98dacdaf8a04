/*
 * Loads the UI root template into a bare engine and checks both its structure and its behaviour:
 * which panels and buttons exist, where code that walks by child index will find things, and what
 * pressing or tapping does. SetUp() builds the root, runs one frame and keeps the root and its
 * ButtonHandler for the tests. Derived fixtures use the beforeLoad() hook to change the screen
 * size or safe area first. Some tests call actions by name, while others send pointer input
 * through hit testing, and the layout tests measure the texts and buttons on the screen.
 */
#include "app/Game.hpp"
#include "game/GameController.hpp"
#include "game/PrefKeys.hpp"
#include "ui/ButtonHandler.hpp"
#include "ui/CanvasesController.hpp"
#include "ui/GamePlayPanelController.hpp"
#include "ui/ImageController.hpp"
#include "ui/LevelSliderController.hpp"
#include "ui/SettingsPanelController.hpp"

#include "platform/audio/Audio.hpp"
#include "platform/core/ComponentRegistry.hpp"
#include "platform/core/Engine.hpp"
#include "platform/core/Node.hpp"
#include "platform/prefs/PrefStore.hpp"
#include "platform/render/Font.hpp"
#include "platform/scene/SceneLoader.hpp"
#include "platform/services/AppServices.hpp"
#include "platform/ui/UiButton.hpp"
#include "platform/ui/UiCanvas.hpp"
#include "platform/ui/UiImage.hpp"
#include "platform/ui/UiRect.hpp"
#include "platform/ui/UiSystem.hpp"
#include "platform/ui/UiText.hpp"

#include "tests/support/CaseName.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace hr {
namespace {

// Every node of the subtree carrying a T, in tree order (inactive ones too).
template <class T> void collect(Node& node, std::vector<Node*>& out) {
    // Adds the node before its children and does not clear the list, so the caller must pass an
    // empty one to get this subtree alone.
    if (node.getComponent<T>()) out.push_back(&node);
    for (Node* child : node.children())
        collect<T>(*child, out);
}

// The shipped UI root template in a scene of its own, in a one-scene build whose scene loads change nothing
// (so the root's own level choice at start-up keeps it as it is).
class UiRootTest : public ::testing::Test {
protected:
    static constexpr double kFrame = 1.0 / 60.0;

    ComponentRegistry registry;
    Engine engine;
    SceneLoader loader{registry, std::string(HR_SOURCE_DIR) + "/assets/templates"};
    Node* root = nullptr;
    ButtonHandler* handler = nullptr;

    // A failed ASSERT in here keeps the test body from running, so tests can use root and handler
    // without checking them.
    void SetUp() override {
        resetGameStatics();
        registerAllComponents(registry);
        registry.install(engine.scene());
        engine.setRegistry(&registry);
        engine.setSceneList({"Level0"});
        engine.setSceneBuilder([](Engine&, const std::string&, std::string&) { return true; });
        // Called once the engine is set up but before the template is loaded, so what a derived
        // fixture changes is in place when the components start.
        beforeLoad();
        std::vector<LoadProblem> problems;
        ASSERT_TRUE(loader.load(engine.scene(), std::string(HR_FIXTURES) + "/ui/ui-root.json", problems))
            << (problems.empty() ? std::string("?") : problems.front().text());
        engine.frame(kFrame); // start() of everything: the start panel shows
        // Looked up after the frame, because the root and the handler's static instance are wanted
        // as they stand once start-up has finished.
        root = engine.scene().findWithTag("GameCanvas");
        ASSERT_NE(root, nullptr);
        handler = ButtonHandler::instance.get();
        ASSERT_NE(handler, nullptr);
    }
    // The handler instance, the age and the movement flag are statics, so they would carry over
    // into the next test.
    void TearDown() override { resetGameStatics(); }
    virtual void beforeLoad() {}

    // Takes a pointer to one of the handler's panel fields, so tests name the field itself and do
    // not depend on node names or tree positions.
    Node& panel(NodeRef ButtonHandler::*field) { return *(handler->*field).get(); }
    // Looks at the whole chain of parents, so a panel that is active itself but sits under a
    // hidden node does not count as shown.
    bool shown(NodeRef ButtonHandler::*field) { return panel(field).activeInHierarchy(); }
    // The path goes from the root to the safe area, then to the game-play panel, then to its sixth
    // child. Reordering the children in the template breaks it.
    Node& imageFrame() { return *root->childAt({0, 0, 5}); }
    /// Presses the shown button wired to `action`, then runs a frame.
    bool press(const char* action) {
        const bool ran = engine.ui().pressAction(action);
        engine.frame(kFrame);
        return ran;
    }
    // Both down and up are fed before the frame, so the UI has to recognise a whole tap within a
    // single frame. The coordinates are screen pixels.
    void tap(float x, float y) {
        engine.input().feedPointerDown(x, y);
        engine.input().feedPointerUp();
        engine.frame(kFrame);
    }
    /// Taps the middle of `n` as it is laid out now.
    void tapOn(const Node& n) {
        // A panel that was just shown or moved may still have an old rectangle, so the layout is
        // brought up to date before the middle is worked out.
        engine.ui().layout();
        const UiScreenRect& r = n.getComponent<UiRect>()->screenRect();
        tap(r.x + 0.5f * r.width, r.y + 0.5f * r.height);
    }
    // Finds buttons on hidden panels too, in tree order. Callers that take front() therefore
    // depend on which panel comes first in the template.
    std::vector<Node*> buttonsWired(const std::string& action) {
        std::vector<Node*> all;
        collect<UiButton>(*root, all);
        std::vector<Node*> wired;
        for (Node* n : all)
            if (n->getComponent<UiButton>()->action == action) wired.push_back(n);
        return wired;
    }
    // Built afresh from the handler's fields on each call. A sixth panel would have to be added
    // here, or the tests that show one panel at a time would leave it as it was.
    std::vector<Node*> panels() {
        return {&panel(&ButtonHandler::startPanel), &panel(&ButtonHandler::gamePlayPanel),
                &panel(&ButtonHandler::pausePanel), &panel(&ButtonHandler::settingsPanel),
                &panel(&ButtonHandler::gameOverPanel)};
    }
};

TEST_F(UiRootTest, RootCarriesTheScreensAndOnlyTheStartPanelShowsAtLaunch) {
    EXPECT_EQ(root->parent(), nullptr) << "canvases only start a UI tree on a scene root";
    EXPECT_NE(root->getComponent<UiCanvas>(), nullptr);
    EXPECT_EQ(CanvasesController::canvasesController.get(), root->getComponent<CanvasesController>());
    EXPECT_TRUE(root->persistent());
    EXPECT_EQ(handler->collectableNameInPlayerPrefs, "Coins");
    EXPECT_EQ(handler->pointNameInPlayerPrefs, "Points");
    EXPECT_FALSE(handler->collectableImage.empty());

    const std::vector<Node*> all = panels();
    // A set drops duplicates, so two handler fields wired to the same node would give fewer than
    // five.
    EXPECT_EQ(std::set<Node*>(all.begin(), all.end()).size(), 5u) << "five distinct panels";
    for (Node* p : all)
        EXPECT_EQ(p->parent(), root->child(0)) << p->name() << " sits in the safe area";
    EXPECT_TRUE(shown(&ButtonHandler::startPanel));
    EXPECT_FALSE(shown(&ButtonHandler::gamePlayPanel));
    EXPECT_FALSE(shown(&ButtonHandler::pausePanel));
    EXPECT_FALSE(shown(&ButtonHandler::settingsPanel));
    EXPECT_FALSE(shown(&ButtonHandler::gameOverPanel));
    EXPECT_EQ(engine.time().timeScale(), 0.0f);
}

// These nodes are reached by child index, so their order in the template is part of the contract:
// the frame at 5 on the game-play panel, and within the frame the fill at 1 and the badges at 2 to
// 8. Inserting a node ahead of one of them shifts the rest.
TEST_F(UiRootTest, AgeBarLevelBarAndCounterSitWhereTheGameFindsThem) {
    Node& frame = imageFrame();
    EXPECT_EQ(frame.tag(), "ImageFrame");
    EXPECT_EQ(handler->imageFrame.get(), &frame);
    EXPECT_EQ(frame.parent(), &panel(&ButtonHandler::gamePlayPanel));
    ASSERT_NE(frame.getComponent<ImageController>(), nullptr);
    ASSERT_GE(frame.childCount(), 9u);
    EXPECT_NE(frame.child(1)->getComponent<UiImage>(), nullptr) << "the fill";
    // Seven badges, from index 2 to 8, which is why the frame needs at least nine children.
    for (std::size_t i = 2; i <= 8; ++i) {
        Node& badge = *frame.child(i);
        EXPECT_NE(badge.getComponent<UiImage>(), nullptr) << "stage badge " << i;
        // The form shows as a little figure, not a letter.
        EXPECT_EQ(badge.getComponentInChildren<UiText>(), nullptr) << badge.name();
        // A badge with no child gives null here and fails the next check instead of crashing.
        const UiImage* figure = badge.child(0) ? badge.child(0)->getComponent<UiImage>() : nullptr;
        ASSERT_NE(figure, nullptr) << badge.name();
        // Picture names are relative to the asset directory, so this catches a template that names
        // a file which is not there.
        EXPECT_TRUE(std::filesystem::is_regular_file(Game::defaultAssetDir() / figure->picture))
            << badge.name() << ": " << figure->picture;
    }

    Node& hud = panel(&ButtonHandler::gamePlayPanel);
    ASSERT_NE(hud.childAt({0, 0}), nullptr);
    EXPECT_NE(hud.childAt({0, 0})->getComponent<UiText>(), nullptr) << "the collectable counter's text";

    std::vector<Node*> bars;
    collect<LevelSliderController>(*root, bars);
    ASSERT_EQ(bars.size(), 2u) << "one on the HUD, one on the start panel";
    bool hudBar = false;
    // The two bars come in tree order, so the HUD's own is recognised by its parent. The flag
    // makes the test fail if neither bar sits directly on the game-play panel.
    for (Node* bar : bars) {
        if (bar->parent() == &hud) {
            hudBar = true;
            EXPECT_EQ(bar->parent()->child(5), &frame);
        }
        ASSERT_GE(bar->childCount(), 1u);
        const UiRect* slide = bar->child(0)->getComponent<UiRect>();
        ASSERT_NE(slide, nullptr) << bar->name();
        // Scaling works around the pivot, so with a pivot of 0 across, a larger scale stretches
        // the slide to the right and leaves its left edge where it is.
        EXPECT_EQ(slide->pivot.x, 0.0f) << bar->name() << ": the slide grows from its left end";
        auto* controller = bar->getComponent<LevelSliderController>();
        EXPECT_NE(controller->currentLevelText.get(), nullptr) << bar->name();
        EXPECT_NE(controller->nextLevelText.get(), nullptr) << bar->name();
    }
    EXPECT_TRUE(hudBar);
}

TEST_F(UiRootTest, SettingsAndBackButtonsSitTwoLevelsBelowTheirPanel) {
    const std::vector<Node*> all = panels();
    // Climbs from the button's parent and returns the nearest ancestor that is one of the five
    // panels, or null when there is none.
    auto panelOf = [&all](Node* n) -> Node* {
        for (Node* p = n->parent(); p; p = p->parent())
            for (Node* candidate : all)
                if (p == candidate) return p;
        return nullptr;
    };
    std::set<Node*> opened;
    for (Node* button : buttonsWired("OpenSettings")) {
        ASSERT_NE(button->parent(), nullptr);
        // Fixes the depth at exactly two: button, one container, panel. A further wrapper around
        // the button would make the grandparent something other than the panel.
        EXPECT_EQ(button->parent()->parent(), panelOf(button)) << button->name();
        opened.insert(panelOf(button));
    }
    // Comparing sets ignores the order and catches both a panel that lacks the button and one that
    // has it unexpectedly.
    EXPECT_EQ(opened,
              (std::set<Node*>{&panel(&ButtonHandler::startPanel), &panel(&ButtonHandler::pausePanel)}));
    const std::vector<Node*> back = buttonsWired("Back");
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0]->parent()->parent(), &panel(&ButtonHandler::settingsPanel));
}

// One button to try: the name identifies the case, the action is the text its button is wired to,
// and the panel is the place it must be found.
struct ActionCase {
    const char* name;
    const char* action;
    NodeRef ButtonHandler::*panel; // the one panel shown when it is pressed
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// the struct; without it a failing case would be printed as raw bytes.
void PrintTo(const ActionCase& c, std::ostream* os) {
    *os << c.name << ": action " << c.action;
}

// WithParamInterface adds only the parameter. Deriving from TestWithParam as well would bring in a
// second testing::Test base next to the one from UiRootTest.
class UiRootActions : public UiRootTest, public ::testing::WithParamInterface<ActionCase> {};

TEST_P(UiRootActions, ButtonIsWiredToAWorkingAction) {
    const ActionCase c = GetParam();
    // Showing just one panel means the press cannot be answered by a button elsewhere, which
    // matters for OpenSettings since it is on two panels.
    for (Node* p : panels())
        p->setActive(p == &panel(c.panel));
    EXPECT_TRUE(engine.ui().pressAction(c.action)) << c.action << " on " << panel(c.panel).name();
}

// The list is kept by hand: a new button needs its own entry, and an action found on two panels
// needs one for each.
INSTANTIATE_TEST_SUITE_P(
    UiRoot, UiRootActions,
    ::testing::Values(ActionCase{"StartGameOnStart", "StartGame", &ButtonHandler::startPanel},
                      ActionCase{"OpenSettingsOnStart", "OpenSettings", &ButtonHandler::startPanel},
                      ActionCase{"OpenInstagramPageOnStart", "OpenInstagramPage", &ButtonHandler::startPanel},
                      ActionCase{"PauseGameOnGamePlay", "PauseGame", &ButtonHandler::gamePlayPanel},
                      ActionCase{"ResumeGameOnPause", "ResumeGame", &ButtonHandler::pausePanel},
                      ActionCase{"OpenSettingsOnPause", "OpenSettings", &ButtonHandler::pausePanel},
                      ActionCase{"BackOnSettings", "Back", &ButtonHandler::settingsPanel},
                      ActionCase{"SoundToggleOnSettings", "soundToggle", &ButtonHandler::settingsPanel},
                      ActionCase{"VibrationToggleOnSettings", "vibrationToggle",
                                 &ButtonHandler::settingsPanel},
                      ActionCase{"RestartGameOnGameOver", "RestartGame", &ButtonHandler::gameOverPanel}),
    CaseName());

TEST_F(UiRootTest, StartPauseSettingsAndBackRunTheScreens) {
    // The level is changed after the root has started, so the bar must read the store when the
    // game-play panel is shown and not keep the value from launch.
    engine.prefs().setInt(kLevelKey, 12);
    ASSERT_TRUE(press("StartGame"));
    EXPECT_TRUE(shown(&ButtonHandler::gamePlayPanel));
    EXPECT_FALSE(shown(&ButtonHandler::startPanel));
    EXPECT_TRUE(imageFrame().activeInHierarchy());
    EXPECT_EQ(engine.time().timeScale(), 1.0f);
    EXPECT_TRUE(GamePlayPanelController::canMove);
    // The bar is the child right after the age frame on the game-play panel, so this index moves
    // together with the frame's.
    Node* hudBar = panel(&ButtonHandler::gamePlayPanel).child(6);
    auto* bar = hudBar->getComponent<LevelSliderController>();
    EXPECT_EQ(bar->currentLevelText->getComponent<UiText>()->text, "12");
    EXPECT_EQ(bar->nextLevelText->getComponent<UiText>()->text, "13");
    EXPECT_EQ(hudBar->child(0)->localScale().x, 0.0f) << "the level slide stays empty";
    EXPECT_TRUE(imageFrame().child(2)->activeSelf()) << "the first stage's badge";
    EXPECT_FALSE(imageFrame().child(3)->activeSelf());

    ASSERT_TRUE(press("PauseGame"));
    EXPECT_TRUE(shown(&ButtonHandler::pausePanel));
    EXPECT_FALSE(shown(&ButtonHandler::gamePlayPanel));
    EXPECT_EQ(engine.time().timeScale(), 0.0f);
    // Pausing has to stop the steering as well as the clock.
    EXPECT_FALSE(GamePlayPanelController::canMove);

    // Settings are opened from the pause panel here, so that Back can be seen returning to the
    // panel it came from and not to the start panel.
    ASSERT_TRUE(press("OpenSettings"));
    EXPECT_TRUE(shown(&ButtonHandler::settingsPanel));
    EXPECT_FALSE(shown(&ButtonHandler::pausePanel));
    auto* settings = panel(&ButtonHandler::settingsPanel).getComponent<SettingsPanelController>();
    ASSERT_NE(settings, nullptr);
    // The pointer is kept over both toggles, so the controller must recolour this same image for
    // the later checks to hold.
    const UiImage* sound = settings->soundToggleButton->getComponent<UiImage>();
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(sound->color, settings->toggleGreen);
    EXPECT_EQ(settings->vibrationToggleButton->getComponent<UiImage>()->color, settings->toggleGreen);

    ASSERT_TRUE(press("soundToggle"));
    EXPECT_EQ(engine.prefs().getString(kSoundKey), "Disabled");
    EXPECT_EQ(sound->color, settings->toggleGray);
    EXPECT_EQ(engine.audio().masterVolume(), 0.0f);
    ASSERT_TRUE(press("soundToggle"));
    EXPECT_EQ(engine.prefs().getString(kSoundKey), "Enabled");
    EXPECT_EQ(sound->color, settings->toggleGreen);
    EXPECT_EQ(engine.audio().masterVolume(), 1.0f);

    ASSERT_TRUE(press("Back"));
    EXPECT_TRUE(shown(&ButtonHandler::pausePanel));
    EXPECT_FALSE(shown(&ButtonHandler::settingsPanel));
    // Leaving the settings must not set the time going: the run is still paused until ResumeGame.
    EXPECT_EQ(engine.time().timeScale(), 0.0f);

    ASSERT_TRUE(press("ResumeGame"));
    EXPECT_TRUE(shown(&ButtonHandler::gamePlayPanel));
    EXPECT_EQ(engine.time().timeScale(), 1.0f);
}

// Going to the settings and back counts as having left the start panel, even though no run was
// played, so the texts swap.
TEST_F(UiRootTest, StartScreenSwitchesToContinueAndShowsTheStoredLevel) {
    Node& start = panel(&ButtonHandler::startPanel);
    Node* tapToStart = start.findInSubtree("TapToStart");
    Node* tapToContinue = start.findInSubtree("TapToContinue");
    ASSERT_TRUE(tapToStart && tapToContinue);
    EXPECT_TRUE(tapToStart->activeInHierarchy());
    EXPECT_FALSE(tapToContinue->activeInHierarchy());

    // Written while the start panel is already showing. Its bar need not follow at once, but it
    // must show 12 after the panel has been hidden and shown again.
    engine.prefs().setInt(kLevelKey, 12);
    ASSERT_TRUE(press("OpenSettings"));
    ASSERT_TRUE(press("Back"));
    EXPECT_TRUE(shown(&ButtonHandler::startPanel));
    EXPECT_EQ(engine.time().timeScale(), 0.0f);
    EXPECT_FALSE(tapToStart->activeInHierarchy());
    EXPECT_TRUE(tapToContinue->activeInHierarchy());
    std::vector<Node*> bars;
    collect<LevelSliderController>(start, bars);
    // Collected from the start panel's own subtree, which leaves out the bar on the game-play
    // panel.
    ASSERT_EQ(bars.size(), 1u);
    auto* bar = bars[0]->getComponent<LevelSliderController>();
    EXPECT_EQ(bar->currentLevelText->getComponent<UiText>()->text, "12");
    EXPECT_EQ(bar->nextLevelText->getComponent<UiText>()->text, "13");

    ASSERT_TRUE(press("OpenInstagramPage"));
    EXPECT_EQ(engine.services().openedUrls().size(), 1u);
    EXPECT_TRUE(shown(&ButtonHandler::startPanel)) << "the studio button does not start the run";
}

// Both ways a run can end, called on the handler as the game would. Restarting leads straight into
// play without the start panel, and because the scene builder changes nothing here, the same root
// lives on.
TEST_F(UiRootTest, RunEndingsShowTheirScreens) {
    ASSERT_TRUE(press("StartGame"));
    handler->gameOver();
    engine.frame(kFrame);
    EXPECT_TRUE(shown(&ButtonHandler::gameOverPanel));
    EXPECT_FALSE(shown(&ButtonHandler::gamePlayPanel));
    ASSERT_TRUE(press("RestartGame"));
    EXPECT_FALSE(shown(&ButtonHandler::gameOverPanel));
    EXPECT_TRUE(shown(&ButtonHandler::gamePlayPanel));
    EXPECT_EQ(engine.time().timeScale(), 1.0f);

    handler->levelCompleted();
    engine.frame(kFrame);
    EXPECT_TRUE(shown(&ButtonHandler::startPanel));
    EXPECT_FALSE(shown(&ButtonHandler::gamePlayPanel));
    // The first launch stores level 1, and one completed level makes it 2; the game over before it
    // must not have counted.
    EXPECT_EQ(engine.prefs().getInt(kLevelKey), 2);
}

TEST_F(UiRootTest, ACompletedLevelShowsItsResultsUntilTheTapThatGoesOn) {
    Node& start = panel(&ButtonHandler::startPanel);
    Node* results = start.findInSubtree("Results");
    ASSERT_NE(results, nullptr);
    EXPECT_FALSE(results->activeInHierarchy()) << "nothing to report at launch";
    ASSERT_TRUE(press("StartGame"));
    // Added after StartGame, because the results report what was gained since the run began and
    // not the counters' totals.
    engine.counters().add("coinsCollected", 7);
    engine.counters().add("obstaclesBroken", 2);
    GameController::age = 34;
    handler->levelCompleted();
    engine.frame(kFrame);
    ASSERT_TRUE(shown(&ButtonHandler::startPanel));
    EXPECT_TRUE(results->activeInHierarchy());
    // Follows the names Results, stat, Value through direct children. A missing node is not caught
    // here, so renaming one in the template crashes the test instead of failing a check.
    const auto value = [&](const char* stat) {
        return results->findChild(stat)->findChild("Value")->getComponent<UiText>()->text;
    };
    EXPECT_EQ(value("Age"), "34");
    EXPECT_EQ(value("Coins"), "7");
    EXPECT_EQ(value("Broken"), "2");
    EXPECT_TRUE(start.findInSubtree("TapToContinue")->activeInHierarchy());

    // The same press that leaves the results also starts the next run and so takes the new
    // starting values of the counters.
    ASSERT_TRUE(press("StartGame"));
    EXPECT_FALSE(results->activeInHierarchy());
    // The next level counts from its own start, and a run drained below zero on the bonus stretch shows 0.
    engine.counters().add("coinsCollected", 3);
    GameController::age = -1;
    handler->levelCompleted();
    engine.frame(kFrame);
    // The counter now stands at 10 in total; less the 7 it held when this run began, that leaves
    // 3. Nothing was broken in this run, so the earlier 2 becomes 0.
    EXPECT_EQ(value("Coins"), "3");
    EXPECT_EQ(value("Broken"), "0");
    EXPECT_EQ(value("Age"), "0");
}

// Every screen at phone, tablet and desktop sizes: no two texts on it overlap, none runs off the screen, and
// none straddles the edge of a card, button or badge (it sits inside it or clear of it). Texts are measured
// with the fonts the renderer draws with, laid out as it lays them out: the line height given is the font's
// line, the caps centred in the rectangle.
struct ScreenSize {
    // Names the case in failure messages; the width and height are the screen in pixels.
    const char* name;
    float width;
    float height;
};
void PrintTo(const ScreenSize& s, std::ostream* os) {
    *os << s.name;
}

// Repeats the layout checks on several screens, measuring texts with real font files so that
// widths are those of the letters and not of the layout rectangles.
class UiRootAtSize : public UiRootTest, public ::testing::WithParamInterface<ScreenSize> {
protected:
    // Set ahead of the template, so that the first layout is already made for this screen.
    void beforeLoad() override { engine.setScreenSize(GetParam().width, GetParam().height); }

    // The function-local statics load each face once for the whole test process. Two paths are
    // given because systems keep the same font in different directories.
    static const Font& face(bool bold) {
        static const std::unique_ptr<Font> regular = load(
            {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "/usr/share/fonts/dejavu/DejaVuSans.ttf"});
        static const std::unique_ptr<Font> heavy =
            load({"/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
                  "/usr/share/fonts/dejavu/DejaVuSans-Bold.ttf"});
        return bold ? *heavy : *regular;
    }
    static std::unique_ptr<Font> load(std::vector<std::string> paths) {
        std::string error;
        std::unique_ptr<Font> font = Font::loadFirst(paths, error);
        // ADD_FAILURE records the error and carries on. An ASSERT could not be used, since it
        // returns without a value and this function has to return a pointer.
        if (!font) ADD_FAILURE() << error;
        return font;
    }

    // The area a text really covers, which can be narrower or wider than the rectangle it was laid
    // out in.
    struct Ink {
        std::string text;
        UiScreenRect box;
        bool onOwnPlate; // drawn on its own element's image (a button, a badge), which holds it by design
    };
    /// Where the visible texts put ink now, as the renderer would draw them; `plates` gets the images.
    std::vector<Ink> inks(std::vector<UiScreenRect>& plates) {
        // Relies on the order of the draw commands. Images are added to plates as they come, so at
        // a text the last plate is the image drawn just before it. The list is not cleared, so the
        // caller passes an empty one.
        std::vector<UiDrawCommand> commands;
        engine.ui().collect(commands);
        std::vector<Ink> out;
        for (const UiDrawCommand& c : commands) {
            if (c.kind == UiDrawKind::Image) plates.push_back(c.rect);
            if (c.kind != UiDrawKind::Text) continue;
            // An element's own image has exactly the same rectangle as its text and comes before
            // it. A card that merely lies behind the text has another rectangle and does not
            // match.
            const bool own = !plates.empty() && plates.back() == c.rect;
            const Font& font = face(c.bold);
            // The font size is the height of a whole line, so it is divided by the font's line
            // height per em. With a line of 1.25 em, for example, a size of 50 gives an em of 40
            // pixels.
            const float em = c.fontSize / font.lineHeight();
            const float width = font.measure(c.text, em);
            // Left-aligned text starts at the rectangle's left edge, right-aligned text ends at
            // its right edge, and the rest is centred. A text wider than its rectangle sticks out,
            // which is what the checks are there to find.
            const float x = c.align == UiTextAlign::Left    ? c.rect.x
                            : c.align == UiTextAlign::Right ? c.rect.x + c.rect.width - width
                                                            : c.rect.x + 0.5f * (c.rect.width - width);
            // With y growing downwards, this centres the capitals. For a rectangle at y 100, 60
            // high, with capitals of 30, the baseline is at 145 and the capitals run from 115 to
            // 145, leaving 15 above and below.
            const float baseline = c.rect.y + 0.5f * (c.rect.height + font.capHeight() * em);
            // Ascenders and accents reach a little above the caps, descenders below the baseline.
            const float top = baseline - 0.78f * em;
            const float bottom = baseline + 0.24f * em;
            // The text is copied into a string because the list of commands ends with this call
            // while the result lives on.
            out.push_back({std::string(c.text), {x, top, width, bottom - top}, own});
        }
        return out;
    }
    /// `aroundCharacter`: the screen shows the character standing on the road (at the start, and at the
    /// chest of a completed level, the chest's lid flying up in front of it): no text may cover that part.
    /// The view's vertical angle is fixed, so it is a share of the height, centred across.
    void expectClear(const char* screen, bool aroundCharacter = false) {
        // Gathers texts and plates once, then tests each text against the screen, the later texts,
        // the character's area if asked, and the plates. EXPECT is used throughout, so one run
        // reports several faults on a screen.
        std::vector<UiScreenRect> plates;
        const std::vector<Ink> all = inks(plates);
        // Without this, a screen that drew no text at all would pass, since the loop below would
        // have nothing to check.
        EXPECT_FALSE(all.empty()) << screen;
        const float w = GetParam().width;
        const float h = GetParam().height;
        for (std::size_t i = 0; i < all.size(); ++i) {
            const UiScreenRect& a = all[i].box;
            EXPECT_TRUE(a.x >= 0.0f && a.y >= 0.0f && a.x + a.width <= w && a.y + a.height <= h)
                << screen << ": '" << all[i].text << "' runs off the screen at " << a.x << "," << a.y << " "
                << a.width << "x" << a.height;
            // Starting at i + 1 looks at each pair once and keeps a text from being compared with
            // itself.
            for (std::size_t j = i + 1; j < all.size(); ++j) {
                const UiScreenRect& b = all[j].box;
                // Two boxes are apart when one ends before the other begins, across or down. Edges
                // that just touch count as apart.
                const bool apart = a.x + a.width <= b.x || b.x + b.width <= a.x || a.y + a.height <= b.y ||
                                   b.y + b.height <= a.y;
                EXPECT_TRUE(apart) << screen << ": '" << all[i].text << "' overlaps '" << all[j].text << "'";
            }
            if (aroundCharacter) {
                // On a 1920 by 1080 screen this is 216 wide and 378 high, from x 852 and y 615.6.
                // On 360 by 640 it is 128 by 224, from x 116 and y 364.8.
                const UiScreenRect character{0.5f * w - 0.1f * h, 0.57f * h, 0.2f * h, 0.35f * h};
                const bool clear = a.x + a.width <= character.x || character.x + character.width <= a.x ||
                                   a.y + a.height <= character.y || character.y + character.height <= a.y;
                EXPECT_TRUE(clear) << screen << ": '" << all[i].text << "' covers the character";
            }
            for (const UiScreenRect& p : plates) {
                // A text on its own plate is excused from the plate check altogether, including
                // other plates, but it has already been checked against the screen and the other
                // texts.
                if (all[i].onOwnPlate) break;
                const bool inside = a.x >= p.x && a.y >= p.y && a.x + a.width <= p.x + p.width &&
                                    a.y + a.height <= p.y + p.height;
                const bool clear = a.x + a.width <= p.x || p.x + p.width <= a.x || a.y + a.height <= p.y ||
                                   p.y + p.height <= a.y;
                // Either answer will do, because a text may belong to a card or lie outside it;
                // what fails is a partial overlap.
                EXPECT_TRUE(inside || clear)
                    << screen << ": '" << all[i].text << "' straddles the edge of the " << p.width << "x"
                    << p.height << " plate at " << p.x << "," << p.y;
            }
        }
    }
};

// Walks through the screens in one run, in an order the buttons allow: a press is asserted each
// time, so a screen that failed to open stops the test before the wrong one is measured.
TEST_P(UiRootAtSize, NoTextOverlapsAnotherOrRunsOffTheScreen) {
    // expectClear() does not ask for a layout itself. The later screens get their frame from
    // press() or from an explicit call.
    engine.ui().layout();
    expectClear("start", true);
    ASSERT_TRUE(press("OpenSettings"));
    expectClear("settings");
    ASSERT_TRUE(press("Back"));
    ASSERT_TRUE(press("StartGame"));
    expectClear("in play");
    ASSERT_TRUE(press("PauseGame"));
    expectClear("paused");
    ASSERT_TRUE(press("ResumeGame"));
    handler->gameOver();
    // gameOver() is called directly and not through press(), so the frame that updates the screen
    // has to be run here.
    engine.frame(kFrame);
    expectClear("game over");
    ASSERT_TRUE(press("RestartGame"));
    // The widest results a run can bring: the oldest age, a long level's coins.
    engine.counters().add("coinsCollected", 999);
    // Large counts make wide numbers, which is where the result texts would first run into one
    // another.
    engine.counters().add("obstaclesBroken", 99);
    GameController::age = GameController::maxAge;
    handler->levelCompleted();
    engine.frame(kFrame);
    expectClear("level completed", true);
}

// From a narrow upright phone to a wide desktop, with a nearly square tablet between them, so both
// a tight width and a tight height are tried.
INSTANTIATE_TEST_SUITE_P(Screens, UiRootAtSize,
                         ::testing::Values(ScreenSize{"phone360x640", 360, 640},
                                           ScreenSize{"phone540x960", 540, 960},
                                           ScreenSize{"tablet900x960", 900, 960},
                                           ScreenSize{"phone1080x1920", 1080, 1920},
                                           ScreenSize{"desktop1920x1080", 1920, 1080}),
                         CaseName());

// Real taps, through hit testing: what covers what, and what is left to the steering finger.
TEST_F(UiRootTest, TapsReachTheirButtonsAndLeaveTheRoadToSteering) {
    Node* settingsButton = buttonsWired("OpenSettings").front();
    // Makes sure front() gave the start panel's button, since the pause panel has one with the
    // same action and is hidden now.
    ASSERT_EQ(settingsButton->parent()->parent(), &panel(&ButtonHandler::startPanel));
    tapOn(*settingsButton);
    EXPECT_TRUE(shown(&ButtonHandler::settingsPanel))
        << "the settings button, not the start catcher, took it";
    EXPECT_FALSE(shown(&ButtonHandler::gamePlayPanel));
    Node* back = buttonsWired("Back").front();
    // Tapped by position like the others, so the Back button must also be reachable and not
    // covered on the settings panel.
    tapOn(*back);
    ASSERT_TRUE(shown(&ButtonHandler::startPanel));

    tap(540.0f, 600.0f); // the level card lets taps through to the start screen's catcher
    ASSERT_TRUE(shown(&ButtonHandler::gamePlayPanel));

    // The age bar is pinned wherever the character is; in the middle of the screen here.
    imageFrame().getComponent<UiRect>()->setScreenPosition(540.0f, 1000.0f);
    // Two of these heights, 990 and 960, lie at or just above the place the age bar was moved to;
    // the others are well clear of it. None may be claimed by the UI.
    for (const float y : {300.0f, 960.0f, 990.0f, 1500.0f, 1850.0f}) {
        engine.input().feedPointerDown(540.0f, y);
        engine.frame(kFrame);
        // Read while the pointer is still down and after a frame, because the UI decides who owns
        // a touch when it processes the press.
        EXPECT_FALSE(engine.ui().touchBeganOnUi()) << "a drag from y = " << y << " must steer";
        // Ends the drag and lets a frame see it, so the next height begins a new touch.
        engine.input().feedPointerUp();
        engine.frame(kFrame);
    }

    Node* pause = buttonsWired("PauseGame").front();
    // The pause button must still take its tap, which shows that the rest of the panel is open to
    // steering without the buttons being so too.
    tapOn(*pause);
    EXPECT_TRUE(shown(&ButtonHandler::pausePanel));
}

TEST_F(UiRootTest, ButtonsAreThumbSizedAndTextIsReadable) {
    for (Node* p : panels()) {
        // Shows one panel at a time, so that its buttons are laid out as visible before they are
        // measured.
        for (Node* other : panels())
            other->setActive(other == p);
        engine.ui().layout();
        std::vector<Node*> buttons;
        collect<UiButton>(*p, buttons);
        for (Node* b : buttons) {
            // What the thumb can reach: the part on the screen.
            const UiScreenRect& r = b->getComponent<UiRect>()->screenRect();
            // The overlap of the button with a 1080 by 1920 screen. A button from x -20 with a
            // width of 200 has 180 left to touch, which still passes the limit of 160.
            const float width = std::min(r.x + r.width, 1080.0f) - std::max(r.x, 0.0f);
            const float height = std::min(r.y + r.height, 1920.0f) - std::max(r.y, 0.0f);
            EXPECT_GE(width, 160.0f) << b->name() << " on " << p->name();
            EXPECT_GE(height, 160.0f) << b->name() << " on " << p->name();
        }
    }
    std::vector<Node*> texts;
    // Collected from the root, so texts on hidden panels are checked as well. The size is the one
    // set on the component, not a measured one.
    collect<UiText>(*root, texts);
    for (Node* t : texts)
        EXPECT_GE(t->getComponent<UiText>()->fontSize, 56.0f) << t->name();
}

// Leaves 120 pixels free at the top and 80 at the bottom of a 1920-high screen, since 120 + 1720 =
// 1840. It is set before loading, so the first layout already knows of it.
class UiRootUnderANotch : public UiRootTest {
protected:
    void beforeLoad() override { engine.ui().setSafeArea({0.0f, 120.0f, 1080.0f, 1720.0f}); }
};

// The inset must be applied exactly once. Applied twice, the top of the content would move from
// 120 to 240.
TEST_F(UiRootUnderANotch, ScreensKeepClearOfTheCutOutsOnce) {
    const UiRect* safe = root->child(0)->getComponent<UiRect>();
    ASSERT_NE(safe, nullptr);
    EXPECT_FALSE(safe->safeArea) << "the fitter already insets it; the flag would inset it twice";
    ASSERT_TRUE(press("StartGame"));
    engine.ui().layout();
    // Both edges are compared, so a node that was shifted down without being shortened would fail
    // on the lower one.
    EXPECT_NEAR(safe->screenRect().y, 120.0f, 0.01f);
    EXPECT_NEAR(safe->screenRect().y + safe->screenRect().height, 1840.0f, 0.01f);
    const UiScreenRect& pause = buttonsWired("PauseGame").front()->getComponent<UiRect>()->screenRect();
    EXPECT_GE(pause.y, 120.0f);
    // The button has to begin within 120 pixels below the inset; a doubled inset would put it at
    // 240 or lower and fail here.
    EXPECT_LT(pause.y, 240.0f) << "and right below the notch, not further";
}

} // namespace
} // namespace hr

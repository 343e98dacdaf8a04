/*
 * Drives the UI root through launches, button presses, pauses and level ends, and checks the
 * stored preferences, the panels, the time scale and the list of scene loads. A test seeds a
 * preference store, calls launch(), then acts through press() or directly on the ButtonHandler
 * singleton. The scene builder loads the same UI template under whatever scene name is asked for,
 * so the recorded names tell which level was chosen. Game statics outlive a single engine, which
 * is why they are reset before and after each test.
 */
#include "tests/game/GameFixture.hpp"

#include "game/PrefKeys.hpp"
#include "ui/LevelSliderController.hpp"
#include "ui/SettingsPanelController.hpp"
#include "ui/StartPanelController.hpp"

#include "platform/audio/Audio.hpp"
#include "platform/prefs/PrefStore.hpp"
#include "platform/services/AppServices.hpp"
#include "platform/ui/UiImage.hpp"
#include "platform/ui/UiSystem.hpp"
#include "platform/ui/UiText.hpp"

#include <sqlite3.h>

#include <filesystem>
#include <limits>

namespace hr::testing {
namespace {

namespace fs = std::filesystem;

// The whole screen flow with the shipped UI root: five scenes in the build, each scene load recorded;
// every scene carries its own copy of the UI root.
class Screens : public ::testing::Test {
protected:
    static constexpr double kFrame = 1.0 / 60.0;
    ComponentRegistry registry;
    Engine engine;
    SceneLoader loader{registry, std::string(HR_SOURCE_DIR) + "/assets/templates"};
    // Scene names in the order the builder was asked for them; tests compare its size before and
    // after an action to see whether that action loaded a scene.
    std::vector<std::string> loads;
    fs::path dir;

    // The components are registered and installed before the scene builder can run, since the
    // loader needs the registry to create what the template names.
    void SetUp() override {
        resetGameStatics();
        registerAllComponents(registry);
        registry.install(engine.scene());
        engine.setRegistry(&registry);
        engine.setSceneList({"Level0", "Level1", "Level2", "Level3", "Level4"});
        engine.setSceneBuilder([this](Engine& e, const std::string& name, std::string& error) {
            loads.push_back(name);
            std::vector<LoadProblem> problems;
            const std::string file = std::string(HR_FIXTURES) + "/ui/ui-root.json";
            if (loader.load(e.scene(), file, problems)) return true;
            // Relies on a failed load having reported at least one problem; front() on an empty
            // vector is undefined.
            error = problems.front().text();
            return false;
        });
        // The directory carries the test's name, so tests running side by side in separate
        // processes do not share a database. It is also cleared first, in case an earlier run
        // stopped before its TearDown().
        dir = fs::temp_directory_path() /
              (std::string("hr-screens-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
    }
    void TearDown() override {
        resetGameStatics();
        fs::remove_all(dir);
    }
    // Hands the engine a store backed by a file in the test's directory. It has to come before
    // launch(), which reads the marker and the level; tests that skip it work on the store the
    // engine already has.
    void openPrefs() { engine.setPrefs(std::make_unique<PrefStore>(PrefStore::open(dir / "prefs.db"))); }
    // Loads Level0 by hand, then gives the UI root three frames to start and to replace that scene
    // if the stored level calls for another load.
    void launch() {
        std::string error;
        ASSERT_TRUE(engine.loadSceneNow("Level0", error)) << error;
        frames(3);
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i)
            engine.frame(kFrame);
    }
    // Dereferences the singleton unchecked, so it may be used only after launch() has brought a UI
    // root to life.
    ButtonHandler& handler() { return *ButtonHandler::instance.get(); }
    Node& panel(const NodeRef& ref) { return *ref.get(); }
    // Returns whether the press found its action, and runs two frames so that what the action set
    // going, such as the scene load of RestartGame, is visible to the next check.
    bool press(const char* action) {
        const bool ok = engine.ui().pressAction(action);
        frames(2);
        return ok;
    }
    /// The level bar's two numbers on a panel, as "current -> next".
    std::string levelBar(const NodeRef& ref) {
        // A missing bar or text comes back as a readable string, so the comparison fails with a
        // message instead of crashing.
        auto* bar = panel(ref).getComponentInChildren<LevelSliderController>();
        if (!bar || !bar->currentLevelText || !bar->nextLevelText) return "no level bar";
        return bar->currentLevelText->getComponent<UiText>()->text + " -> " +
               bar->nextLevelText->getComponent<UiText>()->text;
    }
};

TEST_F(Screens, FirstLaunchWritesTheFourKeysAndSaves) {
    openPrefs();
    launch();
    EXPECT_EQ(loads, (std::vector<std::string>{"Level0", "Level0"}))
        << "the stored level's scene replaces the first";
    // The engine's store is swapped out before the file is opened again, so the checks below read
    // what reached the disk and not values held in memory.
    engine.setPrefs(std::make_unique<PrefStore>(PrefStore::inMemory()));
    PrefStore stored = PrefStore::open(dir / "prefs.db");
    EXPECT_EQ(stored.getInt(kPrefsInitializedKey), 1);
    EXPECT_EQ(stored.getInt(kLevelKey), 1);
    EXPECT_TRUE(stored.hasKey("Coins"));
    EXPECT_TRUE(stored.hasKey("Points"));
    // The sound and vibration keys stay absent after a first launch; an absent sound key counts as
    // on, hence the full volume below.
    EXPECT_FALSE(stored.hasKey(kSoundKey));
    EXPECT_FALSE(stored.hasKey(kVibrationKey));
    EXPECT_FLOAT_EQ(engine.audio().masterVolume(), 1.0f);
    EXPECT_TRUE(panel(handler().startPanel).activeSelf());
    EXPECT_EQ(engine.time().timeScale(), 0.0f) << "nothing moves before StartGame";
}

// With the marker already at 1, the missing Coins key shows that the first-launch defaults were
// not written again.
TEST_F(Screens, SecondLaunchRewritesNothingAndPlaysTheStoredLevel) {
    {
        PrefStore seed = PrefStore::open(dir / "prefs.db");
        seed.setInt(kPrefsInitializedKey, 1);
        seed.setInt(kLevelKey, 7);
        seed.save();
    }
    openPrefs();
    launch();
    EXPECT_EQ(engine.prefs().getInt(kLevelKey), 7);
    EXPECT_FALSE(engine.prefs().hasKey("Coins"));
    EXPECT_EQ(engine.activeSceneName(), "Level1") << "(7 - 1) rem 5";
}

// A marker that is there but does not read as a number is damage, not a first launch: the stored level
// must survive it.
TEST_F(Screens, DamagedFirstLaunchMarkerKeepsTheStoredLevel) {
    // A text, an integer too large for 32 bits and a one-byte blob: each is present in the row but
    // cannot be read as an int.
    for (const char* marker : {"'1'", "5000000000", "x'01'"}) {
        SCOPED_TRACE(marker);
        fs::remove_all(dir);
        {
            PrefStore seed = PrefStore::open(dir / "prefs.db");
            seed.setInt(kLevelKey, 7);
            seed.setInt("Coins", 12);
            ASSERT_TRUE(seed.save());
        }
        {
            // PrefStore is used here to write proper ints, so the damaged value goes in through a
            // raw connection. The seed store above has already created the table and is closed by
            // the end of its block.
            sqlite3* raw = nullptr;
            ASSERT_EQ(sqlite3_open((dir / "prefs.db").c_str(), &raw), SQLITE_OK);
            const std::string sql =
                "INSERT INTO prefs VALUES ('" + std::string(kPrefsInitializedKey) + "', " + marker + ")";
            EXPECT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(raw);
        }
        openPrefs();
        ::testing::internal::CaptureStderr();
        // The store was opened before the capture began, so the warning has to come from the
        // launch itself.
        launch();
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(std::string(kPrefsInitializedKey) + " holds a damaged value"), std::string::npos)
            << log;
        EXPECT_EQ(engine.prefs().getInt(kLevelKey), 7);
        EXPECT_EQ(engine.prefs().getInt("Coins"), 12);
        EXPECT_EQ(engine.activeSceneName(), "Level1") << "(7 - 1) rem 5";
        // Releases the file store so that the file can be read afresh here and its directory
        // removed for the next marker.
        engine.setPrefs(std::make_unique<PrefStore>(PrefStore::inMemory()));
        PrefStore stored = PrefStore::open(dir / "prefs.db");
        EXPECT_EQ(stored.getInt(kLevelKey), 7);
        // The launch also repairs the marker, so the next one reads an ordinary 1.
        EXPECT_EQ(stored.getInt(kPrefsInitializedKey), 1);
        resetGameStatics();
    }
}

// The scene index is (level - 1) rem 5 with levels below one treated as one: level 12 gives 11 rem
// 5 = 1, and -3 gives 0.
TEST_F(Screens, RotationThroughTheBuildsScenes) {
    struct Case {
        int level;
        const char* scene;
    };
    for (const Case c : {Case{1, "Level0"}, Case{5, "Level4"}, Case{6, "Level0"}, Case{12, "Level1"},
                         Case{0, "Level0"}, Case{-3, "Level0"}})
        EXPECT_EQ(ButtonHandler::levelSceneName(c.level, 5), c.scene) << c.level;
}

// In C++ (-3 - 1) % 5 is -4, which would name no scene in the list; the level has to be raised to
// one first, and the empty error shows that no load failed.
TEST_F(Screens, StoredLevelBelowOnePlaysLevelOnesScene) {
    {
        PrefStore seed = PrefStore::open(dir / "prefs.db");
        seed.setInt(kPrefsInitializedKey, 1);
        seed.setInt(kLevelKey, -3);
        seed.save();
    }
    openPrefs();
    launch();
    EXPECT_EQ(engine.activeSceneName(), "Level0");
    EXPECT_TRUE(engine.lastSceneError().empty());
}

TEST_F(Screens, SoundSettingDrivesVolumeAndTint) {
    struct Case {
        const char* stored;
        float volume;
        bool green;
    };
    // Only the exact text "Disabled" silences the game in these cases; an empty or unknown value
    // counts as on.
    for (const Case c : {Case{"", 1.0f, true}, Case{"Enabled", 1.0f, true}, Case{"Disabled", 0.0f, false},
                         Case{"x", 1.0f, true}}) {
        // The cases share one fixture object, so the statics are reset by hand between them. The
        // engine itself is not rebuilt, which is why each case writes its own value before
        // launching.
        TearDown();
        SetUp();
        engine.prefs().setString(kSoundKey, c.stored);
        launch();
        EXPECT_FLOAT_EQ(engine.audio().masterVolume(), c.volume) << c.stored;
        Node& settings = panel(handler().settingsPanel);
        settings.setActive(true);
        auto* controller = settings.getComponent<SettingsPanelController>();
        Node* button = controller->soundToggleButton.get();
        ASSERT_NE(button, nullptr);
        // No frame runs between showing the panel and reading the colour, so the tint must already
        // be right when setActive() returns.
        EXPECT_EQ(button->getComponent<UiImage>()->color,
                  c.green ? controller->toggleGreen : controller->toggleGray)
            << c.stored;
    }
}

// Each toggle has to change the stored text and the live service together. The vibration half is
// checked with the sound on, so a toggle that touched the wrong setting would show in the volume.
TEST_F(Screens, SoundToggledTwiceIsOnAgain) {
    launch();
    Node& settings = panel(handler().settingsPanel);
    settings.setActive(true);
    auto* controller = settings.getComponent<SettingsPanelController>();
    controller->soundToggle();
    EXPECT_EQ(engine.prefs().getString(kSoundKey), "Disabled")
        << "the first toggle of an untouched setting turns it off";
    EXPECT_FLOAT_EQ(engine.audio().masterVolume(), 0.0f);
    controller->soundToggle();
    EXPECT_EQ(engine.prefs().getString(kSoundKey), "Enabled");
    EXPECT_FLOAT_EQ(engine.audio().masterVolume(), 1.0f);
    EXPECT_TRUE(engine.services().vibration());
    controller->vibrationToggle();
    EXPECT_EQ(engine.prefs().getString(kVibrationKey), "Disabled");
    EXPECT_FALSE(engine.services().vibration());
    EXPECT_FLOAT_EQ(engine.audio().masterVolume(), 1.0f) << "vibration leaves the volume alone";
    controller->vibrationToggle();
    EXPECT_TRUE(engine.services().vibration());
}

TEST_F(Screens, StartGameKeepsTheCurrentSceneAndRestartAlwaysReloads) {
    launch();
    // Counted after launch(), so the loads made while starting up do not blur what the two buttons
    // do.
    const std::size_t before = loads.size();
    ASSERT_TRUE(press("StartGame"));
    EXPECT_EQ(loads.size(), before) << "the scene loaded at creation is already the stored level's";
    EXPECT_TRUE(panel(handler().gamePlayPanel).activeSelf());
    EXPECT_EQ(engine.time().timeScale(), 1.0f);
    handler().gameOver();
    EXPECT_EQ(engine.time().timeScale(), 0.0f);
    // The frames run on with a time scale of zero, which shows that nothing in the per-frame
    // updates sets the time going again.
    frames(10);
    EXPECT_EQ(engine.time().timeScale(), 0.0f) << "stays frozen until RestartGame";
    ASSERT_TRUE(press("RestartGame"));
    EXPECT_EQ(loads.size(), before + 1);
    EXPECT_EQ(loads.back(), "Level0");
    EXPECT_EQ(engine.time().timeScale(), 1.0f);
    EXPECT_FALSE(panel(handler().gameOverPanel).activeSelf());
}

// The loaded scene brings a second UI root while the first one persists. The copy must go without
// replacing the singleton and without choosing a level, or the load count would rise by two.
TEST_F(Screens, SecondUiRootRemovesItselfWithoutASecondLoad) {
    launch();
    ButtonHandler* first = &handler();
    const std::size_t before = loads.size();
    engine.loadScene("Level1");
    frames(3);
    EXPECT_EQ(loads.size(), before + 1) << "the copy that came with the scene loads nothing";
    EXPECT_EQ(&handler(), first);
    int roots = 0;
    // compareTag() yields a bool, so the sum counts the roots that carry the tag.
    for (Node* r : engine.scene().roots())
        roots += r->compareTag("GameCanvas");
    EXPECT_EQ(roots, 1);
}

TEST_F(Screens, AppPauseOnlyPausesAGameInPlay) {
    launch();
    engine.notifyApplicationPause(true);
    EXPECT_FALSE(panel(handler().pausePanel).activeSelf()) << "on the start panel nothing changes";
    ASSERT_TRUE(press("StartGame"));
    engine.notifyApplicationPause(true);
    EXPECT_TRUE(panel(handler().pausePanel).activeSelf());
    EXPECT_FALSE(panel(handler().gamePlayPanel).activeSelf());
    EXPECT_EQ(engine.time().timeScale(), 0.0f);
    engine.notifyApplicationPause(false);
    EXPECT_TRUE(panel(handler().pausePanel).activeSelf()) << "coming back changes nothing";
    // Leaves the pause panel first, so that the last check starts with it hidden and would notice
    // it being shown again.
    handler().ResumeGame();
    handler().gameOver();
    engine.notifyApplicationPause(true);
    EXPECT_FALSE(panel(handler().pausePanel).activeSelf()) << "on the game-over panel nothing changes";
}

// There is no guard against a repeated call: the level goes from 1 to 2 and then to 3.
TEST_F(Screens, LevelCompletedTwiceAdvancesByTwo) {
    launch();
    handler().levelCompleted();
    handler().levelCompleted();
    EXPECT_EQ(engine.prefs().getInt(kLevelKey), 3);
    EXPECT_TRUE(panel(handler().startPanel).activeSelf());
    EXPECT_EQ(engine.time().timeScale(), 0.0f);
}

TEST_F(Screens, CompletedLevelIsStoredAndShownWithinTheStoresRange) {
    constexpr int kMax = std::numeric_limits<int>::max();
    struct Case {
        int stored;
        const char* barInPlay; // the game-play panel's bar while the stored level is played
        int storedAfter;
        const char* barAfter; // the start panel's bar once it is completed
    };
    // The level is held at both ends. A stored -5 is played as 1 and becomes 2 when completed. At
    // the largest int both numbers on the bar stay the same, since adding one would overflow.
    for (const Case c : {Case{-5, "1 -> 2", 2, "2 -> 3"}, Case{0, "1 -> 2", 2, "2 -> 3"},
                         Case{1, "1 -> 2", 2, "2 -> 3"}, Case{7, "7 -> 8", 8, "8 -> 9"},
                         Case{kMax - 1, "2147483646 -> 2147483647", kMax, "2147483647 -> 2147483647"},
                         Case{kMax, "2147483647 -> 2147483647", kMax, "2147483647 -> 2147483647"}}) {
        TearDown();
        SetUp();
        // With the marker set this is not a first launch, so the level stored on the next line
        // survives until it is read.
        engine.prefs().setInt(kPrefsInitializedKey, 1);
        engine.prefs().setInt(kLevelKey, c.stored);
        launch();
        ASSERT_TRUE(press("StartGame")) << c.stored;
        EXPECT_EQ(levelBar(handler().gamePlayPanel), c.barInPlay) << c.stored;
        handler().levelCompleted();
        // One frame lets the start panel refresh its bar before the text is compared.
        frames(1);
        EXPECT_EQ(engine.prefs().getInt(kLevelKey), c.storedAfter) << c.stored;
        EXPECT_EQ(levelBar(handler().startPanel), c.barAfter) << c.stored;
    }
}

TEST_F(Screens, StartPanelLeftOnceShowsItsContinueText) {
    launch();
    Node& start = panel(handler().startPanel);
    // Fetched before StartGame hides the panel; the same controller is read again once the level
    // end brings the panel back.
    auto* controller = start.getComponent<StartPanelController>();
    ASSERT_TRUE(press("StartGame"));
    handler().levelCompleted();
    ASSERT_TRUE(controller->tapToContinueText && controller->tapToStartText);
    EXPECT_TRUE(controller->tapToContinueText->activeSelf());
    EXPECT_FALSE(controller->tapToStartText->activeSelf());
    EXPECT_EQ(engine.time().timeScale(), 0.0f);
}

TEST_F(Screens, StudioLinkOpensThroughTheServiceOnly) {
    launch();
    handler().OpenInstagramPage();
    ASSERT_EQ(engine.services().openedUrls().size(), 1u);
    // rfind() with position 0 matches only at the start of the text, so this is a test of the
    // prefix.
    EXPECT_EQ(engine.services().openedUrls().front().rfind("instagram://", 0), 0u);
}

} // namespace
} // namespace hr::testing

/*
 * Drives each run by showing and hiding panels, whose own controllers stop or restart game time in
 * onEnable. StartGame and RestartGame load a scene if needed, swap the panels, then reset the
 * shared static state through beginRun. A run ends in levelCompleted, which raises the stored
 * level so the next StartGame moves on, or in gameOver, which leaves that level alone. The age
 * bar, level slider and play panel are reached through their static fields, so the order of resets
 * and panel switches matters.
 */
#include "ui/ButtonHandler.hpp"

#include "game/GameController.hpp"
#include "game/PrefKeys.hpp"
#include "ui/GamePlayPanelController.hpp"
#include "ui/ImageController.hpp"
#include "ui/LevelSliderController.hpp"
#include "ui/StartPanelController.hpp"

#include "platform/audio/Audio.hpp"
#include "platform/core/Engine.hpp"
#include "platform/core/Log.hpp"
#include "platform/core/Node.hpp"
#include "platform/prefs/PrefStore.hpp"
#include "platform/prefs/Settings.hpp"
#include "platform/services/Analytics.hpp"
#include "platform/services/AppServices.hpp"
#include "platform/ui/UiSystem.hpp"

#include <limits>
#include <string>

namespace hr {

using Form = GameController::Form;

namespace {
constexpr const char* kCoinsCounter = "coinsCollected";
constexpr const char* kBrokenCounter = "obstaclesBroken";
} // namespace

void ButtonHandler::resetStatics() {
    instance = {};
}

int ButtonHandler::playedLevel(int storedLevel) {
    return storedLevel < 1 ? 1 : storedLevel;
}

// A stored 0 plays level 1, so the next is 2. The largest int is returned unchanged, because
// adding 1 to it would overflow.
int ButtonHandler::levelAfter(int storedLevel) {
    const int level = playedLevel(storedLevel);
    return level == std::numeric_limits<int>::max() ? level : level + 1;
}

// With 5 scenes, level 5 gives Level4 and level 6 wraps round to Level0. The early return keeps
// the remainder from dividing by zero.
std::string ButtonHandler::levelSceneName(int storedLevel, int sceneCount) {
    if (sceneCount <= 0) return "Level0";
    // Level 1's scene rather than a scene that does not exist.
    return "Level" + std::to_string((playedLevel(storedLevel) - 1) % sceneCount);
}

void ButtonHandler::awake() {
    // A second handler removes its own node and returns before it can replace the instance or load
    // a scene again.
    if (instance) {
        scene().destroy(node());
        return;
    }
    instance = this;
    scene().markPersistent(node());
    // The frame is found by its position in the tree, so reordering those children would point
    // imageFrame at another node.
    Node* frame = node().childAt({0, 0, 5});
    imageFrame = frame ? frame->ref() : NodeRef{};
    engine().time().setTargetFrameRate(60);
    applySettings();
    // Must run before the scene is chosen, because playedSceneName reads the level this may have
    // just stored.
    initializePlayerPrefs();
    engine().loadScene(playedSceneName());
}

std::string ButtonHandler::playedSceneName() {
    if (!engine().pinnedScene().empty()) return engine().pinnedScene();
    const int stored = engine().prefs().getInt(kLevelKey);
    if (stored < 1 && !warnedLevel) {
        warnedLevel = true;
        logWarning("stored level " + std::to_string(stored) + " is below 1; playing level 1");
    }
    return levelSceneName(stored, engine().sceneCount());
}

void ButtonHandler::start() {
    AnalyticsOptions options;
    options.crashReporting = true;
    options.ownLogging = true;
    options.logLevel = Analytics::kMostVerbose;
    options.messaging = true;
    engine().analytics().start(options, engine().settings().analyticsKey, engine().dataDir());
    show(startPanel, true);
}

void ButtonHandler::onApplicationPause(bool paused) {
    // A time scale of 0 means a panel or gameOver has already frozen the game, so the pause panel
    // is not opened on top.
    if (paused && engine().time().timeScale() != 0.0f) PauseGame();
}

void ButtonHandler::show(const NodeRef& panel, bool visible) {
    if (Node* n = panel.get()) n->setActive(visible);
}

void ButtonHandler::beginRun() {
    ImageController::value = 0;
    ImageController::maxValue = GameController::walkingBabyAge;
    GameController::currentForm = Form::CrawlingBaby;
    GameController::preForm = Form::CrawlingBaby;
    // Showing the frame may already have set the icon for the last run's form, so it is chosen
    // again now that currentForm is reset.
    if (Node* frame = imageFrame.get())
        if (auto* bar = frame->getComponent<ImageController>()) bar->SetSliderImages();
    // Counters are not cleared for a run. Their values are noted here and subtracted at the end:
    // 12 coins now and 20 later is reported as 8.
    coinsBefore = engine().counters().get(kCoinsCounter);
    brokenBefore = engine().counters().get(kBrokenCounter);
}

void ButtonHandler::StartGame() {
    GamePlayPanelController::collectedCollectableInLevel = 0;
    const std::string name = playedSceneName();
    // The scene awake loaded is not loaded a second time when it is still the right one.
    if (engine().activeSceneName() != name) engine().loadScene(name);
    show(gamePlayPanel, true);
    show(startPanel, false);
    show(imageFrame, true);
    beginRun();
}

void ButtonHandler::RestartGame() {
    GamePlayPanelController::collectedCollectableInLevel = 0;
    // Reloads whichever scene is active instead of working it out from the stored level. Time
    // stopped by gameOver runs again once the play panel's onEnable sets the scale to 1.
    engine().loadScene(engine().activeSceneName());
    show(gamePlayPanel, true);
    show(gameOverPanel, false);
    show(imageFrame, true);
    beginRun();
}

void ButtonHandler::PauseGame() {
    show(gamePlayPanel, false);
    show(pausePanel, true);
}

void ButtonHandler::ResumeGame() {
    show(pausePanel, false);
    show(gamePlayPanel, true);
}

void ButtonHandler::OpenSettings() {
    Node* selected = engine().ui().selected().get();
    // The panel is taken to be the grandparent of the selected button, so a button nested at
    // another depth would hide the wrong node. With nothing selected, nothing changes.
    Node* panel = selected && selected->parent() ? selected->parent()->parent() : nullptr;
    if (!panel) return;
    lastPanel = panel->ref();
    panel->setActive(false);
    show(settingsPanel, true);
}

void ButtonHandler::Back() {
    Node* selected = engine().ui().selected().get();
    Node* panel = selected && selected->parent() ? selected->parent()->parent() : nullptr;
    if (!panel) return;
    panel->setActive(false);
    show(lastPanel, true);
}

void ButtonHandler::OpenInstagramPage() {
    engine().services().openUrl(engine().settings().studioLink);
}

void ButtonHandler::levelCompleted() {
    ++completions;
    // Zeroed before the play panel is hidden, since LevelSliderController::onDisable empties the
    // slide only when the value is already 0.
    LevelSliderController::value = 0.0f;
    show(gamePlayPanel, false);
    PrefStore& prefs = engine().prefs();
    prefs.setInt(kLevelKey, levelAfter(prefs.getInt(kLevelKey)));
    if (Node* panel = startPanel.get())
        if (auto* start = panel->getComponent<StartPanelController>())
            start->showResults(GameController::age, engine().counters().get(kCoinsCounter) - coinsBefore,
                               engine().counters().get(kBrokenCounter) - brokenBefore);
    show(startPanel, true);
    prefs.save();
}

void ButtonHandler::gameOver() {
    ++gameOvers;
    LevelSliderController::value = 0.0f;
    show(gameOverPanel, true);
    show(gamePlayPanel, false);
    engine().time().setTimeScale(0.0f);
}

void ButtonHandler::applySettings() {
    // Only the exact word "Disabled" turns sound or vibration off; other stored text counts as on.
    engine().audio().setMasterVolume(engine().prefs().getString(kSoundKey) == "Disabled" ? 0.0f : 1.0f);
    engine().services().setVibration(engine().prefs().getString(kVibrationKey) != "Disabled");
}

void ButtonHandler::initializePlayerPrefs() {
    PrefStore& prefs = engine().prefs();
    if (prefs.getInt(kPrefsInitializedKey) != 0) return;
    // A marker that is simply absent gives no warning; one that is present but not a number does.
    if (prefs.unreadable(kPrefsInitializedKey) ||
        (prefs.hasKey(kPrefsInitializedKey) && !prefs.holdsInt(kPrefsInitializedKey))) {
        logWarning("preference store: " + std::string(kPrefsInitializedKey) +
                   " holds a damaged value; it is set again, keeping the progress stored beside it");
    }
    // A lost or damaged marker must never cost the player progress that still reads as a number.
    for (const std::string& counter : {collectableNameInPlayerPrefs, pointNameInPlayerPrefs}) {
        // Only a counter that does not hold a number is set to 0, so readable totals survive a
        // damaged marker.
        if (!prefs.holdsInt(counter)) prefs.setInt(counter, 0);
    }
    storeLevelReached(prefs, prefs.holdsInt(kLevelKey) ? prefs.getInt(kLevelKey) : 1);
    prefs.save();
}

} // namespace hr

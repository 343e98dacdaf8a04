#pragma once

#include "platform/core/Component.hpp"
#include "platform/core/NodeRef.hpp"
#include "platform/core/Ref.hpp"

#include <string>

namespace hr {

/// Runs the game's screens from the persistent UI root: picks the level scene by rotation, switches the
/// five panels, resets the age bar when a run begins, advances the stored level, starts analytics.
class ButtonHandler : public Component {
public:
    NodeRef lastPanel;
    static inline Ref<ButtonHandler> instance;
    NodeRef pausePanel;    ///< scene setting
    NodeRef startPanel;    ///< scene setting
    NodeRef settingsPanel; ///< scene setting
    NodeRef gamePlayPanel; ///< scene setting
    NodeRef gameOverPanel; ///< scene setting
    NodeRef imageFrame;
    std::string collectableNameInPlayerPrefs; ///< scene setting
    std::string pointNameInPlayerPrefs;       ///< scene setting
    std::string collectableImage;             ///< scene setting: picture of the collectable

    void awake() override;
    void start() override;
    void onApplicationPause(bool paused) override;

    void StartGame();
    void RestartGame();
    void PauseGame();
    void ResumeGame();
    void OpenSettings();
    void Back();
    void OpenInstagramPage();
    void levelCompleted();
    void gameOver();

    /// The scene name for a stored level: "Level" + (level - 1) rem sceneCount; a level below 1 plays level
    /// 1's scene.
    static std::string levelSceneName(int storedLevel, int sceneCount);
    /// The level a stored value plays: a damaged store can hold a value below 1, which plays level 1.
    static int playedLevel(int storedLevel);
    /// The level after the one a stored value plays, held at the largest level the store can hold.
    static int levelAfter(int storedLevel);
    /// How often the run endings reached this handler (sim and tests read them).
    int completedCount() const { return completions; }
    int gameOverCount() const { return gameOvers; }
    static void resetStatics();

private:
    void applySettings();
    void initializePlayerPrefs();
    void show(const NodeRef& panel, bool visible);
    void beginRun();
    /// The scene a run plays: the one the command line pinned, else the stored level's.
    std::string playedSceneName();

    int completions = 0;
    int gameOvers = 0;
    int coinsBefore = 0; // the run counters as the current level began, for its results
    int brokenBefore = 0;
    bool warnedLevel = false; // a stored level below 1 is reported once
};

} // namespace hr

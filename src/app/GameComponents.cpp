/*
 * Binds the names used in scene files to the C++ component types, their members and their methods.
 * It is one long chain of registrations with no logic of its own, run by registerAllComponents
 * after the platform's types, for the game as well as for the check command. The compiler verifies
 * the member pointers but not the strings, so renaming a string compiles and yet breaks the scene
 * files that use the old one. Many of the links bound here are the ones checkGameLinks looks at
 * when a file is checked.
 */
#include "game/GameController.hpp"
#include "player/AdultPlayerController.hpp"
#include "player/BabyPlayerController.hpp"
#include "player/TeenPlayerController.hpp"
#include "props/Clock.hpp"
#include "props/RagDoll.hpp"
#include "props/blendshapes.hpp"
#include "props/poses.hpp"
#include "track/BonusPanelController.hpp"
#include "track/ChestController.hpp"
#include "track/CoinController.hpp"
#include "track/ObstacleController.hpp"
#include "track/RoadCurbs.hpp"
#include "ui/ButtonHandler.hpp"
#include "ui/CanvasesController.hpp"
#include "ui/GamePlayPanelController.hpp"
#include "ui/ImageController.hpp"
#include "ui/LevelSliderController.hpp"
#include "ui/PausePanelController.hpp"
#include "ui/SafeAreaFitter.hpp"
#include "ui/SettingsPanelController.hpp"
#include "ui/StartPanelController.hpp"

#include "platform/core/ComponentRegistry.hpp"

namespace hr {

// The game's own component types, with the fields a level designer may set in scene files
// and the operations that buttons may be wired to.
void registerGameComponents(ComponentRegistry& r) {
    // Both links may be left out: the check then gives a warning for each, not an error, and the
    // run goes on without that effect.
    r.add<GameController>("GameController")
        .field("collectEffect", &GameController::collectEffect)
        .field("formChangeEffect", &GameController::formChangeEffect);
    // The check looks at each clothes list separately, so an empty crawling list is reported even
    // when the walking list is filled.
    r.add<BabyPlayerController>("BabyPlayerController")
        .field("crawlingBabyClothes", &BabyPlayerController::crawlingBabyClothes)
        .field("walkingBabyClothes", &BabyPlayerController::walkingBabyClothes)
        .field("changeClothesEffect", &BabyPlayerController::changeClothesEffect)
        .field("timeFlow", &BabyPlayerController::timeFlow);
    // Three lists here, one per outfit stage, against two for the baby and adult bodies. A list
    // added here also needs an entry in checkDesign, or leaving it empty goes unreported.
    r.add<TeenPlayerController>("TeenPlayerController")
        .field("timeFlow", &TeenPlayerController::timeFlow)
        .field("changeClothesEffect", &TeenPlayerController::changeClothesEffect)
        .field("kidClothes", &TeenPlayerController::kidClothes)
        .field("teenClothes", &TeenPlayerController::teenClothes)
        .field("preAdultClothes", &TeenPlayerController::preAdultClothes);
    r.add<AdultPlayerController>("AdultPlayerController")
        .field("timeFlow", &AdultPlayerController::timeFlow)
        .field("changeClothesEffect", &AdultPlayerController::changeClothesEffect)
        .field("adultClothes", &AdultPlayerController::adultClothes)
        .field("bestAdultClothes", &AdultPlayerController::bestAdultClothes);
    // The check warns about a count of 0 or less. In a level whose player has a path, it also
    // compares the count with the years the hourglasses before the obstacle can give: with none
    // before it, a count of 30 exceeds 0 and is reported.
    r.add<ObstacleController>("ObstacleController")
        .field("destroyEffect", &ObstacleController::destroyEffect)
        .field("count", &ObstacleController::count);
    // The two colours are bound through color() instead of field(), unlike the path and the
    // measurements.
    r.add<RoadCurbs>("RoadCurbs")
        .field("path", &RoadCurbs::path)
        .field("from", &RoadCurbs::from)
        .field("to", &RoadCurbs::to)
        .field("halfWidth", &RoadCurbs::halfWidth)
        .field("top", &RoadCurbs::top)
        .color("color", &RoadCurbs::color)
        .color("edgeColor", &RoadCurbs::edgeColor);
    // A separate link from the GameController field of the same name: this one belongs to the
    // coin, that one to taking an hourglass, and the check reports them separately.
    r.add<CoinController>("CoinController").field("collectEffect", &CoinController::collectEffect);
    r.add<ChestController>("ChestController").field("chestEffect", &ChestController::chestEffect);
    // Without this link the check warns that the bonus stretch lays out no coins.
    r.add<BonusPanelController>("BonusPanelController").field("coin", &BonusPanelController::coin);
    // The check covers the five panel links but not the two preference names or the image, so a
    // mistake in those brings no warning from it. An action name is a string like a field name and
    // must match the wiring in the scene files.
    r.add<ButtonHandler>("ButtonHandler")
        .field("pausePanel", &ButtonHandler::pausePanel)
        .field("startPanel", &ButtonHandler::startPanel)
        .field("settingsPanel", &ButtonHandler::settingsPanel)
        .field("gamePlayPanel", &ButtonHandler::gamePlayPanel)
        .field("gameOverPanel", &ButtonHandler::gameOverPanel)
        .field("collectableNameInPlayerPrefs", &ButtonHandler::collectableNameInPlayerPrefs)
        .field("pointNameInPlayerPrefs", &ButtonHandler::pointNameInPlayerPrefs)
        .field("collectableImage", &ButtonHandler::collectableImage)
        .action("StartGame", &ButtonHandler::StartGame)
        .action("RestartGame", &ButtonHandler::RestartGame)
        .action("PauseGame", &ButtonHandler::PauseGame)
        .action("ResumeGame", &ButtonHandler::ResumeGame)
        .action("OpenSettings", &ButtonHandler::OpenSettings)
        .action("Back", &ButtonHandler::Back)
        .action("OpenInstagramPage", &ButtonHandler::OpenInstagramPage);
    r.add<SettingsPanelController>("SettingsPanelController")
        .field("soundToggleButton", &SettingsPanelController::soundToggleButton)
        .field("vibrationToggleButton", &SettingsPanelController::vibrationToggleButton)
        .action("soundToggle", &SettingsPanelController::soundToggle)
        .action("vibrationToggle", &SettingsPanelController::vibrationToggle);
    // Only the two hint texts are covered by the link check; results and the three texts after it
    // can be left out without a warning.
    r.add<StartPanelController>("StartPanelController")
        .field("tapToStartText", &StartPanelController::tapToStartText)
        .field("tapToContinueText", &StartPanelController::tapToContinueText)
        .field("results", &StartPanelController::results)
        .field("ageText", &StartPanelController::ageText)
        .field("coinsText", &StartPanelController::coinsText)
        .field("brokenText", &StartPanelController::brokenText);
    // Registered with no fields or actions, so a scene file can place the component but has
    // nothing to set on it.
    r.add<PausePanelController>("PausePanelController");
    r.add<CanvasesController>("CanvasesController");
    r.add<SafeAreaFitter>("SafeAreaFitter");
    r.add<GamePlayPanelController>("GamePlayPanelController")
        .field("collectableImage", &GamePlayPanelController::collectableImage);
    // Its static state is not reachable from scene files; resetGameStatics puts it back between
    // games.
    r.add<ImageController>("ImageController");
    r.add<LevelSliderController>("LevelSliderController")
        .field("currentLevelText", &LevelSliderController::currentLevelText)
        .field("nextLevelText", &LevelSliderController::nextLevelText);
    // None of these fields is looked at by the design check.
    r.add<Clock>("Clock")
        .field("minutes", &Clock::minutes)
        .field("hour", &Clock::hour)
        .field("clockSpeed", &Clock::clockSpeed);
    r.add<RagDoll>("RagDoll");
    r.add<blendshapes>("blendshapes");
    r.add<poses>("poses").field("pose", &poses::pose);
}

} // namespace hr

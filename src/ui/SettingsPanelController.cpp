/*
 * Keeps three things in step for each toggle: the stored word, the button's tint and the live
 * audio or vibration state. Opening the panel only repaints the buttons from the preferences;
 * ButtonHandler applies the same stored words at launch.
 */
#include "ui/SettingsPanelController.hpp"

#include "game/PrefKeys.hpp"

#include "platform/audio/Audio.hpp"
#include "platform/core/Engine.hpp"
#include "platform/core/Node.hpp"
#include "platform/prefs/PrefStore.hpp"
#include "platform/services/AppServices.hpp"
#include "platform/ui/UiImage.hpp"

namespace hr {

void SettingsPanelController::onEnable() {
    setToggleButtons();
}

void SettingsPanelController::tint(const NodeRef& button, const glm::vec4& color) {
    if (Node* n = button.get())
        if (auto* image = n->getComponent<UiImage>()) image->color = color;
}

void SettingsPanelController::setToggleButtons() {
    PrefStore& prefs = engine().prefs();
    // Must use the same test as the toggles and ButtonHandler::applySettings: anything but
    // "Disabled" is on, so the tint matches what is heard.
    tint(soundToggleButton, prefs.getString(kSoundKey) == "Disabled" ? toggleGray : toggleGreen);
    tint(vibrationToggleButton, prefs.getString(kVibrationKey) == "Disabled" ? toggleGray : toggleGreen);
}

void SettingsPanelController::soundToggle() {
    PrefStore& prefs = engine().prefs();
    if (prefs.getString(kSoundKey) == "Disabled") {
        prefs.setString(kSoundKey, "Enabled");
        tint(soundToggleButton, toggleGreen);
        engine().audio().setMasterVolume(1.0f);
    } else {
        prefs.setString(kSoundKey, "Disabled");
        tint(soundToggleButton, toggleGray);
        engine().audio().setMasterVolume(0.0f);
    }
    // Saved on each press, so the choice does not wait for a later save elsewhere.
    prefs.save();
}

void SettingsPanelController::vibrationToggle() {
    PrefStore& prefs = engine().prefs();
    // A value that is neither word counts as on, so the first press turns vibration off.
    if (prefs.getString(kVibrationKey) == "Disabled") {
        prefs.setString(kVibrationKey, "Enabled");
        tint(vibrationToggleButton, toggleGreen);
        engine().services().setVibration(true);
    } else {
        prefs.setString(kVibrationKey, "Disabled");
        tint(vibrationToggleButton, toggleGray);
        engine().services().setVibration(false);
    }
    prefs.save();
}

} // namespace hr

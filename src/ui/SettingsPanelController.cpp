#include "ui/SettingsPanelController.hpp"

#include "platform/audio/Audio.hpp"
#include "platform/core/Engine.hpp"
#include "platform/core/Node.hpp"
#include "platform/prefs/PrefStore.hpp"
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
    tint(soundToggleButton, prefs.getString("Sound") == "Disabled" ? toggleGray : toggleGreen);
    tint(vibrationToggleButton, prefs.getString("Vibration") == "Disabled" ? toggleGray : toggleGreen);
}

void SettingsPanelController::soundToggle() {
    PrefStore& prefs = engine().prefs();
    if (prefs.getString("Sound") == "Disabled") {
        prefs.setString("Sound", "Enabled");
        tint(soundToggleButton, toggleGreen);
        engine().audio().setMasterVolume(1.0f);
    } else {
        prefs.setString("Sound", "Disabled");
        tint(soundToggleButton, toggleGray);
        engine().audio().setMasterVolume(0.0f);
    }
    prefs.save();
}

void SettingsPanelController::vibrationToggle() {
    PrefStore& prefs = engine().prefs();
    if (prefs.getString("Vibration") == "Disabled") {
        prefs.setString("Vibration", "Enabled");
        tint(vibrationToggleButton, toggleGreen);
    } else {
        prefs.setString("Vibration", "Disabled");
        tint(vibrationToggleButton, toggleGray);
    }
    prefs.save();
}

} // namespace hr

#pragma once

#include "platform/core/Component.hpp"
#include "platform/core/NodeRef.hpp"

#include <glm/glm.hpp>

namespace hr {

/// The settings panel: two toggle buttons for sound and vibration, tinted green (on) or gray (off).
class SettingsPanelController : public Component {
public:
    NodeRef soundToggleButton;     ///< scene setting
    NodeRef vibrationToggleButton; ///< scene setting
    glm::vec4 toggleGreen{0.21176471f, 0.8352941f, 0.14509805f, 1.0f};
    glm::vec4 toggleGray{0.48235294f, 0.48235294f, 0.48235294f, 1.0f};

    void onEnable() override;
    void soundToggle();
    void vibrationToggle();

private:
    void setToggleButtons();
    void tint(const NodeRef& button, const glm::vec4& color);
};

} // namespace hr

#pragma once

#include "platform/core/Component.hpp"
#include "platform/core/NodeRef.hpp"
#include "platform/core/Ref.hpp"

namespace hr {

class ButtonHandler;

/// The start panel: freezes the game while shown; once left, it shows its tap-to-continue text.
class StartPanelController : public Component {
public:
    Ref<ButtonHandler> buttonHandler;
    NodeRef tapToStartText;    ///< scene setting
    NodeRef tapToContinueText; ///< scene setting

    void onEnable() override;
    void onDisable() override;
};

} // namespace hr

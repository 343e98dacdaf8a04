#pragma once

#include "platform/core/Component.hpp"
#include "platform/core/NodeRef.hpp"
#include "platform/core/Ref.hpp"

namespace hr {

class ButtonHandler;

/// The start panel: freezes the game while shown; once left, it shows its tap-to-continue text. After a
/// completed level it also shows that run's results until the tap that leaves it.
class StartPanelController : public Component {
public:
    Ref<ButtonHandler> buttonHandler;
    NodeRef tapToStartText;    ///< scene setting
    NodeRef tapToContinueText; ///< scene setting
    NodeRef results;           ///< scene setting: the results card, hidden but after a completed level
    NodeRef ageText;           ///< scene setting: the age the character finished at
    NodeRef coinsText;         ///< scene setting: coins collected in the level
    NodeRef brokenText;        ///< scene setting: obstacles broken in the level

    void onEnable() override;
    void onDisable() override;

    /// Fills in the results card and shows it (call before the panel shows); the panel's next exit hides it.
    void showResults(int age, int coins, int broken);
};

} // namespace hr

#pragma once

#include "platform/core/Component.hpp"
#include "platform/core/NodeRef.hpp"
#include "platform/core/Ref.hpp"

namespace hr {

class ButtonHandler;

/// The in-game panel: while it is shown the bodies may move (and game time runs at scale 1).
class GamePlayPanelController : public Component {
public:
    Ref<ButtonHandler> buttonHandler;
    NodeRef collectableImage; ///< scene setting: the collectable counter's icon
    static inline NodeRef collectableText;
    static inline int collectedCollectableInLevel = 0;
    static inline bool canMove = false;

    void start() override;
    void onEnable() override;
    void onDisable() override;
    static void resetStatics();

private:
    void setCollectableText();
    void setCollectableImage();
};

} // namespace hr

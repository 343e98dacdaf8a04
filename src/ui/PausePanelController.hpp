#pragma once

#include "platform/core/Component.hpp"

namespace hr {

/// The pause panel: freezes the game while shown.
class PausePanelController : public Component {
public:
    void onEnable() override;
};

} // namespace hr

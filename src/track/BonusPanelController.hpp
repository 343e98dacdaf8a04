#pragma once

#include "platform/core/Component.hpp"
#include "platform/core/TemplateRef.hpp"

namespace hr {

/// Fills the bonus stretch with a 6 x 18 grid of coins under the node named "CoinParent".
class BonusPanelController : public Component {
public:
    TemplateRef coin; ///< scene setting

    void start() override;
};

} // namespace hr

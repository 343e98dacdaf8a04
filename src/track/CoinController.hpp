#pragma once

#include "platform/core/Component.hpp"
#include "platform/core/TemplateRef.hpp"

namespace hr {

/// A coin on the road: spins in place and vanishes with a short effect when the body touches it.
class CoinController : public Component {
public:
    TemplateRef collectEffect; ///< scene setting
    bool collected = false;

    void start() override;
    void update() override;
    void CollectCoin();
};

} // namespace hr

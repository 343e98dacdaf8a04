#pragma once

#include "platform/core/Component.hpp"

namespace hr {

/// A posed figure: takes the scene's pose 1 to 12, or a random one from 1 to 11.
class poses : public Component {
public:
    int pose = 0; ///< scene setting

    void start() override;
};

} // namespace hr

#pragma once

#include "platform/core/Component.hpp"

namespace hr {

/// A figure whose animation stops between 1 and 4 seconds after it starts.
class RagDoll : public Component {
public:
    float time = 0.0f;
    float counter = 0.0f;

    void start() override;
    void update() override;
};

} // namespace hr

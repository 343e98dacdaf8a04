#pragma once

#include "platform/core/Component.hpp"

namespace hr {

/// Fits its UI rectangle to the part of the screen free of notches and cut-outs, once at creation.
class SafeAreaFitter : public Component {
public:
    void awake() override;
};

} // namespace hr

#pragma once

#include "platform/core/Component.hpp"
#include "platform/core/Task.hpp"

namespace hr {

/// Pushes rigid bodies around its node outward: within `radius` units, strongest at the centre.
class Blast : public Component {
public:
    float radius = 5.0f;    ///< scene setting
    float strength = 12.0f; ///< scene setting: impulse at the centre, newton-seconds

    /// Fires after `delay` seconds of game time (0: at once).
    void fire(float delay);

private:
    Task delayed(float delay);
    void explode();
};

} // namespace hr

#pragma once

#include "platform/audio/SoundBank.hpp"

namespace hr {

class Engine;

/// Plays `sound` and, with vibration on, the rumble of the moment it marks: a pickup (coin, hourglass,
/// chest), an obstacle breaking, a wall hit, the lost run. The one place where a moment's sound and its feel
/// meet; sounds of no such moment (ticks, form changes, buttons) only play. Allocation-free.
void playCue(Engine& engine, Sound sound);

} // namespace hr

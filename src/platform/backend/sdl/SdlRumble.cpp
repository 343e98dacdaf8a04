/*
 * Forwards rumble requests unchanged to SdlPads, which clamps them.
 */
#include "platform/backend/sdl/SdlRumble.hpp"

#include "platform/backend/sdl/SdlPads.hpp"

namespace hr {

void SdlRumble::play(float strength, int milliseconds) {
    pads.rumble(strength, milliseconds);
}

} // namespace hr

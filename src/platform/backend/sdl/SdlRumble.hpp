#pragma once

#include "platform/services/Rumble.hpp"

namespace hr {

class SdlPads;

/// Rumbles through the window's pads: the controller in use, or the device's own motor.
class SdlRumble final : public Rumble {
public:
    /// `pads` belongs to the backend, which outlives the engine's frames (see Backend::attach).
    explicit SdlRumble(SdlPads& pads) : pads(pads) {}
    void play(float strength, int milliseconds) override;

private:
    SdlPads& pads;
};

} // namespace hr

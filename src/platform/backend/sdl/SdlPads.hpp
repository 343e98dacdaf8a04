#pragma once

#include <cstdint>
#include <memory>

#include <glm/vec2.hpp>

struct _SDL_GameController;
struct _SDL_Haptic;

namespace hr {

/// SDL's event, game controller and haptic subsystems for the window's lifetime, the first game controller
/// plugged in, and the device's own vibration motor (a phone's) when it has one.
class SdlPads {
public:
    SdlPads();
    ~SdlPads();
    SdlPads(const SdlPads&) = delete;
    SdlPads& operator=(const SdlPads&) = delete;

    /// Opens the device if no controller is in use yet.
    void added(int deviceIndex);
    /// Closes the controller if it is the one that went away (by joystick instance id), then takes the next
    /// one there is.
    void removed(std::int32_t instanceId);
    /// The controller's left stick, -1..1 with a dead zone; y up is positive. Zero without a controller.
    glm::vec2 stick() const;
    /// Rumbles the controller in use, or else the device's motor, at `strength` (0..1) for `milliseconds`;
    /// nothing without either.
    void rumble(float strength, int milliseconds);

private:
    struct Close {
        void operator()(_SDL_GameController* c) const;
        void operator()(_SDL_Haptic* h) const;
    };
    void openMotor();

    bool ok;
    bool hapticOk = false;
    std::unique_ptr<_SDL_GameController, Close> controller;
    std::unique_ptr<_SDL_Haptic, Close> motor; // null: no motor with a simple rumble
};

} // namespace hr

#pragma once

#include <cstdint>
#include <memory>

#include <glm/vec2.hpp>

struct _SDL_GameController;

namespace hr {

/// SDL's event and game controller subsystems for the window's lifetime, and the first game controller
/// plugged in.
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

private:
    struct Close {
        void operator()(_SDL_GameController* c) const;
    };
    bool ok;
    std::unique_ptr<_SDL_GameController, Close> controller;
};

} // namespace hr

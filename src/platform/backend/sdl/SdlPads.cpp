#include "platform/backend/sdl/SdlPads.hpp"

#include "platform/core/Log.hpp"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace hr {

namespace {
constexpr float kStickDeadZone = 0.2f;
} // namespace

void SdlPads::Close::operator()(SDL_GameController* c) const {
    SDL_GameControllerClose(c);
}

void SdlPads::Close::operator()(SDL_Haptic* h) const {
    SDL_HapticClose(h);
}

SdlPads::SdlPads() : ok(SDL_InitSubSystem(SDL_INIT_EVENTS | SDL_INIT_GAMECONTROLLER) == 0) {
    if (!ok) logWarning(std::string("no game controllers: ") + SDL_GetError());
    // Most machines have no motor: that is not worth a line, so neither is a haptic subsystem that fails.
    hapticOk = SDL_InitSubSystem(SDL_INIT_HAPTIC) == 0;
    if (hapticOk) openMotor();
}

SdlPads::~SdlPads() {
    controller.reset();
    motor.reset();
    if (hapticOk) SDL_QuitSubSystem(SDL_INIT_HAPTIC);
    if (ok) SDL_QuitSubSystem(SDL_INIT_EVENTS | SDL_INIT_GAMECONTROLLER);
}

// A phone's vibrator shows up as a haptic device of its own, not behind a joystick; controllers rumble
// through their own call, so only such a device is opened here.
void SdlPads::openMotor() {
    for (int i = 0; i < SDL_NumHaptics() && !motor; ++i) {
        std::unique_ptr<SDL_Haptic, Close> device(SDL_HapticOpen(i));
        if (device && SDL_HapticRumbleSupported(device.get()) == SDL_TRUE &&
            SDL_HapticRumbleInit(device.get()) == 0)
            motor = std::move(device);
    }
}

void SdlPads::rumble(float strength, int milliseconds) {
    const float s = std::clamp(strength, 0.0f, 1.0f);
    const auto duration = static_cast<Uint32>(std::max(milliseconds, 0));
    if (controller) {
        const auto level = static_cast<Uint16>(s * 65535.0f);
        if (SDL_GameControllerRumble(controller.get(), level, level, duration) == 0) return;
    }
    if (motor) SDL_HapticRumblePlay(motor.get(), s, duration);
}

void SdlPads::added(int deviceIndex) {
    if (controller || !ok || !SDL_IsGameController(deviceIndex)) return;
    controller.reset(SDL_GameControllerOpen(deviceIndex));
}

void SdlPads::removed(std::int32_t instanceId) {
    if (!controller || SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller.get())) != instanceId)
        return;
    controller.reset();
    for (int i = 0; i < SDL_NumJoysticks() && !controller; ++i)
        added(i);
}

glm::vec2 SdlPads::stick() const {
    if (!controller) return glm::vec2(0.0f);
    const auto read = [&](SDL_GameControllerAxis axis) {
        const float v = static_cast<float>(SDL_GameControllerGetAxis(controller.get(), axis)) / 32767.0f;
        return std::abs(v) < kStickDeadZone ? 0.0f : std::clamp(v, -1.0f, 1.0f);
    };
    return {read(SDL_CONTROLLER_AXIS_LEFTX), -read(SDL_CONTROLLER_AXIS_LEFTY)};
}

} // namespace hr

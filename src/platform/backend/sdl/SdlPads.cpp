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

SdlPads::SdlPads() : ok(SDL_InitSubSystem(SDL_INIT_EVENTS | SDL_INIT_GAMECONTROLLER) == 0) {
    if (!ok) logWarning(std::string("no game controllers: ") + SDL_GetError());
}

SdlPads::~SdlPads() {
    controller.reset();
    if (ok) SDL_QuitSubSystem(SDL_INIT_EVENTS | SDL_INIT_GAMECONTROLLER);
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

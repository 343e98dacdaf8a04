#include "platform/backend/sdl/SdlLogRoute.hpp"

#include "platform/core/Log.hpp"

#include <SDL_log.h>

#include <string>

namespace hr {
namespace {

// SDL logs from its own threads too (audio); the game's log writes each line with one stdio call.
void route(void*, int, SDL_LogPriority priority, const char* message) {
    std::string line = std::string("SDL: ") + (message ? message : "");
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) // the game's log ends the line
        line.pop_back();
    if (priority >= SDL_LOG_PRIORITY_ERROR)
        logError(line);
    else if (priority == SDL_LOG_PRIORITY_WARN)
        logWarning(line);
    else
        logInfo(line); // only what someone asked SDL to say (SDL_LOGGING), so it shows unless quiet
}

} // namespace

SdlLogRoute::SdlLogRoute() {
    SDL_LogOutputFunction old = nullptr;
    SDL_LogGetOutputFunction(&old, &previousData);
    previous = reinterpret_cast<void (*)(void*, int, int, const char*)>(old);
    SDL_LogSetOutputFunction(&route, nullptr);
}

SdlLogRoute::~SdlLogRoute() {
    SDL_LogSetOutputFunction(reinterpret_cast<SDL_LogOutputFunction>(previous), previousData);
}

} // namespace hr

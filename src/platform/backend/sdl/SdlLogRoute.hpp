#pragma once

namespace hr {

/// While it lives, SDL's own log lines go through the game's log (platform/core/Log.hpp) at their level
/// instead of SDL's bare stderr output, so everything the player sees starts "hourglass-road:". Puts back
/// what was there before. One at a time, main thread.
class SdlLogRoute {
public:
    SdlLogRoute();
    ~SdlLogRoute();
    SdlLogRoute(const SdlLogRoute&) = delete;
    SdlLogRoute& operator=(const SdlLogRoute&) = delete;

private:
    void (*previous)(void*, int, int, const char*) = nullptr; // SDL_LogOutputFunction
    void* previousData = nullptr;
};

} // namespace hr

/*
 * Turns SDL_OpenURL's zero-on-success result into true, and otherwise passes SDL's error text to
 * the caller.
 */
#include "platform/backend/sdl/SdlLinkOpener.hpp"

#include <SDL_error.h>
#include <SDL_misc.h>

namespace hr {

bool SdlLinkOpener::open(const std::string& url, std::string& error) {
    if (SDL_OpenURL(url.c_str()) == 0) return true;
    error = SDL_GetError();
    return false;
}

} // namespace hr

#pragma once

#include "platform/core/EngineSystem.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace hr {

/// Hand-offs to the operating system (opening links), with a headless mode that launches nothing. Main
/// thread.
class AppServices final : public EngineSystem {
public:
    /// Headless (sim, tests): accepted links are only recorded, nothing is launched. Off by default.
    void setHeadless(bool headless);
    /// True when links are recorded but not launched.
    [[nodiscard]] bool headless() const { return headlessMode; }

    /// Opens an instagram:// or https:// link through SDL_OpenURL (no shell). Anything else, or a link with
    /// spaces, control, non-ASCII or shell characters, is refused with one warning naming its scheme: false.
    /// True when accepted and, unless headless, handed to the system.
    bool openUrl(std::string_view url);
    /// Every link accepted so far, in order, whether headless or not (also those the system failed to open).
    [[nodiscard]] const std::vector<std::string>& openedUrls() const { return opened; }

private:
    bool headlessMode = false;
    std::vector<std::string> opened;
};

} // namespace hr

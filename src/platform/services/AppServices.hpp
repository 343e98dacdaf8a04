#pragma once

#include "platform/core/EngineSystem.hpp"
#include "platform/services/LinkOpener.hpp"
#include "platform/services/Rumble.hpp"

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace hr {

/// Hand-offs to the operating system (opening links, vibration). Headless until a backend with a window gives
/// it a link opener and a rumble: until then accepted links and vibrations are only recorded, nothing is
/// launched or shaken. Main thread.
class AppServices final : public EngineSystem {
public:
    /// Accepted links go to `opener` from now on; nullptr makes it headless again.
    void setLinkOpener(std::unique_ptr<LinkOpener> opener);
    /// True when links are recorded but not launched (no link opener).
    [[nodiscard]] bool headless() const { return linkOpener == nullptr; }

    /// Opens an instagram:// or https:// link through the link opener (no shell). Anything else, or a link
    /// with spaces, control, non-ASCII or shell characters, is refused with one warning naming its scheme:
    /// false. True when accepted and, unless headless, opened by the system.
    bool openUrl(std::string_view url);
    /// Every link accepted so far, in order, whether headless or not (also those the system failed to open).
    [[nodiscard]] const std::vector<std::string>& openedUrls() const { return opened; }

    /// Vibrations go to `device` from now on; nullptr records them only.
    void setRumble(std::unique_ptr<Rumble> device);
    /// Turns vibration on or off (the player's setting); on until told otherwise.
    void setVibration(bool on) { vibrationOn = on; }
    /// Whether vibrate() does anything.
    [[nodiscard]] bool vibration() const { return vibrationOn; }
    /// With vibration on, counts the moment and shakes the rumble (if any) as that moment feels; with it
    /// off, nothing. Allocation-free.
    void vibrate(Haptic moment);
    /// How many vibrations of `moment` were asked for while vibration was on.
    [[nodiscard]] int vibrationCount(Haptic moment) const {
        return vibrations[static_cast<std::size_t>(moment)];
    }

private:
    std::unique_ptr<LinkOpener> linkOpener;
    std::vector<std::string> opened;
    std::unique_ptr<Rumble> rumble;
    std::array<int, kHapticCount> vibrations{};
    bool vibrationOn = true;
};

} // namespace hr

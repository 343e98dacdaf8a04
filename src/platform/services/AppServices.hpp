#pragma once

#include "platform/core/EngineSystem.hpp"
#include "platform/services/LinkOpener.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace hr {

/// Hand-offs to the operating system (opening links). Headless until a backend with a window gives it a
/// link opener: then accepted links are only recorded, nothing is launched. Main thread.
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

private:
    std::unique_ptr<LinkOpener> linkOpener;
    std::vector<std::string> opened;
};

} // namespace hr

#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hr {

/// Services of the device: opening links.
class AppServices {
public:
    bool openUrl(std::string_view url);
    void setHeadless(bool value) { headless = value; }
    const std::vector<std::string>& openedUrls() const { return opened; }

private:
    bool headless = false;
    std::vector<std::string> opened;
};

} // namespace hr

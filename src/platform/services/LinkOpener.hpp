#pragma once

#include <string>

namespace hr {

/// Hands a link to the operating system; the window backend provides one. AppServices checks every link
/// before it gets here. Main thread.
class LinkOpener {
public:
    LinkOpener() = default;
    LinkOpener(const LinkOpener&) = delete;
    LinkOpener& operator=(const LinkOpener&) = delete;
    virtual ~LinkOpener() = default;

    /// Opens `url` in the system's handler; false with `error` (one line) when it could not.
    virtual bool open(const std::string& url, std::string& error) = 0;
};

} // namespace hr

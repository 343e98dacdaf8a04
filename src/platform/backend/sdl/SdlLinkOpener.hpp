#pragma once

#include "platform/services/LinkOpener.hpp"

namespace hr {

/// Opens links through SDL_OpenURL, which hands them to the platform's URL handler without a shell.
class SdlLinkOpener final : public LinkOpener {
public:
    bool open(const std::string& url, std::string& error) override;
};

} // namespace hr

#include "platform/services/AppServices.hpp"
#include "platform/core/Engine.hpp"

#include "platform/core/Log.hpp"

#include <algorithm>
#include <array>

namespace hr {
namespace {

constexpr std::array<std::string_view, 2> kAllowedSchemes = {"instagram", "https"};
// Generous for any profile or web link; longer strings are not links we would open.
constexpr std::size_t kMaxUrlLength = 2048;
// Only this much of a refused scheme is echoed, so a junk string cannot flood the log.
constexpr std::size_t kMaxShownScheme = 32;

bool isAsciiAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

// The scheme as written, when the link starts with a well-formed one ("" otherwise); never echoes
// anything but scheme characters.
std::string_view schemeOf(std::string_view url) {
    std::size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon > kMaxShownScheme) return {};
    std::string_view scheme = url.substr(0, colon);
    if (!isAsciiAlpha(scheme.front())) return {};
    bool wellFormed = std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return isAsciiAlpha(c) || isAsciiDigit(c) || c == '+' || c == '-' || c == '.';
    });
    return wellFormed ? scheme : std::string_view{};
}

// The link reaches xdg-open (a shell script on Linux) or the platform's URL handler, so everything a
// shell treats specially is refused, even characters URLs may carry (& ; ' ( ) * ! $); our links need none.
bool isSafeUrlChar(char c) {
    if (isAsciiAlpha(c) || isAsciiDigit(c)) return true;
    constexpr std::string_view kAllowed = "-._~:/?#@%=+,";
    return kAllowed.find(c) != std::string_view::npos;
}

void refuse(std::string_view scheme, std::string_view reason) {
    std::string shown = "with no scheme";
    if (!scheme.empty()) {
        shown = "\"";
        shown += scheme;
        shown += ":\"";
    }
    logWarning("links: refused to open a link " + shown + ": " + std::string(reason));
}

// How each moment feels: short and light for the frequent ones, longer and heavier as they matter more.
struct Shake {
    float strength;
    int milliseconds;
};
constexpr std::array<Shake, kHapticCount> kShakes = {{
    {0.25f, 40}, // Pickup
    {0.6f, 90},  // WallHit
    {0.8f, 140}, // Break
    {1.0f, 400}, // GameOver
}};

} // namespace

void AppServices::setRumble(std::unique_ptr<Rumble> device) {
    rumble = std::move(device);
}

void AppServices::vibrate(Haptic moment) {
    if (!vibrationOn || moment == Haptic::Count) return;
    const auto index = static_cast<std::size_t>(moment);
    ++vibrations[index];
    if (rumble) rumble->play(kShakes[index].strength, kShakes[index].milliseconds);
}

void AppServices::setLinkOpener(std::unique_ptr<LinkOpener> opener) {
    linkOpener = std::move(opener);
}

bool AppServices::openUrl(std::string_view url) {
    std::string_view scheme = schemeOf(url);
    if (std::find(kAllowedSchemes.begin(), kAllowedSchemes.end(), scheme) == kAllowedSchemes.end()) {
        refuse(scheme, "only instagram:// and https:// links are opened");
        return false;
    }
    std::string_view rest = url.substr(scheme.size() + 1);
    if (rest.size() <= 2 || rest.substr(0, 2) != "//" || rest[2] == '/') {
        refuse(scheme, "expected \"//\" and a host or path after the scheme");
        return false;
    }
    if (url.size() > kMaxUrlLength) {
        refuse(scheme, "longer than " + std::to_string(kMaxUrlLength) + " characters");
        return false;
    }
    if (!std::all_of(rest.begin(), rest.end(), isSafeUrlChar)) {
        refuse(scheme, "it holds a space, control, non-ASCII or shell character");
        return false;
    }

    opened.emplace_back(url);
    if (!linkOpener) return true;
    if (std::string error; !linkOpener->open(opened.back(), error)) {
        logWarning("links: the system could not open a \"" + std::string(scheme) + ":\" link: " + error);
        return false;
    }
    return true;
}

} // namespace hr

namespace hr {

AppServices& Engine::services() {
    // Nothing opens until a backend with a window installs its link opener.
    return systemOr<AppServices>(EngineSlot::Services, [&] { return std::make_unique<AppServices>(); });
}

} // namespace hr

// libFuzzer target for the --input script parser (plain scripts and recorded sessions, whole or cut off):
// any text parses to a script that keeps its promises (sorted, in range) or fails with at least one located
// error, and never crashes or hangs.
#include "app/InputScript.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr float kWidth = 1080.0f;
constexpr float kHeight = 1920.0f;

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "input fuzz: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    hr::InputScript script;
    std::vector<std::string> errors;
    if (!hr::InputScript::parse(text, "fuzz.json", kWidth, kHeight, script, errors)) {
        if (errors.empty()) broken("a refused script reported no error");
        for (const std::string& e : errors)
            if (e.rfind("fuzz.json: /", 0) != 0) broken("an error without its file and pointer");
        return 0;
    }
    if (!errors.empty()) broken("an accepted script reported errors");
    // A recording brings its own screen (and may change it); positions are bounded by the largest.
    float width = script.recording ? static_cast<float>(script.recording->width) : kWidth;
    float height = script.recording ? static_cast<float>(script.recording->height) : kHeight;
    for (const hr::InputEvent& e : script.events)
        if (e.kind == hr::InputEvent::Kind::Screen) {
            width = std::max(width, e.x);
            height = std::max(height, e.y);
        }
    double last = 0.0;
    std::int64_t lastFrame = 0;
    for (const hr::InputEvent& e : script.events) {
        if (!std::isfinite(e.t) || e.t < last || (e.frame < 0 && e.t > 86400.0))
            broken("event times out of order or range");
        last = e.t;
        if (e.frame >= 0) {
            if (e.frame < lastFrame || static_cast<std::size_t>(e.frame) >= script.frameTimes.size())
                broken("an event bound to a frame out of order or past the last frame");
            lastFrame = e.frame;
        }
        if (!std::isfinite(e.x) || !std::isfinite(e.y) || e.x < -width || e.x > 2.0f * width ||
            e.y < -height || e.y > 2.0f * height)
            broken("an event position off the allowed area");
        if (e.kind == hr::InputEvent::Kind::Button && e.button.empty())
            broken("a button event without its name");
        if (e.kind == hr::InputEvent::Kind::Axis && (e.axis.empty() || !(std::abs(e.value) <= 1.0f)))
            broken("an axis event without its name or off -1..1");
    }
    for (const double dt : script.frameTimes)
        if (!(dt >= 0.0 && dt <= 60.0)) broken("a frame time out of range");
    if (script.recording && script.frameTimes.empty()) broken("a recording without frames");
    return 0;
}

// libFuzzer target for the --input script parser: any text parses to a script that keeps its promises
// (sorted, in range) or fails with at least one located error, and never crashes or hangs.
#include "app/InputScript.hpp"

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
    double last = 0.0;
    for (const hr::InputEvent& e : script.events) {
        if (!std::isfinite(e.t) || e.t < last || e.t > 86400.0) broken("event times out of order or range");
        last = e.t;
        if (!std::isfinite(e.x) || !std::isfinite(e.y) || e.x < -kWidth || e.x > 2.0f * kWidth ||
            e.y < -kHeight || e.y > 2.0f * kHeight)
            broken("an event position off the allowed area");
        if (e.kind == hr::InputEvent::Kind::Button && e.button.empty())
            broken("a button event without its name");
    }
    return 0;
}

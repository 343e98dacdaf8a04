#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace hr {

/// One scripted input event, at `t` seconds of real (unscaled) time since launch.
struct InputEvent {
    enum class Kind { PointerDown, PointerMove, PointerUp, Button, AppPause };
    double t = 0.0;
    Kind kind = Kind::PointerDown;
    float x = 0.0f;
    float y = 0.0f;
    std::string button; // action name for Button
    bool paused = true; // for AppPause
};

/// A `--input` file: `{"autoStart": true, "events": [{"t": 0.5, "pointer": "down", "x": 540}, ...]}`.
/// Events are sorted by time (stable for equal times).
struct InputScript {
    bool autoStart = true;
    std::vector<InputEvent> events;

    /// Parses a script; false with one line per problem (`file: /json/pointer: message`).
    static bool parse(std::string_view text, const std::string& label, float screenWidth, float screenHeight,
                      InputScript& out, std::vector<std::string>& errors);
    static bool load(const std::filesystem::path& file, float screenWidth, float screenHeight,
                     InputScript& out, std::vector<std::string>& errors);
};

} // namespace hr

#pragma once

#include "platform/backend/headless/InputEvent.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace hr {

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

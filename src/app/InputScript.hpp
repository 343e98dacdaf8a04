#pragma once

#include "platform/backend/headless/InputEvent.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hr {

/// A `--input` file: `{"autoStart": true, "events": [{"t": 0.5, "pointer": "down", "x": 540}, ...]}`, and
/// what a recorded session adds: the run it was (`recording`), the length of every frame with the events fed
/// before it (`frames`), and how it ended (the last entry of `frames`). docs/input-scripts.md has the whole
/// format. Events are sorted by time (stable for equal times); an event of a frame carries the frame's index
/// and start time.
struct InputScript {
    /// What a recorded session was started with; a replay plays that run whatever the command line says.
    struct Recording {
        int level = 1;          ///< the level played, 1 up
        std::string scene;      ///< the scene asked for ("" = the level's)
        std::uint64_t seed = 1; ///< the game's random seed
        int width = 1080;       ///< the screen at launch, pixels
        int height = 1920;
    };
    /// How a recorded session ended, as it was written when the session closed.
    struct Ending {
        std::uint64_t frames = 0;
        std::string outcome;
        int age = 0;
        long long coinsCollected = 0;
        long long obstaclesBroken = 0;
    };

    bool autoStart = true;
    std::vector<InputEvent> events;
    /// Real seconds of each frame, in order; empty: the run picks its own (sim: 1 / fps).
    std::vector<double> frameTimes;
    std::optional<Recording> recording;
    std::optional<Ending> ending;
    /// Problems that did not stop the script from being read (a recording cut off before its end).
    std::vector<std::string> warnings;

    /// Parses a script; false with one line per problem (`file: /json/pointer: message`). `screenWidth` and
    /// `screenHeight` bound the positions, unless the script is a recording with its own screen.
    static bool parse(std::string_view text, const std::string& label, float screenWidth, float screenHeight,
                      InputScript& out, std::vector<std::string>& errors);
    static bool load(const std::filesystem::path& file, float screenWidth, float screenHeight,
                     InputScript& out, std::vector<std::string>& errors);
};

} // namespace hr

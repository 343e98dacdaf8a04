#pragma once

#include "app/Commands.hpp"

#include <filesystem>

namespace hr {

/// Options of `hourglass-road shot`: the simulated run (its width and height are the picture's size) and
/// where and when to take the picture.
struct ShotOptions {
    SimOptions run;            ///< the run, as `sim` would play it
    std::filesystem::path out; ///< PNG file to write
    double atSeconds = 2.0;    ///< real (unscaled) seconds of the run before the picture is taken
};

/// Plays the run headless up to `atSeconds`, renders that frame offscreen and writes it as a PNG, then prints
/// one JSON line about it. Returns the process exit code (non-zero with one error line on failure).
int runShot(const ShotOptions& options);

} // namespace hr

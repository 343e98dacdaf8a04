#pragma once

#include <cstdint>
#include <string>

namespace hr {

/// Options of `hourglass-road soak`: many headless runs with random input across the shipped levels.
struct SoakOptions {
    int runs = 100;
    std::uint64_t seed = 1;
    double seconds = 90.0; ///< game time per run at most
    int fps = 60;          ///< frames per second of game time; 0 picks 24, 30, 60 or 120 for each run
    bool verbose = false;
};

/// What a soak found.
struct SoakReport {
    int runs = 0;
    std::uint64_t frames = 0;
    int violations = 0;
    int completed = 0;
    int gameOvers = 0;
    int unfinished = 0;
    std::string firstViolation; ///< "" when none
};

/// Plays the runs and checks the game's invariants every frame: exactly one body active and it matches the
/// form; at most one count-down running; the age bar's value and maximum match the age's band; a run ends
/// once; every handle the game holds names a node of the live scene or nothing; once the game is over or
/// the chest has opened the character stands still, and after a game over the age stays as it was left.
SoakReport runSoakRuns(const SoakOptions& options);
/// The `soak` subcommand: runs, prints one JSON line, exit 1 on any violation.
int runSoak(const SoakOptions& options);

} // namespace hr

#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>

namespace hr {

class Engine;

/// What a run looks like from outside: the values of the sim summary and of each trace line.
/// Reads the game's shared state; values the game does not have yet are left out.
struct SimStatus {
    /// "completed", "game_over" or "unfinished".
    static std::string outcome();
    /// Adds the game's keys of the per-frame trace line.
    static void addTraceKeys(Engine& engine, nlohmann::json& line);
    /// The whole trace line after frame number `frame` (1 up), with its newline: what sim and play write.
    static std::string traceLine(Engine& engine, std::uint64_t frame);
    /// Adds the run's state to the summary (age, form).
    static void addStateKeys(Engine& engine, nlohmann::ordered_json& summary);
    /// Adds the run's counts to the summary (coins, broken obstacles, the stored level).
    static void addCountKeys(Engine& engine, nlohmann::ordered_json& summary);
    /// Resets what the status counts (coins, broken obstacles, endings) before a run.
    static void reset();
};

} // namespace hr

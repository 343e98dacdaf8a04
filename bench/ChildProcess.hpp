#pragma once

#include <string>
#include <vector>

namespace hr {

/// What one finished child process did, as the budgets that time whole commands need it.
struct ChildResult {
    bool started = false;
    int exitCode = -1;              ///< -1 when it did not start or was killed by a signal
    std::string out;                ///< everything it wrote on standard output
    double wallSeconds = 0.0;       ///< from just before the spawn to its exit being collected
    double firstLineSeconds = -1.0; ///< from just before the spawn to its first full line of output; -1: none
    long maxRssKb = 0;              ///< its peak resident memory (wait4's ru_maxrss)
    std::string error;              ///< why it could not start
};

/// Runs `argv` (argv[0] a path) with `env` added to this process's environment ("NAME=value" entries
/// replace the same names), standard error discarded, and waits for it. Keeps this process's CPU
/// affinity, so a harness pinned with taskset pins its children too.
ChildResult runChild(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});

} // namespace hr

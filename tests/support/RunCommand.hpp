#pragma once

// Runs the game's executable (or any shell command) from the command-line tests.

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace hr {

struct CommandRun {
    int exitCode = -1; // -1: killed by a signal, or it could not be started
    std::string output;
};

/// `s` as one single-quoted shell word.
inline std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

/// Runs `command` through the shell and collects what it writes on standard output.
inline CommandRun runCommand(const std::string& command) {
    CommandRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.output.append(buffer, n);
    const int status = pclose(pipe);
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    return run;
}

} // namespace hr

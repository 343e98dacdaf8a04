#pragma once

// The argument and environment lists a child process is started with, for posix_spawn.

#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace hr {

/// `args` and this process's environment with `extraEnv`'s "NAME=value" entries in place of the same
/// names, as the null-ended arrays posix_spawn takes; holds the strings they point into.
class SpawnLists {
public:
    SpawnLists(std::vector<std::string> args, const std::vector<std::string>& extraEnv)
        : args_(std::move(args)) {
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('=')) + "=";
            bool replaced = false;
            for (const std::string& extra : extraEnv)
                replaced = replaced || extra.starts_with(name);
            if (!replaced) env_.push_back(entry);
        }
        env_.insert(env_.end(), extraEnv.begin(), extraEnv.end());
        for (std::string& a : args_)
            argv_.push_back(a.data());
        argv_.push_back(nullptr);
        for (std::string& e : env_)
            envp_.push_back(e.data());
        envp_.push_back(nullptr);
    }
    SpawnLists(const SpawnLists&) = delete; // the arrays point into this one's strings
    SpawnLists& operator=(const SpawnLists&) = delete;

    char* const* argv() const { return argv_.data(); }
    char* const* envp() const { return envp_.data(); }

private:
    std::vector<std::string> args_, env_;
    std::vector<char*> argv_, envp_;
};

} // namespace hr

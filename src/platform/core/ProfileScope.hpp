#pragma once

#include "platform/core/Profiler.hpp"

namespace hr {

/// A slice of the profile from here to the end of the scope, named `name` (a string literal, or a string
/// that outlives the profiler). While the profiler is off it costs one branch and records nothing.
class ProfileScope {
public:
    ProfileScope(Profiler& profiler, const char* name) : owner(profiler.on() ? &profiler : nullptr) {
        if (owner) owner->begin(name);
    }
    /// For a walk that looked once whether its profiler is on: `recording` is it then, else nullptr (a
    /// register test per marker, where a loop's calls would make it read the profiler every time).
    ProfileScope(Profiler* recording, const char* name) : owner(recording) {
        if (owner) owner->begin(name);
    }
    ~ProfileScope() {
        if (owner) owner->end();
    }
    ProfileScope(const ProfileScope&) = delete;
    ProfileScope& operator=(const ProfileScope&) = delete;

private:
    Profiler* owner;
};

} // namespace hr

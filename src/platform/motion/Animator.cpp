/*
 * Stores bool and integer parameters and logs each change with its game time. The parameter
 * setters update or add the value, then call record, which swaps the name for an index into a
 * shared list. Triggers hold no value: they exist only as log entries.
 */
#include "platform/motion/Animator.hpp"

#include "platform/core/Time.hpp"

#include <algorithm>

namespace hr {

// The kind is part of the key, so a bool and an integer can share a name without clashing.
Animator::Param* Animator::find(std::string_view name, Kind kind) {
    for (Param& p : params)
        if (p.kind == kind && p.name == name) return &p;
    return nullptr;
}

const Animator::Param* Animator::find(std::string_view name, Kind kind) const {
    for (const Param& p : params)
        if (p.kind == kind && p.name == name) return &p;
    return nullptr;
}

Animator::Animator() {
    takeRoom();
}

Animator::Animator(const Animator& other)
    : Component(other), rig(other.rig), params(other.params), changes(other.changes), names(other.names),
      on(other.on) {
    // A copied vector need not keep its source's spare capacity, so the copy reserves its own.
    takeRoom();
}

void Animator::takeRoom() {
    // A player's body records a few changes an obstacle; a level has a few dozen obstacles.
    changes.reserve(kStartRoom);
    names.reserve(kStartNames);
    params.reserve(kStartNames);
}

// Names are only appended, so indices in older changes stay valid after the history is trimmed.
std::uint32_t Animator::nameIndex(std::string_view name) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return static_cast<std::uint32_t>(i);
    names.emplace_back(name);
    return static_cast<std::uint32_t>(names.size() - 1);
}

void Animator::record(Kind kind, std::string_view name, int value) {
    // At 4096 entries the oldest 2048 go in one erase, so later changes don't each shift the whole
    // vector.
    if (changes.size() >= kHistory) changes.erase(changes.begin(), changes.begin() + kHistory / 2);
    changes.push_back({time().gameTime(), kind, nameIndex(name), value});
}

void Animator::setTrigger(std::string_view name) {
    record(Kind::Trigger, name, 1);
}

void Animator::setBool(std::string_view name, bool value) {
    if (Param* p = find(name, Kind::Bool))
        p->value = value;
    else
        params.push_back({std::string(name), Kind::Bool, value});
    record(Kind::Bool, name, value);
}

void Animator::setInteger(std::string_view name, int value) {
    if (Param* p = find(name, Kind::Int))
        p->value = value;
    else
        params.push_back({std::string(name), Kind::Int, value});
    record(Kind::Int, name, value);
}

bool Animator::getBool(std::string_view name) const {
    const Param* p = find(name, Kind::Bool);
    return p && p->value != 0;
}

int Animator::getInteger(std::string_view name) const {
    const Param* p = find(name, Kind::Int);
    return p ? p->value : 0;
}

void Animator::setEnabled(bool value) {
    // Repeating the current state adds no entry to the history.
    if (on == value) return;
    on = value;
    record(Kind::Enabled, "enabled", value);
}

// Counts only changes still held; triggers trimmed by record drop out.
int Animator::triggerCount(std::string_view name) const {
    return static_cast<int>(std::count_if(changes.begin(), changes.end(), [this, name](const Change& c) {
        return c.kind == Kind::Trigger && names[c.name] == name;
    }));
}

} // namespace hr

#pragma once

#include <cstdint>

namespace hr {

/// Handle of a started timed task (slot + generation). A default handle is empty; stopping an empty,
/// ended or already stopped task does nothing.
class TaskHandle {
public:
    TaskHandle() = default;
    TaskHandle(std::uint32_t slot, std::uint32_t generation) : slot(slot), gen(generation) {}
    /// True when the handle was ever set (it says nothing about whether the task still runs).
    bool isSet() const { return gen != 0; }
    std::uint32_t slotIndex() const { return slot; }
    std::uint32_t generation() const { return gen; }
    bool operator==(const TaskHandle&) const = default;

private:
    std::uint32_t slot = 0;
    std::uint32_t gen = 0;
};

} // namespace hr

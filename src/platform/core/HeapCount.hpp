#pragma once

#include <cstdint>

namespace hr {

/// How many times this thread has allocated from the heap through operator new, for the per-frame
/// allocation figures of the stats overlay and the profile. The game binary's replaced operator new bumps
/// it; a program without that replacement (the benchmarks, which count on their own) reads a count that
/// stays at 0.
class HeapCount {
public:
    /// Called by the replaced operator new: one more allocation on this thread. No locking, no allocation.
    static void bump() { ++allocations; }
    /// Allocations this thread has made so far; the difference of two reads is what ran between them.
    static std::uint64_t made() { return allocations; }

private:
    // Per thread: the renderer's driver threads allocate too, and the frame's figure is the main thread's.
    // constinit: operator new runs before any dynamic initialisation and reads it with no guard.
    static inline constinit thread_local std::uint64_t allocations = 0;
};

} // namespace hr

#pragma once

#include <atomic>
#include <cstdint>

namespace hr {

/// How many times the program has allocated from the heap through operator new, for the per-frame
/// allocation figures of the stats readout and the profile. The game binary's replaced operator new bumps
/// it; a program without that replacement (the benchmarks, which count on their own, and sanitizer builds,
/// whose runtime's operator new wins) reads a count that stays at 0.
class HeapCount {
public:
    /// Called by the replaced operator new: one more allocation. No lock, no allocation: a bump from
    /// another thread at the same moment (the renderer's driver allocates with malloc, which is not
    /// counted) may be lost, never torn.
    static void bump() {
        allocations.store(allocations.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }
    /// Allocations so far; the difference of two reads is what ran between them.
    static std::uint64_t made() { return allocations.load(std::memory_order_relaxed); }

private:
    // One count for the process, not per thread: the executable keeps no thread-local storage of its own,
    // which LeakSanitizer's scan of the threads at exit trips over once the GL driver's libraries are in.
    static inline constinit std::atomic<std::uint64_t> allocations{0};
};

} // namespace hr

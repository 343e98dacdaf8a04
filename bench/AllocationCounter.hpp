#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace hr {

/// Heap traffic of one thread: every form of operator new and delete is counted (the benchmark binary
/// replaces them all), and Bullet's allocator once countBulletAllocations() ran. Other plain malloc/free
/// (SQLite, SDL) is not seen.
struct AllocationCount {
    std::uint64_t allocations = 0; ///< successful operator new (and Bullet) allocations
    std::uint64_t bytes = 0;       ///< bytes requested by them
    std::uint64_t frees = 0;       ///< frees of non-null pointers
};

/// Routes Bullet's allocator (plain malloc underneath unless told otherwise) through the counter, so physics
/// steps are held to the same budget. Call once at start-up; memory Bullet took before stays valid.
void countBulletAllocations();

/// The calling thread's totals since it started. Safe to call at any time, allocates nothing.
AllocationCount threadAllocations();

/// Bytes held right now by the whole process through the counted allocators (every thread), measured as the
/// allocator's usable size of each block. Allocates nothing.
std::uint64_t liveHeapBytes();
/// The highest liveHeapBytes() since the last resetPeakHeapBytes() (or since the process started).
std::uint64_t peakHeapBytes();
/// Starts a new peak from the bytes held now, so a stretch of work can be held to a heap budget.
void resetPeakHeapBytes();

/// Counts the calling thread's allocations from construction on. Cheap enough to wrap single frames, traced
/// or not; with `traceFirst` it also keeps the call stack of the first allocation made inside it, so a broken
/// zero-allocation budget can say where. Scopes nest; use on one thread only.
class AllocationScope {
public:
    explicit AllocationScope(bool traceFirst = false);
    ~AllocationScope();
    AllocationScope(const AllocationScope&) = delete;
    AllocationScope& operator=(const AllocationScope&) = delete;

    /// Allocations made by this thread since the scope began (or since reset()). Read it before setting
    /// benchmark counters: adding a counter allocates too.
    std::uint64_t allocations() const;
    /// Bytes requested by those allocations.
    std::uint64_t bytes() const;
    /// Frees made by this thread since the scope began.
    std::uint64_t frees() const;
    /// Starts counting again from now (a traced stack already taken is kept).
    void reset();

    /// True once a traced scope has caught its first allocation.
    bool hasTrace() const { return traceDepth > 0; }
    /// Writes the caught call stack to `out`, one frame a line, then the addr2line command that names the
    /// frames inside the benchmark binary. Does nothing without a trace.
    void printTrace(std::FILE* out) const;

private:
    friend void noteAllocation(std::size_t size);
    static constexpr int kMaxFrames = 32;

    AllocationCount begin;
    AllocationScope* outerTraced = nullptr;
    bool tracing = false;
    int traceDepth = 0;
    void* traceFrames[kMaxFrames] = {};
};

/// Tallies where a stretch's allocations come from, by the function that asked for the memory (the first
/// caller outside the allocator and the standard library). While one is recording, every allocation of this
/// thread takes its call stack: slow, so record only the frames whose allocations are to be explained, then
/// keep() them or drop() them. Names come from the binary's exported symbols (hr_bench exports its own).
class AllocationSites {
public:
    AllocationSites() = default;
    ~AllocationSites();
    AllocationSites(const AllocationSites&) = delete;
    AllocationSites& operator=(const AllocationSites&) = delete;

    /// Records this thread's allocations from now until stop(). One recorder at a time. May allocate itself
    /// (before it records): start it before an AllocationScope that counts the same stretch.
    void start();
    void stop();
    /// Stop recording, and add what was recorded since start() to the tally, or forget it.
    void keep();
    void drop();
    /// Stop recording and make what was recorded since start() all that `other` holds.
    void handTo(AllocationSites& other);

    /// "caller count" per site, the most frequent first, at most `limit` of them, then "n more".
    std::string summary(std::size_t limit = 4) const;
    std::uint64_t total() const { return kept; }
    /// How many different callers summary() found.
    std::size_t siteCount() const;

private:
    friend void noteAllocation(std::size_t size);
    static constexpr int kDepth = 12;
    static constexpr std::size_t kPending = 4096; // per frame; more are counted as "unrecorded"
    using Stack = std::array<void*, kDepth>;

    std::vector<Stack> pending;
    std::uint64_t unrecorded = 0;
    std::map<std::string, std::uint64_t> bySite() const;

    std::map<Stack, std::uint64_t> stacks;
    std::uint64_t kept = 0;
    bool recording = false;
};

} // namespace hr

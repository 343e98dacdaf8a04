#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace hr {

/// Recycles heap blocks by size: a freed block waits on the free list of its size class for the next request
/// of that class, so objects made and freed again and again (task frames, components of template copies)
/// allocate only the first time that many of a size are alive at once. Main thread only. Every block handed
/// out must come back before the pool goes (its owner frees what was made from it first).
class BlockPool {
public:
    BlockPool() = default;
    ~BlockPool();
    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;

    /// A block of at least `bytes` (aligned as operator new aligns). Allocates only when no freed block
    /// of its size class waits.
    void* allocate(std::size_t bytes);
    /// Takes back a block from allocate(bytes), with the same `bytes`.
    void release(void* block, std::size_t bytes) noexcept;
    /// Blocks handed out and not yet given back.
    std::size_t inUse() const { return outstanding; }
    /// Freed blocks waiting for a request that `bytes` would serve.
    std::size_t freeFor(std::size_t bytes) const;
    /// Asks for free blocks to wait for one of each of `blockBytes` at once, as well as for what earlier
    /// calls asked (per size class, the larger count holds). Nothing is allocated until refill().
    void keepFree(const std::vector<std::size_t>& blockBytes);
    /// Drops what keepFree asked for.
    void forgetKeep() { wantedFree = {}; }
    /// Gives the free blocks beyond what keepFree asked for back to the heap (after a scene went, say).
    void trimToKept();
    /// Allocates up to `atMost` of the free blocks keepFree asked for and that are missing (blocks in use
    /// count as missing: what is in use comes back later); returns how many are still missing.
    std::size_t refill(std::size_t atMost);
    /// Blocks up to this size are recycled; larger ones go straight to and from the heap.
    static constexpr std::size_t kLargestPooled = 4096;

    /// A block of `bytes` that remembers where it came from: `pool`, or the heap when pool is null. Give it
    /// back with releaseTagged, which needs neither its size nor its pool. Aligned as operator new aligns.
    static void* allocateTagged(BlockPool* pool, std::size_t bytes);
    /// Gives back a block from allocateTagged (null: nothing happens).
    static void releaseTagged(void* block) noexcept;
    /// The bytes a block from allocateTagged takes from its pool (or the heap), its tag included: what
    /// keepFree needs to make room for another like it.
    static std::size_t taggedBytes(const void* block);

private:
    static constexpr std::size_t kGranule = 64;
    static constexpr std::size_t kClasses = kLargestPooled / kGranule;
    struct FreeBlock {
        FreeBlock* next;
    };
    /// The free list serving `bytes`, or -1 for sizes that go straight to the heap.
    static std::size_t classIndex(std::size_t bytes);
    /// Unlinks the first free block of a non-empty list.
    void* takeFree(std::size_t index);
    std::array<FreeBlock*, kClasses> freeLists{};
    std::array<std::uint32_t, kClasses> freeCounts{};
    std::array<std::uint32_t, kClasses> wantedFree{};
    std::size_t outstanding = 0;
};

} // namespace hr

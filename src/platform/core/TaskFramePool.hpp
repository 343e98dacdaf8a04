#pragma once

#include <array>
#include <cstddef>

namespace hr {

/// Recycles coroutine frames by size: a freed frame waits on the free list of its size class for the next
/// task of that size, so starting a task allocates only the first time a frame that large is needed at
/// once. Main thread only. Every block handed out must come back before the pool goes (the scheduler
/// that owns it destroys its tasks first).
class TaskFramePool {
public:
    TaskFramePool() = default;
    ~TaskFramePool();
    TaskFramePool(const TaskFramePool&) = delete;
    TaskFramePool& operator=(const TaskFramePool&) = delete;

    /// A block of at least `bytes` (aligned as operator new aligns). Allocates only when no freed block
    /// of its size class waits.
    void* allocate(std::size_t bytes);
    /// Takes back a block from allocate(bytes), with the same `bytes`.
    void release(void* block, std::size_t bytes) noexcept;
    /// Blocks handed out and not yet given back.
    std::size_t inUse() const { return outstanding; }
    /// Frames up to this size are recycled; larger ones go straight to and from the heap.
    static constexpr std::size_t kLargestPooled = 4096;

private:
    static constexpr std::size_t kGranule = 64;
    struct FreeBlock {
        FreeBlock* next;
    };
    std::array<FreeBlock*, kLargestPooled / kGranule> freeLists{};
    std::size_t outstanding = 0;
};

} // namespace hr

/*
 * Recycles memory blocks through one free list per size class, so a released block can serve a
 * later request of its class without a heap call. Sizes the lists don't cover go straight to the
 * heap.
 */
#include "platform/core/TaskFramePool.hpp"

#include <cassert>
#include <new>

namespace hr {

namespace {
constexpr std::size_t classOf(std::size_t bytes, std::size_t granule) {
    // Rounds up: with a granule of 64, 65 bytes give class 2, and 0 bytes give class 0, which has
    // no list.
    return (bytes + granule - 1) / granule;
}
} // namespace

TaskFramePool::~TaskFramePool() {
    assert(outstanding == 0 && "a task frame outlived the scheduler that allocated it");
    for (std::size_t i = 0; i < freeLists.size(); ++i)
        while (FreeBlock* block = freeLists[i]) {
            freeLists[i] = block->next;
            block->~FreeBlock();
            ::operator delete(static_cast<void*>(block), (i + 1) * kGranule);
        }
}

void* TaskFramePool::allocate(std::size_t bytes) {
    const std::size_t sizeClass = classOf(bytes, kGranule);
    ++outstanding;
    if (sizeClass == 0 || sizeClass > freeLists.size()) return ::operator new(bytes);
    FreeBlock*& head = freeLists[sizeClass - 1];
    if (FreeBlock* block = head) {
        head = block->next;
        block->~FreeBlock();
        return block;
    }
    // Takes the whole class size, not just the bytes asked for, so the block fits later requests
    // of its class.
    return ::operator new(sizeClass* kGranule);
}

void TaskFramePool::release(void* block, std::size_t bytes) noexcept {
    if (!block) return;
    --outstanding;
    const std::size_t sizeClass = classOf(bytes, kGranule);
    if (sizeClass == 0 || sizeClass > freeLists.size()) {
        ::operator delete(block, bytes);
        return;
    }
    FreeBlock*& head = freeLists[sizeClass - 1];
    // The link is built inside the freed block itself, so listing it allocates nothing.
    head = ::new (block) FreeBlock{head};
}

} // namespace hr

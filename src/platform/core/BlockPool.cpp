#include "platform/core/BlockPool.hpp"

#include <cassert>
#include <cstddef>
#include <new>

namespace hr {

namespace {
constexpr std::size_t classOf(std::size_t bytes, std::size_t granule) {
    return (bytes + granule - 1) / granule;
}

// In front of every tagged block: where it came from and how large it is. A multiple of operator new's
// alignment, so the block after it stays as aligned as the heap's.
struct Tag {
    BlockPool* pool;
    std::size_t bytes;
};
constexpr std::size_t kTagBytes = __STDCPP_DEFAULT_NEW_ALIGNMENT__;
static_assert(kTagBytes >= sizeof(Tag) && kTagBytes % alignof(Tag) == 0);
} // namespace

BlockPool::~BlockPool() {
    assert(outstanding == 0 && "a pooled block outlived the pool that allocated it");
    for (std::size_t i = 0; i < freeLists.size(); ++i)
        while (FreeBlock* block = freeLists[i]) {
            freeLists[i] = block->next;
            block->~FreeBlock();
            ::operator delete(static_cast<void*>(block), (i + 1) * kGranule);
        }
}

void* BlockPool::allocate(std::size_t bytes) {
    const std::size_t sizeClass = classOf(bytes, kGranule);
    ++outstanding;
    if (sizeClass == 0 || sizeClass > freeLists.size()) return ::operator new(bytes);
    FreeBlock*& head = freeLists[sizeClass - 1];
    if (FreeBlock* block = head) {
        head = block->next;
        block->~FreeBlock();
        return block;
    }
    return ::operator new(sizeClass* kGranule);
}

void BlockPool::release(void* block, std::size_t bytes) noexcept {
    if (!block) return;
    --outstanding;
    const std::size_t sizeClass = classOf(bytes, kGranule);
    if (sizeClass == 0 || sizeClass > freeLists.size()) {
        ::operator delete(block, bytes);
        return;
    }
    FreeBlock*& head = freeLists[sizeClass - 1];
    head = ::new (block) FreeBlock{head};
}

void* BlockPool::allocateTagged(BlockPool* pool, std::size_t bytes) {
    const std::size_t total = bytes + kTagBytes;
    void* block = pool ? pool->allocate(total) : ::operator new(total);
    ::new (block) Tag{pool, total};
    return static_cast<std::byte*>(block) + kTagBytes;
}

void BlockPool::releaseTagged(void* block) noexcept {
    if (!block) return;
    void* start = static_cast<std::byte*>(block) - kTagBytes;
    const Tag tag = *static_cast<Tag*>(start);
    if (tag.pool)
        tag.pool->release(start, tag.bytes);
    else
        ::operator delete(start, tag.bytes);
}

} // namespace hr

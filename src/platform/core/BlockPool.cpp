#include "platform/core/BlockPool.hpp"

#include <algorithm>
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
        --freeCounts[sizeClass - 1];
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
    ++freeCounts[sizeClass - 1];
}

std::size_t BlockPool::freeFor(std::size_t bytes) const {
    const std::size_t sizeClass = classOf(bytes, kGranule);
    if (sizeClass == 0 || sizeClass > freeLists.size()) return 0;
    return freeCounts[sizeClass - 1];
}

void BlockPool::keepFree(const std::vector<std::size_t>& blockBytes) {
    std::array<std::uint32_t, kLargestPooled / kGranule> wanted{};
    for (std::size_t bytes : blockBytes)
        if (const std::size_t sizeClass = classOf(bytes, kGranule);
            sizeClass > 0 && sizeClass <= wanted.size())
            ++wanted[sizeClass - 1];
    for (std::size_t i = 0; i < wanted.size(); ++i)
        wantedFree[i] = std::max(wantedFree[i], wanted[i]);
}

void BlockPool::trimToKept() {
    for (std::size_t i = 0; i < freeLists.size(); ++i)
        while (freeCounts[i] > wantedFree[i]) {
            FreeBlock* block = freeLists[i];
            freeLists[i] = block->next;
            --freeCounts[i];
            block->~FreeBlock();
            ::operator delete(static_cast<void*>(block), (i + 1) * kGranule);
        }
}

std::size_t BlockPool::refill(std::size_t atMost) {
    std::size_t missing = 0;
    for (std::size_t i = 0; i < wantedFree.size(); ++i)
        while (freeCounts[i] < wantedFree[i]) {
            if (atMost == 0) {
                missing += wantedFree[i] - freeCounts[i];
                break;
            }
            --atMost;
            // Made as allocate() makes a block of this class, and given back at once.
            ++outstanding;
            release(::operator new((i + 1) * kGranule), (i + 1) * kGranule);
        }
    return missing;
}

void* BlockPool::allocateTagged(BlockPool* pool, std::size_t bytes) {
    const std::size_t total = bytes + kTagBytes;
    void* block = pool ? pool->allocate(total) : ::operator new(total);
    ::new (block) Tag{pool, total};
    return static_cast<std::byte*>(block) + kTagBytes;
}

std::size_t BlockPool::taggedBytes(const void* block) {
    return static_cast<const Tag*>(static_cast<const void*>(static_cast<const std::byte*>(block) - kTagBytes))
        ->bytes;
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

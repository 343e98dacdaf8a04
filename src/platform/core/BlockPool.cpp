/*
 * Blocks are sorted into 64-byte size classes, each with a linked list threaded through the freed
 * blocks themselves, so waiting blocks need no extra memory. Allocation pops a list or goes to the
 * heap; release pushes the block back. The keep counts set how many free blocks trimming leaves
 * and refilling tops up. Tagged blocks carry their pool and size in front, so they can be given
 * back by pointer alone.
 */
#include "platform/core/BlockPool.hpp"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <new>

namespace hr {

namespace {
constexpr std::size_t kNotPooled = static_cast<std::size_t>(-1);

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
    // With no counts wanted, the trim that follows frees every waiting block.
    forgetKeep();
    trimToKept();
}

std::size_t BlockPool::classIndex(std::size_t bytes) {
    // Rounds up to whole granules: 1 to 64 bytes give class 0, 65 gives class 1, 4096 gives class
    // 63. Zero bytes and anything above 4096 are not pooled.
    const std::size_t sizeClass = (bytes + kGranule - 1) / kGranule;
    return sizeClass == 0 || sizeClass > kClasses ? kNotPooled : sizeClass - 1;
}

void* BlockPool::takeFree(std::size_t index) {
    FreeBlock* block = freeLists[index];
    freeLists[index] = block->next;
    --freeCounts[index];
    block->~FreeBlock();
    return block;
}

void* BlockPool::allocate(std::size_t bytes) {
    const std::size_t index = classIndex(bytes);
    ++outstanding;
    if (index == kNotPooled) return ::operator new(bytes);
    if (freeLists[index]) return takeFree(index);
    // Takes the full size of the class, not just `bytes`, so the block can later serve any request
    // of that class.
    return ::operator new((index + 1) * kGranule);
}

void BlockPool::release(void* block, std::size_t bytes) noexcept {
    if (!block) return;
    --outstanding;
    const std::size_t index = classIndex(bytes);
    if (index == kNotPooled) {
        ::operator delete(block, bytes);
        return;
    }
    // The link is written into the freed block, so its old contents are gone; the last block freed
    // is the first reused.
    freeLists[index] = ::new (block) FreeBlock{freeLists[index]};
    ++freeCounts[index];
}

std::size_t BlockPool::freeFor(std::size_t bytes) const {
    const std::size_t index = classIndex(bytes);
    return index == kNotPooled ? 0 : freeCounts[index];
}

void BlockPool::keepFree(const std::vector<std::size_t>& blockBytes) {
    std::array<std::uint32_t, kClasses> wanted{};
    for (std::size_t bytes : blockBytes)
        if (const std::size_t index = classIndex(bytes); index != kNotPooled) ++wanted[index];
    // The larger count wins, not the sum: asking for 100 and 120 bytes wants two of class 1, and a
    // later call with a single 100 leaves it at two.
    for (std::size_t i = 0; i < kClasses; ++i)
        wantedFree[i] = std::max(wantedFree[i], wanted[i]);
}

void BlockPool::trimToKept() {
    for (std::size_t i = 0; i < kClasses; ++i)
        while (freeCounts[i] > wantedFree[i])
            ::operator delete(takeFree(i), (i + 1) * kGranule);
}

std::size_t BlockPool::refill(std::size_t atMost) {
    std::size_t missing = 0;
    for (std::size_t i = 0; i < wantedFree.size(); ++i)
        while (freeCounts[i] < wantedFree[i]) {
            if (atMost == 0) {
                // The break leaves only the inner loop, so later classes are still counted. With
                // three wanted in class 0, two in class 1, none free and `atMost` 4, this makes
                // three and one, and returns 1.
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
    // The tag stores this total, not `bytes`, because release() must see the size that allocate()
    // saw.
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

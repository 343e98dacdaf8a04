/*
 * Checks a pool that keeps released memory blocks and hands them out again. Plain blocks need
 * their size passed again on release, while tagged blocks are given back by pointer alone. Room
 * can also be set aside ahead of time: keepFree only states what is wanted, and refill later makes
 * it, a limited number at a time. Each test builds its own pool, gives back whatever it took, and
 * judges the outcome by comparing addresses and by the pool's own counts of blocks in use and
 * free.
 */
#include "platform/core/BlockPool.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace hr {
namespace {

struct Reuse {
    std::string name;
    std::size_t first;  // bytes of the block given back
    std::size_t second; // bytes asked for next
    bool sameBlock;
};

// GoogleTest finds this overload by the argument's type and prints the case by name instead of
// dumping its bytes.
void PrintTo(const Reuse& c, std::ostream* os) {
    *os << c.name;
}

class BlockReuse : public ::testing::TestWithParam<Reuse> {};

// A block given back waits for the next request of its size class (64 bytes wide), and only for that.
TEST_P(BlockReuse, AGivenBackBlockServesTheNextRequestOfItsSizeClassOnly) {
    const Reuse c = GetParam();
    BlockPool pool;
    void* a = pool.allocate(c.first);
    pool.release(a, c.first);
    void* b = pool.allocate(c.second);
    // In the cases that expect a different block, the pool still holds the first one, so the heap
    // cannot hand out that address again by chance.
    EXPECT_EQ(a == b, c.sameBlock);
    EXPECT_EQ(pool.inUse(), 1u);
    pool.release(b, c.second);
    EXPECT_EQ(pool.inUse(), 0u);
}

// With classes 64 bytes wide, 190 and 130 both lie in 129 to 192 and share a block, while 192 and
// 193 lie on either side of a boundary and must not, whichever is asked for first.
INSTANTIATE_TEST_SUITE_P(
    BlockPool, BlockReuse,
    ::testing::Values(Reuse{"SameSize", 200, 200, true}, Reuse{"SmallerInTheSameClass", 190, 130, true},
                      Reuse{"OneByteIntoTheNextClass", 192, 193, false},
                      Reuse{"OneByteIntoTheClassBelow", 193, 192, false},
                      Reuse{"TheLargestPooled", BlockPool::kLargestPooled, BlockPool::kLargestPooled, true}),
    [](const ::testing::TestParamInfo<Reuse>& info) { return info.param.name; });

TEST(BlockPool, BlocksBeyondTheLargestClassGoStraightToTheHeapAndAreCounted) {
    BlockPool pool;
    const std::size_t big = BlockPool::kLargestPooled + 1;
    void* a = pool.allocate(big);
    void* b = pool.allocate(big);
    EXPECT_NE(a, b);
    EXPECT_EQ(pool.inUse(), 2u);
    pool.release(a, big);
    pool.release(b, big);
    pool.release(nullptr, big); // a null frame is no frame
    EXPECT_EQ(pool.inUse(), 0u);
}

TEST(BlockPool, ManyBlocksOfOneSizeAliveAtOnceAreAllDistinctAndAllReused) {
    BlockPool pool;
    constexpr int kFrames = 40;
    void* first[kFrames];
    for (void*& f : first)
        f = pool.allocate(300);
    for (int i = 0; i < kFrames; ++i)
        for (int j = i + 1; j < kFrames; ++j)
            ASSERT_NE(first[i], first[j]);
    for (void* f : first)
        pool.release(f, 300);
    // The old addresses were just shown to be distinct, so a new block matches at most one of
    // them. Reaching 40 therefore means that every new block is old memory.
    int reused = 0;
    void* again[kFrames];
    for (void*& f : again) {
        f = pool.allocate(300);
        for (void* old : first)
            if (f == old) ++reused;
    }
    EXPECT_EQ(reused, kFrames);
    for (void* f : again)
        pool.release(f, 300);
}

TEST(BlockPool, ATaggedBlockGoesBackWhereItCameFromWithoutBeingToldItsSize) {
    BlockPool pool;
    void* pooled = BlockPool::allocateTagged(&pool, 200);
    void* heap = BlockPool::allocateTagged(nullptr, 200);
    EXPECT_EQ(pool.inUse(), 1u) << "a block without a pool is the heap's";
    EXPECT_GE(BlockPool::taggedBytes(pooled), 200u);
    // Whatever room the tag takes, the address handed out must still be aligned as plain operator
    // new would align it.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(pooled) % __STDCPP_DEFAULT_NEW_ALIGNMENT__, 0u);
    BlockPool::releaseTagged(heap);
    BlockPool::releaseTagged(pooled);
    BlockPool::releaseTagged(nullptr);
    EXPECT_EQ(pool.inUse(), 0u);
    // The next block of that size is the same memory.
    void* again = BlockPool::allocateTagged(&pool, 190);
    // As plain sizes, 190 and 200 fall on either side of the 192 boundary. They share a class here
    // only if the tag's own bytes count towards the size, so changing the size of the tag can
    // break this.
    EXPECT_EQ(again, pooled);
    BlockPool::releaseTagged(again);
}

TEST(BlockPool, KeptRoomIsMadeByRefillOnlyUpToItsLimitAndCountsBlocksInUseAsMissing) {
    BlockPool pool;
    pool.keepFree({100, 100, 300});
    EXPECT_EQ(pool.freeFor(100), 0u) << "keepFree alone allocates nothing";
    // The argument caps how many blocks one call makes, and the result is how many are still
    // missing: three wanted, two made, one left.
    EXPECT_EQ(pool.refill(2), 1u) << "two made, one still missing";
    EXPECT_EQ(pool.refill(10), 0u);
    EXPECT_EQ(pool.freeFor(100), 2u);
    EXPECT_EQ(pool.freeFor(300), 1u);
    EXPECT_EQ(pool.inUse(), 0u);

    // Taking the room leaves it to be made again; what is given back later is kept as well.
    void* a = pool.allocate(100);
    void* b = pool.allocate(100);
    EXPECT_EQ(pool.freeFor(100), 0u);
    // Both 100-byte blocks are out, so two count as missing and are made. When the first two come
    // back there are four free, more than the two asked for, and none is dropped.
    EXPECT_EQ(pool.refill(10), 0u);
    EXPECT_EQ(pool.freeFor(100), 2u);
    pool.release(a, 100);
    pool.release(b, 100);
    EXPECT_EQ(pool.freeFor(100), 4u);
    EXPECT_EQ(pool.inUse(), 0u);
}

TEST(BlockPool, RoomAskedForTwiceIsTheLargerOfTheTwoPerSizeNotTheirSum) {
    BlockPool pool;
    pool.keepFree({100, 100});
    pool.keepFree({100, 300, 300});
    // For 100 bytes the larger wish is two (two against one), and for 300 it is two (none against
    // two). Adding the wishes up would leave three free blocks of 100.
    EXPECT_EQ(pool.refill(100), 0u);
    EXPECT_EQ(pool.freeFor(100), 2u);
    EXPECT_EQ(pool.freeFor(300), 2u);
    pool.forgetKeep();
    void* a = pool.allocate(300);
    EXPECT_EQ(pool.refill(100), 0u);
    EXPECT_EQ(pool.freeFor(300), 1u) << "forgotten room is not made again";
    pool.release(a, 300);
}

TEST(BlockPool, RoomBeyondTheLargestPooledSizeIsNeverMade) {
    BlockPool pool;
    pool.keepFree({BlockPool::kLargestPooled + 1});
    // Room that cannot be pooled must not count as missing either, or the result would never reach
    // zero.
    EXPECT_EQ(pool.refill(10), 0u);
    EXPECT_EQ(pool.freeFor(BlockPool::kLargestPooled + 1), 0u);
}

} // namespace
} // namespace hr

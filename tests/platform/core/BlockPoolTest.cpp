#include "platform/core/BlockPool.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hr {
namespace {

TEST(BlockPool, ATaggedBlockGoesBackWhereItCameFromWithoutBeingToldItsSize) {
    BlockPool pool;
    void* pooled = BlockPool::allocateTagged(&pool, 200);
    void* heap = BlockPool::allocateTagged(nullptr, 200);
    EXPECT_EQ(pool.inUse(), 1u) << "a block without a pool is the heap's";
    EXPECT_GE(BlockPool::taggedBytes(pooled), 200u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(pooled) % __STDCPP_DEFAULT_NEW_ALIGNMENT__, 0u);
    BlockPool::releaseTagged(heap);
    BlockPool::releaseTagged(pooled);
    BlockPool::releaseTagged(nullptr);
    EXPECT_EQ(pool.inUse(), 0u);
    // The next block of that size is the same memory.
    void* again = BlockPool::allocateTagged(&pool, 190);
    EXPECT_EQ(again, pooled);
    BlockPool::releaseTagged(again);
}

TEST(BlockPool, KeptRoomIsMadeByRefillOnlyUpToItsLimitAndCountsBlocksInUseAsMissing) {
    BlockPool pool;
    pool.keepFree({100, 100, 300});
    EXPECT_EQ(pool.freeFor(100), 0u) << "keepFree alone allocates nothing";
    EXPECT_EQ(pool.refill(2), 1u) << "two made, one still missing";
    EXPECT_EQ(pool.refill(10), 0u);
    EXPECT_EQ(pool.freeFor(100), 2u);
    EXPECT_EQ(pool.freeFor(300), 1u);
    EXPECT_EQ(pool.inUse(), 0u);

    // Taking the room leaves it to be made again; what is given back later is kept as well.
    void* a = pool.allocate(100);
    void* b = pool.allocate(100);
    EXPECT_EQ(pool.freeFor(100), 0u);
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
    EXPECT_EQ(pool.refill(10), 0u);
    EXPECT_EQ(pool.freeFor(BlockPool::kLargestPooled + 1), 0u);
}

} // namespace
} // namespace hr

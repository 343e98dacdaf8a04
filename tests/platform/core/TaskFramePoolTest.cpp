/*
 * Checks how the pool hands out memory for task frames: a released block serves a later request of
 * the same size class, frames above the largest class bypass the pooling, and a count tells how
 * many are out. Release is given the same size as the allocation it ends. Each test owns its pool,
 * so the count starts at zero.
 */
#include "platform/core/TaskFramePool.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>

namespace hr {
namespace {

struct Reuse {
    std::string name;
    std::size_t first;  // bytes of the block given back
    std::size_t second; // bytes asked for next
    bool sameBlock;
};

void PrintTo(const Reuse& c, std::ostream* os) {
    *os << c.name;
}

class FramePoolReuse : public ::testing::TestWithParam<Reuse> {};

// A block given back waits for the next request of its size class (64 bytes wide), and only for that.
TEST_P(FramePoolReuse, AGivenBackBlockServesTheNextRequestOfItsSizeClassOnly) {
    const Reuse c = GetParam();
    TaskFramePool pool;
    void* a = pool.allocate(c.first);
    pool.release(a, c.first);
    void* b = pool.allocate(c.second);
    EXPECT_EQ(a == b, c.sameBlock);
    EXPECT_EQ(pool.inUse(), 1u);
    pool.release(b, c.second);
    EXPECT_EQ(pool.inUse(), 0u);
}

// Classes end at multiples of 64: 130 and 190 both lie in 129 to 192, while 193 opens the class
// that goes up to 256. The fourth case shows that a larger free block isn't handed to a request of
// the class below.
INSTANTIATE_TEST_SUITE_P(TaskFramePool, FramePoolReuse,
                         ::testing::Values(Reuse{"SameSize", 200, 200, true},
                                           Reuse{"SmallerInTheSameClass", 190, 130, true},
                                           Reuse{"OneByteIntoTheNextClass", 192, 193, false},
                                           Reuse{"OneByteIntoTheClassBelow", 193, 192, false},
                                           Reuse{"TheLargestPooled", TaskFramePool::kLargestPooled,
                                                 TaskFramePool::kLargestPooled, true}),
                         [](const ::testing::TestParamInfo<Reuse>& info) { return info.param.name; });

TEST(TaskFramePool, FramesBeyondTheLargestClassGoStraightToTheHeapAndAreCounted) {
    TaskFramePool pool;
    const std::size_t big = TaskFramePool::kLargestPooled + 1;
    void* a = pool.allocate(big);
    void* b = pool.allocate(big);
    EXPECT_NE(a, b);
    EXPECT_EQ(pool.inUse(), 2u);
    pool.release(a, big);
    pool.release(b, big);
    pool.release(nullptr, big); // a null frame is no frame
    EXPECT_EQ(pool.inUse(), 0u);
}

TEST(TaskFramePool, ManyFramesOfOneSizeAliveAtOnceAreAllDistinctAndAllReused) {
    TaskFramePool pool;
    constexpr int kFrames = 40;
    void* first[kFrames];
    for (void*& f : first)
        f = pool.allocate(300);
    for (int i = 0; i < kFrames; ++i)
        for (int j = i + 1; j < kFrames; ++j)
            ASSERT_NE(first[i], first[j]);
    for (void* f : first)
        pool.release(f, 300);
    int reused = 0;
    void* again[kFrames];
    for (void*& f : again) {
        f = pool.allocate(300);
        for (void* old : first)
            if (f == old) ++reused;
    }
    // The 40 old blocks are distinct, so each new one can match at most once, and a total of 40
    // means that none came from elsewhere.
    EXPECT_EQ(reused, kFrames);
    for (void* f : again)
        pool.release(f, 300);
}

} // namespace
} // namespace hr

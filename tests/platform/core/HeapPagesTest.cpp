/*
 * Asks the system to back the heap with large pages, then allocates, fills and frees blocks to
 * show that the heap still works whatever the answer was.
 */
#include "platform/core/HeapPages.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace hr {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The kernel lists all its modes on one line, with the active one in square brackets. If the file
// cannot be read the line stays empty, and the test then expects no particular answer.
std::string transparentHugePages() {
    std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string line;
    std::getline(in, line);
    return line;
}

// The heap keeps working as before, whatever the system says to the request: small and large blocks,
// written and given back.
TEST(HeapPagesTest, TheHeapWorksAsBeforeAfterTheRequest) {
    const bool asked = HeapPages::preferLarge();
    if (kSanitized) {
        EXPECT_FALSE(asked) << "the sanitizer's allocator owns the heap";
    } else if (transparentHugePages().find("[madvise]") != std::string::npos) {
        EXPECT_TRUE(asked) << "the kernel leaves large pages to programs that ask";
    }
    std::vector<void*> blocks;
    // The sizes run from 16 bytes to 40 MiB, and filling each block makes the system really supply
    // its pages.
    for (std::size_t size :
         {std::size_t{16}, std::size_t{4096}, std::size_t{1} << 20, std::size_t{40} << 20}) {
        void* p = std::malloc(size);
        ASSERT_NE(p, nullptr) << size;
        std::memset(p, 0x5a, size);
        blocks.push_back(p);
    }
    for (void* p : blocks)
        std::free(p);
}

} // namespace
} // namespace hr

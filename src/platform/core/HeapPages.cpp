#include "platform/core/HeapPages.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib> // defines __GLIBC__ on glibc

#if defined(__GLIBC__) && defined(__linux__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HR_HEAP_IS_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define HR_HEAP_IS_SANITIZED 1
#endif

namespace hr {

bool HeapPages::preferLarge() {
#if defined(__GLIBC__) && defined(__linux__) && !defined(HR_HEAP_IS_SANITIZED)
    constexpr std::size_t kStep = std::size_t{64} << 20;
    constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
    // One step of heap for the whole run: allocations stay below it (none goes to its own mapping) and
    // frees do not hand it back.
    if (mallopt(M_TOP_PAD, static_cast<int>(kStep)) == 0) return false;
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * kStep));
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(kStep / 2));
    // A block just large enough to need more heap makes the step now, so that its span is known.
    void* first = std::malloc(std::size_t{1} << 20);
    if (!first) return false;
    const auto from = (reinterpret_cast<std::uintptr_t>(first) + kLargePage - 1) & ~(kLargePage - 1);
    const auto to = reinterpret_cast<std::uintptr_t>(sbrk(0)) & ~(kLargePage - 1);
    const bool asked = to > from && madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE) == 0;
    std::free(first);
    return asked;
#else
    return false;
#endif
}

} // namespace hr

#pragma once

// Counts the heap allocations a test's own thread makes, through the sanitizer runtime's malloc hooks
// (the renderer's driver threads do not count). Only in sanitizer builds: elsewhere HR_COUNTS_ALLOCATIONS
// is not defined and tests that need the count skip.

#if defined(__SANITIZE_ADDRESS__)
#define HR_COUNTS_ALLOCATIONS 1

#include <atomic>
#include <cstddef>

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc)(const volatile void*, std::size_t),
                                                         void (*free)(const volatile void*));

namespace hr {

namespace allocation_detail {
inline thread_local bool countThisThread = false;
inline std::atomic<int> seen{0};
inline void onMalloc(const volatile void*, std::size_t) {
    if (countThisThread) seen.fetch_add(1, std::memory_order_relaxed);
}
inline void onFree(const volatile void*) {}
} // namespace allocation_detail

/// Counts this thread's allocations from construction to destruction; `available` is false where the
/// runtime took no hook.
class AllocationScope {
public:
    AllocationScope() {
        static const bool installed = __sanitizer_install_malloc_and_free_hooks(
                                          allocation_detail::onMalloc, allocation_detail::onFree) != 0;
        available = installed;
        allocation_detail::seen = 0;
        allocation_detail::countThisThread = true;
    }
    ~AllocationScope() { allocation_detail::countThisThread = false; }
    AllocationScope(const AllocationScope&) = delete;
    AllocationScope& operator=(const AllocationScope&) = delete;
    int allocations() const { return allocation_detail::seen.load(); }
    bool available = false;
};

} // namespace hr
#endif

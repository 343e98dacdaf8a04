#include "bench/AllocationCounter.hpp"

#include <LinearMath/btAlignedAllocator.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace hr {

void noteAllocation(std::size_t size);

namespace {

// The replaced operator new has nowhere else to keep its tally: it runs before main, inside the standard
// library and on any thread. Per-thread, trivially initialised state needs no lock and no constructor.
constinit thread_local AllocationCount tally{};
constinit thread_local AllocationScope* tracedScope = nullptr;
constinit thread_local bool insideTrace = false;
constinit thread_local bool unwinderLoaded = false;
// Held bytes are a property of the process, not of a thread: a block may be freed by another thread.
// Signed: a block taken before the counter saw its allocator (Bullet's, before countBulletAllocations)
// may be returned through it.
constinit std::atomic<std::int64_t> liveBytes{0};
constinit std::atomic<std::int64_t> peakBytes{0};

void noteHeld(void* p) {
    const auto size = static_cast<std::int64_t>(malloc_usable_size(p));
    const std::int64_t now = liveBytes.fetch_add(size, std::memory_order_relaxed) + size;
    std::int64_t peak = peakBytes.load(std::memory_order_relaxed);
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {}
}

void* allocate(std::size_t size, std::size_t alignment) {
    if (size == 0) size = 1; // every new returns a distinct pointer
    for (;;) {
        void* p = nullptr;
        if (alignment <= __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
            p = std::malloc(size);
        } else {
            // aligned_alloc wants the size to be a multiple of the alignment.
            p = std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
        }
        if (p) {
            noteAllocation(size);
            noteHeld(p);
            return p;
        }
        std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

void* allocateNoThrow(std::size_t size, std::size_t alignment) noexcept {
    try {
        return allocate(size, alignment);
    } catch (...) {
        return nullptr;
    }
}

void release(void* p) noexcept {
    if (!p) return;
    ++tally.frees;
    liveBytes.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
    std::free(p);
}

void* bulletAllocate(std::size_t size) {
    void* p = std::malloc(size);
    if (p) {
        noteAllocation(size);
        noteHeld(p);
    }
    return p;
}

} // namespace

void noteAllocation(std::size_t size) {
    ++tally.allocations;
    tally.bytes += size;
    AllocationScope* scope = tracedScope;
    if (!scope || scope->traceDepth > 0 || insideTrace) return;
    // backtrace() may load its unwinder through malloc the first time; the flag keeps that out of the trace.
    insideTrace = true;
    scope->traceDepth = backtrace(scope->traceFrames, AllocationScope::kMaxFrames);
    insideTrace = false;
}

void countBulletAllocations() {
    btAlignedAllocSetCustom(bulletAllocate, release);
}

AllocationCount threadAllocations() {
    return tally;
}

std::uint64_t liveHeapBytes() {
    return static_cast<std::uint64_t>(std::max<std::int64_t>(0, liveBytes.load(std::memory_order_relaxed)));
}

std::uint64_t peakHeapBytes() {
    return static_cast<std::uint64_t>(std::max<std::int64_t>(0, peakBytes.load(std::memory_order_relaxed)));
}

void resetPeakHeapBytes() {
    peakBytes.store(liveBytes.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

AllocationScope::AllocationScope(bool traceFirst) : begin(tally), tracing(traceFirst) {
    if (!tracing) return;
    if (!unwinderLoaded) {
        // Load the unwinder once, now, rather than inside the first counted allocation.
        void* warm[1];
        insideTrace = true;
        backtrace(warm, 1);
        insideTrace = false;
        unwinderLoaded = true;
    }
    outerTraced = tracedScope;
    tracedScope = this;
    begin = tally;
}

AllocationScope::~AllocationScope() {
    if (tracing) tracedScope = outerTraced;
}

std::uint64_t AllocationScope::allocations() const {
    return tally.allocations - begin.allocations;
}

std::uint64_t AllocationScope::bytes() const {
    return tally.bytes - begin.bytes;
}

std::uint64_t AllocationScope::frees() const {
    return tally.frees - begin.frees;
}

void AllocationScope::reset() {
    begin = tally;
}

void AllocationScope::printTrace(std::FILE* out) const {
    if (traceDepth <= 0) return;
    std::fflush(out);
    // The first lines are the counter and operator new themselves; the caller follows them.
    backtrace_symbols_fd(traceFrames, traceDepth, fileno(out));
    // Functions of the executable itself show as bare offsets (it exports no symbols): spell out the
    // addr2line command that names them.
    Dl_info self{};
    if (!dladdr(reinterpret_cast<void*>(&threadAllocations), &self) || !self.dli_fname) return;
    std::fprintf(out, "resolve with: addr2line -Cfpie %s", self.dli_fname);
    for (int i = 0; i < traceDepth; ++i) {
        Dl_info info{};
        if (!dladdr(traceFrames[i], &info) || !info.dli_fname ||
            std::strcmp(info.dli_fname, self.dli_fname) != 0)
            continue;
        // A return address points after the call; one byte back is the call's own line.
        const auto offset = reinterpret_cast<std::uintptr_t>(traceFrames[i]) -
                            reinterpret_cast<std::uintptr_t>(info.dli_fbase) - 1;
        std::fprintf(out, " 0x%llx", static_cast<unsigned long long>(offset));
    }
    std::fprintf(out, "\n");
    std::fflush(out);
}

} // namespace hr

// The replaceable allocation functions, every form the language has: plain, array, nothrow, aligned,
// and the sized deletes the compiler emits when it knows the size.

void* operator new(std::size_t size) {
    return hr::allocate(size, 0);
}
void* operator new[](std::size_t size) {
    return hr::allocate(size, 0);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return hr::allocateNoThrow(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return hr::allocateNoThrow(size, 0);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return hr::allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return hr::allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return hr::allocateNoThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return hr::allocateNoThrow(size, static_cast<std::size_t>(alignment));
}

void operator delete(void* p) noexcept {
    hr::release(p);
}
void operator delete[](void* p) noexcept {
    hr::release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    hr::release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    hr::release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    hr::release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    hr::release(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    hr::release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    hr::release(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    hr::release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    hr::release(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    hr::release(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    hr::release(p);
}

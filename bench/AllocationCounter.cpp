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
#include <cxxabi.h>
#include <link.h>
#include <memory>
#include <new>
#include <string_view>
#include <utility>

namespace hr {

void noteAllocation(std::size_t size);

namespace {

// The replaced operator new has nowhere else to keep its tally: it runs before main, inside the standard
// library and on any thread. Per-thread, trivially initialised state needs no lock and no constructor.
constinit thread_local AllocationCount tally{};
constinit thread_local AllocationScope* tracedScope = nullptr;
constinit thread_local bool insideTrace = false;
constinit thread_local bool unwinderLoaded = false;
constinit thread_local AllocationSites* recorder = nullptr;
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
    if (AllocationSites* sites = recorder; sites && !insideTrace) {
        insideTrace = true;
        if (sites->pending.size() < AllocationSites::kPending) {
            AllocationSites::Stack& stack = sites->pending.emplace_back(); // capacity reserved in start()
            stack.fill(nullptr);
            backtrace(stack.data(), AllocationSites::kDepth);
        } else {
            ++sites->unrecorded;
        }
        insideTrace = false;
    }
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

namespace {

// The function `address` lies in, demangled, when the binary exports it; empty when not (a function of
// internal linkage, or a library without symbols).
std::string functionAt(void* address) {
    Dl_info info{};
    ElfW(Sym)* symbol = nullptr; // dladdr1 hands out a pointer to const data through void**
    if (!dladdr1(address, &info, reinterpret_cast<void**>(&symbol), RTLD_DL_SYMENT) || !info.dli_sname ||
        !symbol)
        return {};
    // dladdr names the nearest symbol below: only a function that spans the address is the one.
    const auto start = reinterpret_cast<std::uintptr_t>(info.dli_saddr);
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    if (symbol->st_size != 0 && at >= start + symbol->st_size) return {};
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status), std::free);
    std::string text = status == 0 && name ? name.get() : info.dli_sname;
    // The parameter list adds nothing to a caller's name.
    if (const std::size_t paren = text.find('('); paren != std::string::npos && paren > 0) text.resize(paren);
    return text;
}

bool isAllocator(const std::string& name) {
    static constexpr std::string_view kSkipped[] = {
        "hr::noteAllocation", "operator new", "std::",
        "__gnu_cxx::",        "void std::",   "hr::(anonymous namespace)::allocate",
        "btAlignedAlloc"};
    for (std::string_view prefix : kSkipped)
        if (name.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
}

// The first caller on the stack that is not the counter, operator new or the standard library.
std::string siteOf(const std::array<void*, 12>& stack) {
    std::string fallback;
    for (void* frame : stack) {
        if (!frame) break;
        const std::string name = functionAt(frame);
        if (name.empty()) {
            if (fallback.empty()) {
                Dl_info info{};
                if (dladdr(frame, &info) && info.dli_fname) {
                    const auto offset = reinterpret_cast<std::uintptr_t>(frame) -
                                        reinterpret_cast<std::uintptr_t>(info.dli_fbase) - 1;
                    const char* file = std::strrchr(info.dli_fname, '/');
                    char text[256];
                    std::snprintf(text, sizeof text, "%s+0x%llx", file ? file + 1 : info.dli_fname,
                                  static_cast<unsigned long long>(offset));
                    fallback = text;
                }
            }
            continue;
        }
        if (!isAllocator(name)) return name;
    }
    return fallback.empty() ? std::string("?") : fallback;
}

} // namespace

AllocationSites::~AllocationSites() {
    stop();
}

void AllocationSites::start() {
    pending.reserve(kPending);
    pending.clear();
    unrecorded = 0;
    recorder = this;
    recording = true;
}

void AllocationSites::stop() {
    if (recording && recorder == this) recorder = nullptr;
    recording = false;
}

void AllocationSites::keep() {
    stop();
    for (const Stack& s : pending)
        ++stacks[s];
    kept += pending.size() + unrecorded;
    if (unrecorded > 0) {
        Stack none{};
        stacks[none] += unrecorded;
    }
    pending.clear();
    unrecorded = 0;
}

void AllocationSites::handTo(AllocationSites& other) {
    other.stacks.clear();
    other.kept = 0;
    std::swap(pending, other.pending);
    other.unrecorded = unrecorded;
    other.keep();
    drop();
}

void AllocationSites::drop() {
    stop();
    pending.clear();
    unrecorded = 0;
}

std::map<std::string, std::uint64_t> AllocationSites::bySite() const {
    std::map<std::string, std::uint64_t> out;
    for (const auto& [stack, count] : stacks)
        out[stack[0] ? siteOf(stack) : std::string("(not recorded)")] += count;
    return out;
}

std::size_t AllocationSites::siteCount() const {
    return bySite().size();
}

std::string AllocationSites::summary(std::size_t limit) const {
    const std::map<std::string, std::uint64_t> named = bySite();
    std::vector<std::pair<std::string, std::uint64_t>> sites(named.begin(), named.end());
    std::sort(sites.begin(), sites.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string out;
    for (std::size_t i = 0; i < sites.size() && i < limit; ++i)
        out += (i ? ", " : "") + sites[i].first + " " + std::to_string(sites[i].second);
    if (sites.size() > limit) out += ", " + std::to_string(sites.size() - limit) + " more sites";
    return out;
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

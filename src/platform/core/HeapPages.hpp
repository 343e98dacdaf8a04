#pragma once

namespace hr {

/// The process heap on large pages, where the system offers them.
class HeapPages {
public:
    /// Has the heap grow in steps of 64 MB and asks the kernel to back the first step with 2 MB pages
    /// (Linux's transparent huge pages, when they are left to programs to ask for). A headless run
    /// allocates tens of megabytes in its first milliseconds, and with 4 KB pages every first touch of a
    /// page is a fault: a fifth of a short run's time. For commands that draw nothing: a window's memory
    /// budget counts every page. Call once, early. Returns whether the request was made; does nothing
    /// where another allocator owns the heap (AddressSanitizer) or off glibc.
    static bool preferLarge();
};

} // namespace hr

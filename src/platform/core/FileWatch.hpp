#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace hr {

/// Tells when the text of a few files changes, by polling (portable, no thread): each look stats the files
/// and reads one again only when its size, time, inode or presence moved, or when it was written so
/// recently that a second write in the same clock tick could hide behind an unchanged time. A file replaced
/// by a rename over it, removed or created counts as changed; a file saved with the same text does not.
/// A burst of writes is one change: it is reported at the first look that sees nothing new since the last.
class FileWatch {
public:
    using Clock = std::chrono::steady_clock;
    /// How often poll() looks at the files by default.
    static constexpr Clock::duration kInterval = std::chrono::milliseconds(200);
    /// A burst still being written is reported after this many looks that each saw something new.
    static constexpr int kMostLooksPerChange = 4;

    explicit FileWatch(Clock::duration interval = kInterval) : interval(interval) {}

    /// Watches these files (repeats dropped), forgetting the others. A file watched already keeps the text
    /// its last reported change left, so an edit made since is still reported; a new one starts from its
    /// present text. `readSince`, when given, is when the caller began reading the files: one written after
    /// it counts as changed, since the caller may have read it before the write. Reads each file once; the
    /// next look is one interval after `now`.
    void watch(const std::vector<std::filesystem::path>& files, Clock::time_point now,
               std::chrono::system_clock::time_point readSince = {});
    /// Looks at the files when the interval has passed since the last look, else returns at once without
    /// allocating. True once a change has settled; the files' present text is then the one compared with.
    bool poll(Clock::time_point now);
    /// The files whose text differs in the change poll() last reported.
    const std::vector<std::filesystem::path>& changed() const { return changedFiles; }
    /// changed(), as a message names them: escaped, comma-separated.
    std::string changedList() const;
    /// The files watched, in the order given.
    std::vector<std::filesystem::path> files() const;
    /// When poll() will look next (for a caller that sleeps until then).
    Clock::time_point nextLook() const { return next; }

private:
    // What stat says; a look that finds the same reads nothing unless the file is freshly written.
    struct Stamp {
        bool present = false;
        std::uint64_t device = 0, inode = 0, size = 0;
        std::int64_t modifiedNs = 0, changedNs = 0;
        bool operator==(const Stamp&) const = default;
    };
    struct Watched {
        std::filesystem::path path;
        Stamp stamp;          // as last looked at
        std::string text;     // as last looked at
        std::string reported; // the text the last reported change (or watch()) left
        bool presentReported = false;
        bool reportAnyway = false; // written while the caller read it: changed, whatever the text says
        bool fresh = false;        // written within the clock's uncertainty of the last look: read again
    };
    static Stamp stampOf(const std::filesystem::path& path);
    // Reads what is there now; true when it differs from what the last look saw.
    static bool look(Watched& file, bool force);

    Clock::duration interval;
    Clock::time_point next{};
    std::vector<Watched> watched;
    std::vector<std::filesystem::path> changedFiles;
    int pendingLooks = 0; // looks since a change was first seen, 0 when none is waiting
};

} // namespace hr

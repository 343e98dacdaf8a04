#include "platform/core/FileWatch.hpp"

#include "platform/core/Log.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iterator>
#include <limits>
#include <utility>

namespace hr {

namespace {

// File times are coarser than they look on some file systems (and a write can land in the same tick as
// our read): a file written this recently is read again at each look until it is older.
constexpr std::int64_t kFreshNs = 2'000'000'000;
constexpr std::int64_t kStampLagNs = 20'000'000;

std::int64_t nanoseconds(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

std::string FileWatch::changedList() const {
    std::string out;
    for (const auto& f : changedFiles)
        out += (out.empty() ? "" : ", ") + escapedText(f.string());
    return out;
}

FileWatch::Stamp FileWatch::stampOf(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    Stamp s;
    s.present = true;
    s.device = static_cast<std::uint64_t>(st.st_dev);
    s.inode = static_cast<std::uint64_t>(st.st_ino);
    s.size = static_cast<std::uint64_t>(st.st_size);
    s.modifiedNs = nanoseconds(st.st_mtim);
    s.changedNs = nanoseconds(st.st_ctim);
    return s;
}

bool FileWatch::look(Watched& file, bool force) {
    const Stamp stamp = stampOf(file.path);
    if (!force && !file.fresh && stamp == file.stamp) return false;
    const bool wasPresent = file.stamp.present;
    file.stamp = stamp;
    timespec wall{};
    std::timespec_get(&wall, TIME_UTC);
    file.fresh = stamp.present && nanoseconds(wall) - std::max(stamp.modifiedNs, stamp.changedNs) < kFreshNs;
    std::string text = stamp.present ? readText(file.path) : std::string();
    if (!force && stamp.present == wasPresent && text == file.text) return false;
    file.text = std::move(text);
    return true;
}

void FileWatch::watch(const std::vector<std::filesystem::path>& files, Clock::time_point now,
                      std::chrono::system_clock::time_point readSince) {
    // The kernel stamps files from a clock that may run a few milliseconds behind ours.
    const std::int64_t sinceNs =
        readSince == std::chrono::system_clock::time_point{}
            ? std::numeric_limits<std::int64_t>::max()
            : std::chrono::duration_cast<std::chrono::nanoseconds>(readSince.time_since_epoch()).count() -
                  kStampLagNs;
    std::vector<Watched> before;
    before.swap(watched);
    changedFiles.clear();
    pendingLooks = 0;
    for (const auto& path : files) {
        if (std::any_of(watched.begin(), watched.end(), [&](const Watched& w) { return w.path == path; }))
            continue;
        Watched& w = watched.emplace_back();
        w.path = path;
        look(w, true);
        if (w.stamp.present && std::max(w.stamp.modifiedNs, w.stamp.changedNs) >= sinceNs) {
            w.reportAnyway = true;
            pendingLooks = 1;
        }
        const auto known =
            std::find_if(before.begin(), before.end(), [&](const Watched& b) { return b.path == path; });
        if (known == before.end()) {
            w.reported = w.text;
            w.presentReported = w.stamp.present;
            continue;
        }
        w.reported = std::move(known->reported);
        w.presentReported = known->presentReported;
        // Changed while nobody was looking: reported at the next look that sees nothing newer.
        if (w.text != w.reported || w.stamp.present != w.presentReported) pendingLooks = 1;
    }
    next = now + interval;
}

bool FileWatch::poll(Clock::time_point now) {
    if (now < next) return false;
    next = now + interval;
    bool sawNew = false;
    for (Watched& w : watched)
        sawNew = look(w, false) || sawNew;
    if (pendingLooks == 0) {
        // The first sign of a change: the writer may not be done, wait for a look that sees nothing new.
        if (sawNew) pendingLooks = 1;
        return false;
    }
    if (sawNew && ++pendingLooks < kMostLooksPerChange) return false;
    pendingLooks = 0;
    changedFiles.clear();
    for (Watched& w : watched) {
        const bool anyway = std::exchange(w.reportAnyway, false);
        if (!anyway && w.stamp.present == w.presentReported && w.text == w.reported) continue;
        changedFiles.push_back(w.path);
        w.reported = w.text;
        w.presentReported = w.stamp.present;
    }
    // Edited and put back as it was before anyone looked: nothing to report.
    return !changedFiles.empty();
}

std::vector<std::filesystem::path> FileWatch::files() const {
    std::vector<std::filesystem::path> out;
    out.reserve(watched.size());
    for (const Watched& w : watched)
        out.push_back(w.path);
    return out;
}

} // namespace hr

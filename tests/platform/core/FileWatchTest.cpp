#include "platform/core/FileWatch.hpp"

#include "tests/support/CaseName.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using hr::FileWatch;
using Clock = FileWatch::Clock;

void writeFile(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// The way many editors save: a new file renamed over the old one.
void replaceFile(const fs::path& file, const std::string& text) {
    const fs::path temp = file.string() + ".swp";
    writeFile(temp, text);
    fs::rename(temp, file);
}

class FileWatchTest : public ::testing::Test {
protected:
    FileWatchTest() {
        fs::remove_all(dir);
        fs::create_directories(dir);
        writeFile(level, "{\"coins\": 3}");
        writeFile(crate, "{\"size\": 1}");
    }
    ~FileWatchTest() override { fs::remove_all(dir); }

    // The look after `looks` intervals from the start (the first look is one interval in).
    bool pollAt(int looks) { return watch.poll(start + looks * FileWatch::kInterval); }
    // Looks until a change is reported; the number of looks it took, or 0 if none came in `most`.
    int looksUntilChange(int from, int most = 6) {
        for (int look = from; look < from + most; ++look)
            if (pollAt(look)) return look - from + 1;
        return 0;
    }

    fs::path dir =
        fs::path(::testing::TempDir()) /
        ("hr-file-watch-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::path level = dir / "Level0.json";
    fs::path crate = dir / "Crate.json";
    fs::path missing = dir / "Hinge.json";
    Clock::time_point start = Clock::now();
    FileWatch watch;
};

struct Edit {
    const char* name;
    std::function<void(const fs::path& level, const fs::path& crate, const fs::path& missing)> apply;
    std::vector<std::string> changed; // file names reported, none when no change may be reported
};

void PrintTo(const Edit& e, std::ostream* os) {
    *os << e.name;
}

class FileWatchEdits : public FileWatchTest, public ::testing::WithParamInterface<Edit> {};

TEST_P(FileWatchEdits, ReportsTheFilesWhoseTextChangedOnceTheWritingStops) {
    watch.watch({level, crate, missing}, start);
    GetParam().apply(level, crate, missing);
    const int looks = looksUntilChange(1);
    if (GetParam().changed.empty()) {
        EXPECT_EQ(looks, 0) << "nothing to report";
        return;
    }
    // One look sees the change, the next one (seeing nothing newer) reports it.
    EXPECT_EQ(looks, 2);
    std::vector<std::string> names;
    for (const fs::path& f : watch.changed())
        names.push_back(f.filename().string());
    EXPECT_EQ(names, GetParam().changed);
    EXPECT_EQ(looksUntilChange(3), 0) << "a change is reported once";
}

INSTANTIATE_TEST_SUITE_P(
    Edits, FileWatchEdits,
    ::testing::Values(
        Edit{"written-in-place",
             [](auto& l, auto&, auto&) { writeFile(l, "{\"coins\": 4}"); },
             {"Level0.json"}},
        // Same size, written within the same clock tick as the text first read: only the text tells.
        Edit{"same-size-same-tick",
             [](auto& l, auto&, auto&) { writeFile(l, "{\"coins\": 9}"); },
             {"Level0.json"}},
        Edit{"renamed-over", [](auto&, auto& c, auto&) { replaceFile(c, "{\"size\": 2}"); }, {"Crate.json"}},
        Edit{"removed", [](auto&, auto& c, auto&) { fs::remove(c); }, {"Crate.json"}},
        Edit{"created", [](auto&, auto&, auto& m) { writeFile(m, "{}"); }, {"Hinge.json"}},
        Edit{"two-files",
             [](auto& l, auto& c, auto&) {
                 writeFile(c, "{\"size\": 3}");
                 writeFile(l, "{\"coins\": 5}");
             },
             {"Level0.json", "Crate.json"}},
        Edit{"saved-unchanged", [](auto& l, auto&, auto&) { replaceFile(l, "{\"coins\": 3}"); }, {}},
        Edit{"edited-and-put-back",
             [](auto& l, auto&, auto&) {
                 writeFile(l, "{\"coins\": 7}");
                 writeFile(l, "{\"coins\": 3}");
             },
             {}}),
    hr::CaseName());

TEST_F(FileWatchTest, ABurstOfWritesIsOneChangeReportedWhenItStopsOrAfterTheLongestWait) {
    watch.watch({level}, start);
    EXPECT_FALSE(pollAt(0)) << "no look before the interval";
    int look = 1;
    // A save in three steps, each seen by a look of its own: one change, after the writes stop.
    for (const char* text : {"{\"co", "{\"coins\":", "{\"coins\": 8}"}) {
        writeFile(level, text);
        EXPECT_FALSE(pollAt(look++)) << text;
    }
    EXPECT_TRUE(pollAt(look++));
    EXPECT_EQ(looksUntilChange(look), 0);
    look += 6;

    // A file that never stops changing is still reported, after a bounded number of looks.
    int reportedAfter = 0;
    for (int i = 0; i < FileWatch::kMostLooksPerChange + 2 && reportedAfter == 0; ++i) {
        writeFile(level, "{\"coins\": " + std::to_string(100 + i) + "}");
        if (pollAt(look++)) reportedAfter = i + 1;
    }
    EXPECT_EQ(reportedAfter, FileWatch::kMostLooksPerChange);
}

TEST_F(FileWatchTest, WatchingAgainKeepsWhatWasReportedForFilesStillWatched) {
    watch.watch({level}, start);
    // Edited while the caller was busy (between a report and the next list of files): still reported.
    writeFile(level, "{\"coins\": 6}");
    watch.watch({level, crate}, start);
    EXPECT_EQ(looksUntilChange(1), 1);
    ASSERT_EQ(watch.changed().size(), 1u);
    EXPECT_EQ(watch.changed()[0], level);

    // A file dropped from the list and added again starts from its text of then.
    watch.watch({crate}, start);
    writeFile(level, "{\"coins\": 1}");
    watch.watch({crate, level, level}, start);
    EXPECT_EQ(watch.files(), (std::vector<fs::path>{crate, level})) << "repeats dropped";
    EXPECT_EQ(looksUntilChange(1), 0);
}

TEST_F(FileWatchTest, AFileWrittenAfterTheCallerBeganReadingItCountsAsChanged) {
    // The caller may have read the old text, which the watch never saw: the write is what tells.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto readFrom = std::chrono::system_clock::now();
    writeFile(crate, "{\"size\": 9}");
    watch.watch({level, crate}, start, readFrom);
    EXPECT_EQ(looksUntilChange(1), 1);
    EXPECT_EQ(watch.changed(), std::vector<fs::path>{crate}) << "the level was written before";
    EXPECT_EQ(looksUntilChange(2), 0);
}

} // namespace

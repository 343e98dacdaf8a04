/*
 * Records frames with a profiler and checks both what it reports in memory and the JSON trace it
 * writes. A profiler is off until writeTo or start turns it on. Slices are then opened and closed
 * between beginFrame and endFrame, usually by a ProfileScope, and the figures for the last frame
 * can be read by name. For a profile with a file, finish has to come before the file is read back,
 * since it completes the JSON.
 */
#include "platform/core/Profiler.hpp"
#include "platform/core/HeapCount.hpp"
#include "platform/core/ProfileScope.hpp"

#include "tests/support/AllocationScope.hpp"
#include "tests/support/TestFiles.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace hr {
namespace {

namespace fs = std::filesystem;

// The running test's name is part of the path, so different tests do not overwrite each other's
// file. It can only be called while a test is running.
fs::path profilePath() {
    return fs::temp_directory_path() /
           (std::string("hr-profiler-") + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
            ".json");
}

// One slice as read back from the file. The count n stays 1 when the event carries none.
struct Written {
    std::string name;
    double ts = 0.0;
    double dur = 0.0;
    int n = 1;
};

// The complete events of a finished profile, in file order.
std::vector<Written> slicesOf(const nlohmann::json& doc) {
    std::vector<Written> out;
    for (const auto& e : doc["traceEvents"])
        if (e["ph"] == "X")
            out.push_back({e["name"], e["ts"], e["dur"],
                           e.contains("args") && e["args"].contains("n") ? e["args"]["n"].get<int>() : 1});
    return out;
}

nlohmann::json finished(Profiler& profiler) {
    std::string error;
    EXPECT_TRUE(profiler.finish(error)) << error;
    // With exceptions turned off, broken JSON gives a discarded value, which shows up as a failed
    // expectation below instead of a thrown error. The file is removed in either case.
    const nlohmann::json doc = nlohmann::json::parse(readFile(profilePath()), nullptr, false);
    fs::remove(profilePath());
    EXPECT_FALSE(doc.is_discarded());
    return doc;
}

void slice(Profiler& p, const char* name) {
    const ProfileScope mark(p, name);
}

TEST(ProfilerTest, MarkersRecordNothingWhileOff) {
    Profiler profiler;
    EXPECT_FALSE(profiler.on());
    profiler.beginFrame();
    slice(profiler, "update");
    profiler.endFrame();
    EXPECT_EQ(profiler.frames(), 0u);
    EXPECT_EQ(profiler.lastFrameTotal("update").count, 0u);
    // ifOn gives the profiler itself while it is on and null while it is off, so one pointer
    // answers both questions.
    EXPECT_EQ(profiler.ifOn(), nullptr);
    std::string error;
    EXPECT_TRUE(profiler.finish(error)); // no file: nothing to complete
}

TEST(ProfilerTest, ARunOfOneNameIsOneSliceWithItsCount) {
    Profiler profiler;
    std::string error;
    ASSERT_TRUE(profiler.writeTo(profilePath(), error)) << error;
    profiler.beginFrame();
    {
        const ProfileScope update(profiler, "update");
        for (int i = 0; i < 3; ++i) {
            const ProfileScope coin(profiler, "CoinController");
            // These three calls sit in three separate CoinController scopes, yet they end up as
            // one slice with a count of 3, because the scopes around them are merged into one run
            // as well.
            slice(profiler, "ray cast");
        }
        slice(profiler, "PathFollower");
        slice(profiler, "CoinController");  // after another type: a slice of its own
        profiler.counter("live nodes", 12); // a counter does not split a run
        slice(profiler, "CoinController");
    }
    {
        const ProfileScope other(profiler, "tasks");
        slice(profiler, "ray cast"); // the same name under another parent: not the update's run
    }
    profiler.endFrame();
    // Totals go by name over the whole frame, whatever the parent or run: 3 + 2 for
    // CoinController, and 3 + 1 for the ray casts under update and tasks.
    EXPECT_EQ(profiler.lastFrameTotal("CoinController").count, 5u);
    EXPECT_EQ(profiler.lastFrameTotal("ray cast").count, 4u);

    const std::vector<Written> slices = slicesOf(finished(profiler));
    std::vector<std::string> names;
    std::vector<int> counts;
    for (const Written& w : slices) {
        names.push_back(w.name);
        counts.push_back(w.n);
    }
    // A parent comes before its children in the file, and the frame itself is the outermost slice.
    EXPECT_EQ(names, (std::vector<std::string>{"frame", "update", "CoinController", "ray cast",
                                               "PathFollower", "CoinController", "tasks", "ray cast"}));
    EXPECT_EQ(counts, (std::vector<int>{1, 1, 3, 3, 1, 2, 1, 1}));
    // A merged run spans its members: it starts with the first and ends with the last.
    for (std::size_t i = 1; i < slices.size(); ++i) {
        EXPECT_GE(slices[i].ts + 0.002, slices[0].ts) << slices[i].name;
        EXPECT_LE(slices[i].ts + slices[i].dur, slices[0].ts + slices[0].dur + 0.002) << slices[i].name;
    }
}

TEST(ProfilerTest, OutOfRoomOrTooDeepItDropsSlicesButKeepsTheFileWhole) {
    struct Case {
        const char* name;
        std::size_t capacity;
        int siblings;
        int nesting;
        bool dropsSome;
    };
    // In the first case, 40 siblings cannot fit in a buffer of 16, so the file must report dropped
    // slices. In the second, the buffer has room and only the depth is exceeded, which must leave
    // the dropped count at zero.
    const Case cases[] = {
        {"more slices than the buffer holds", 16, 40, 1, true},
        {"nesting deeper than recorded", Profiler::kDefaultCapacity, 1, Profiler::kMaxDepth + 8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Profiler profiler;
        std::string error;
        ASSERT_TRUE(profiler.writeTo(profilePath(), error, c.capacity));
        for (int frame = 0; frame < 2; ++frame) {
            profiler.beginFrame();
            for (int i = 0; i < c.siblings; ++i) {
                // The names alternate so that neighbours never merge. With a single name, all 40
                // would become one slice and the buffer would not fill up.
                slice(profiler, i % 2 ? "a" : "b");
            }
            for (int d = 0; d < c.nesting; ++d)
                profiler.begin("deep");
            for (int d = 0; d < c.nesting; ++d)
                profiler.end();
            profiler.end(); // one too many: ignored
            profiler.endFrame();
        }
        const nlohmann::json doc = finished(profiler);
        EXPECT_EQ(doc["otherData"]["droppedSlices"].get<int>() > 0, c.dropsSome);
        int frames = 0;
        for (const Written& w : slicesOf(doc))
            frames += w.name == "frame";
        // The slice of the frame itself must survive in both frames, even when the buffer
        // overflowed within them.
        EXPECT_EQ(frames, 2);
    }
}

TEST(ProfilerTest, TheReadoutsDepthLimitTimesOnlyTheMainParts) {
    Profiler profiler;
    // The limit of 2 counts levels below the frame: engine is at 1 and update at 2, so both are
    // timed, while CoinController at 3 is left out. No file is involved, as start records for the
    // readouts alone.
    profiler.start(Profiler::kDefaultCapacity, 2);
    profiler.beginFrame();
    {
        const ProfileScope engine(profiler, "engine");
        const ProfileScope update(profiler, "update");
        slice(profiler, "CoinController"); // three levels below the frame
    }
    profiler.endFrame();
    EXPECT_EQ(profiler.lastFrameTotal("engine").count, 1u);
    EXPECT_EQ(profiler.lastFrameTotal("update").count, 1u);
    EXPECT_EQ(profiler.lastFrameTotal("CoinController").count, 0u);
    EXPECT_GT(profiler.lastFrameMicros(), 0.0);
}

TEST(ProfilerTest, StopWaitsForTheFrameAndADiscardedFrameLeavesNoTrace) {
    Profiler profiler;
    profiler.start();
    EXPECT_EQ(profiler.ifOn(), &profiler);
    profiler.beginFrame();
    slice(profiler, "physics");
    profiler.stop(); // F3 pressed during the frame
    // Recording goes on until endFrame, so a frame that has begun is measured whole, and the
    // render slice opened after the stop still counts.
    EXPECT_TRUE(profiler.on());
    slice(profiler, "render");
    profiler.endFrame();
    EXPECT_FALSE(profiler.on());
    EXPECT_EQ(profiler.ifOn(), nullptr);
    EXPECT_EQ(profiler.lastFrameTotal("render").count, 1u);

    profiler.start();
    profiler.beginFrame();
    slice(profiler, "input");
    profiler.discardFrame(); // the window closed
    // The one frame is from before the restart. Starting again keeps that count and the last
    // frame's totals, and the discarded frame adds to neither.
    EXPECT_EQ(profiler.frames(), 1u);
    EXPECT_EQ(profiler.lastFrameTotal("render").count, 1u); // still the frame before
}

TEST(ProfilerTest, NamesAreWrittenAsValidJsonStrings) {
    Profiler profiler;
    std::string error;
    ASSERT_TRUE(profiler.writeTo(profilePath(), error));
    profiler.beginFrame();
    slice(profiler, "quote \" back\\slash\nnewline");
    slice(profiler, "");
    profiler.endFrame();
    const std::vector<Written> slices = slicesOf(finished(profiler));
    // The frame and the two slices inside it. The names are compared after parsing, so the quote,
    // backslash and newline must survive both escaping and reading back.
    ASSERT_EQ(slices.size(), 3u);
    EXPECT_EQ(slices[1].name, "quote \" back\\slash\nnewline");
    EXPECT_EQ(slices[2].name, "(unnamed)");
}

TEST(ProfilerTest, AFailedWriteIsReportedAtTheEnd) {
    Profiler profiler;
    std::string error;
    // On Linux this device can be opened, but every write to it fails as if the disk were full. So
    // writeTo succeeds and the error can only come up later.
    ASSERT_TRUE(profiler.writeTo("/dev/full", error)) << error;
    for (int frame = 0; frame < 3; ++frame) {
        profiler.beginFrame();
        slice(profiler, "update");
        profiler.endFrame();
    }
    EXPECT_FALSE(profiler.finish(error));
    // Searching backwards from position 0 can only match at the very start, so this checks that
    // the message begins with the path.
    EXPECT_EQ(error.rfind("profile /dev/full", 0), 0u) << error;
}

TEST(ProfilerTest, AFrameThatAllocatesIsCountedAndRecordingAllocatesNothing) {
    Profiler profiler;
    std::string error;
    ASSERT_TRUE(profiler.writeTo(profilePath(), error));
    const auto frame = [&profiler](bool allocate) {
        profiler.beginFrame();
        for (int i = 0; i < 50; ++i) {
            // Every third scope is a ray cast, which splits the updates into short runs: the 50
            // scopes give 34 slices, 17 of each name. This makes the recording do real work in
            // each frame.
            const ProfileScope mark(profiler, i % 3 ? "update" : "ray cast");
            profiler.counter("triangles", i);
        }
        if (allocate) {
            const auto held = std::make_unique<int>(7);
            EXPECT_EQ(*held, 7);
        }
        profiler.endFrame();
    };
    // The file's own buffers come with the first frames and its first chunk written out.
    for (int i = 0; i < 200; ++i)
        frame(false);
    // Read only after the warm-up. From here to the comparison below, anything else that
    // allocates, even in the test itself, would make it fail.
    const std::uint64_t before = HeapCount::made();
    {
#if defined(HR_COUNTS_ALLOCATIONS)
        // Sanitizer builds: their runtime's operator new wins over the game's, and its hooks count instead.
        AllocationScope scope;
#endif
        for (int i = 0; i < 400; ++i)
            frame(false);
#if defined(HR_COUNTS_ALLOCATIONS)
        EXPECT_EQ(scope.allocations(), 0);
#endif
    }
    EXPECT_EQ(HeapCount::made() - before, 0u);
    EXPECT_EQ(profiler.lastFrameAllocations(), 0u);
    // The same frame with a single heap allocation inside it, which must show up as exactly one.
    frame(true);
#if !defined(__SANITIZE_ADDRESS__)
    // The game's operator new counts (this binary links it as the game does).
    EXPECT_EQ(profiler.lastFrameAllocations(), 1u);
#endif
    // Called for its checks and its clean-up: it completes the file, makes sure it parses, and
    // removes it.
    finished(profiler);
}

} // namespace
} // namespace hr

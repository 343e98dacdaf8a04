/*
 * Checks that OutputFile changes its target only on commit(): until then the old content stays
 * readable, an object dropped early leaves no file, and a failed commit gives a one-line error
 * that starts with the path. Each test gets a fresh temporary folder, and entries() counts what is
 * left in it, which is how a forgotten temporary file would show.
 */
#include "platform/core/OutputFile.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;

class OutputFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device seed;
        dir = fs::temp_directory_path() / ("hr-output-file-" + std::to_string(seed()));
        fs::create_directories(dir);
    }
    void TearDown() override {
        // The last test leaves the folder read-only, and its entries could not be removed without
        // write permission.
        fs::permissions(dir, fs::perms::owner_all);
        fs::remove_all(dir);
    }
    int entries() const {
        // Counts direct entries only, so a folder with another one inside it adds 1.
        return static_cast<int>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
    }
    fs::path dir;
};

TEST_F(OutputFileTest, ReplacesTheTargetWholeAndLeavesNoTemporaryName) {
    const fs::path target = dir / "trace.jsonl";
    // The unnamed stream closes at the end of this statement, so the old text is on disk before
    // OutputFile starts. Being longer than the new text, it would leave a tail if it were
    // overwritten in place.
    std::ofstream(target) << "old content that is longer than the new one\n";
    {
        hr::OutputFile file(target);
        file.write("one\n");
        file.write("two\n");
        std::ifstream during(target);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(during), {}),
                  "old content that is longer than the new one\n")
            << "the target is untouched until commit";
        ASSERT_TRUE(file.commit()) << file.error();
    }
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "one\ntwo\n");
    EXPECT_EQ(entries(), 1);
}

TEST_F(OutputFileTest, AbandonedFileLeavesNothingBehind) {
    {
        hr::OutputFile file(dir / "a.png");
        file.write("half");
    }
    EXPECT_EQ(entries(), 0);
}

TEST_F(OutputFileTest, FailuresNameTheFileOnOneLineAndLeaveNothingBehind) {
    std::ofstream(dir / "plain") << "x";
    fs::create_directories(dir / "folder" / "inside");
    struct Case {
        const char* what;
        fs::path target;
    };
    std::vector<Case> cases = {
        {"a full device", "/dev/full"},
        {"a folder under a plain file", dir / "plain" / "a.png"},
        {"a name taken by a folder", dir / "folder"},
        {"a folder no one may create files in", "/sys/hr-output-file-test.png"},
    };
    for (const Case& c : cases) {
        hr::OutputFile file(c.target);
        file.write(std::string(64 * 1024, 'x')); // more than one buffer, so some writes reach the device
        EXPECT_FALSE(file.commit()) << c.what;
        // Searching backwards from position 0 can match only at the very start, so a result of 0
        // means the message begins with the path.
        EXPECT_EQ(file.error().rfind(c.target.string() + ": ", 0), 0u) << c.what << ": " << file.error();
        EXPECT_EQ(file.error().find('\n'), std::string::npos) << c.what;
    }
    EXPECT_EQ(entries(), 2) << "only the plain file and the folder";
    if (::geteuid() != 0) { // root may write anywhere
        fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
        hr::OutputFile file(dir / "b.png");
        file.write("x");
        EXPECT_FALSE(file.commit()) << "a read-only folder";
    }
}

} // namespace

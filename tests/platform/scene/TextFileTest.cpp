/*
 * Checks TextFile::read on real files: the exact bytes on success, a fixed message on refusal.
 * Each test writes its inputs into a directory named after the running test, emptied before it and
 * removed after it.
 */
#include "platform/scene/TextFile.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace hr {
namespace {

namespace fs = std::filesystem;

class TextFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    fs::path dir =
        fs::path(::testing::TempDir()) /
        ("hr-text-file-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
};

TEST_F(TextFileTest, ReadsTheWholeFileByteForByte) {
    static constexpr char kBytes[] = "{\"a\": 1}\r\n\0\xFF no newline at the end";
    // The explicit length is needed because the bytes include a NUL, where a plain C-string
    // conversion would stop. The minus one drops the literal's own terminator.
    const std::string content(kBytes, sizeof kBytes - 1);
    std::ofstream(dir / "f.json", std::ios::binary) << content;
    // Starts non-empty, so a read that appended instead of replacing would fail the comparison.
    std::string text = "left over", error;
    ASSERT_TRUE(TextFile::read(dir / "f.json", text, error)) << error;
    EXPECT_EQ(text, content);
    EXPECT_TRUE(error.empty());
}

TEST_F(TextFileTest, RefusesWhatIsNoFileOrTooLarge) {
    // Sparse: the size is what counts, and it is refused before anything is read.
    std::ofstream(dir / "big.json").close();
    fs::resize_file(dir / "big.json", TextFile::kMaxBytes + 1);
    std::ofstream(dir / "limit.json").close();
    // A file of exactly kMaxBytes must still be read; one byte more is refused.
    fs::resize_file(dir / "limit.json", TextFile::kMaxBytes);
    struct Case {
        fs::path file;
        const char* error; // empty: read
    };
    const Case cases[] = {
        {dir / "absent.json", "cannot open the file"},
        {dir, "not a regular file"},
        {dir / "big.json", "file too large (16777217 bytes, at most 16777216)"},
        {dir / "limit.json", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.string());
        std::string text, error;
        EXPECT_EQ(TextFile::read(c.file, text, error), *c.error == '\0');
        EXPECT_EQ(error, c.error);
    }
}

} // namespace
} // namespace hr

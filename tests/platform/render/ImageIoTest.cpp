/*
 * Writes PNG files into a temporary directory, reads them back, and feeds the writer, reader and
 * decoder bad input. Failures must come back as false, with the error text naming the cause or the
 * path where that is checked.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/render/ImageIo.hpp"

namespace hr {
namespace {

class ImageIoTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's name is part of the path, which keeps the tests in this fixture out of each
        // other's directories.
        dir = std::filesystem::temp_directory_path() /
              ("hr_image_io_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
};

TEST_F(ImageIoTest, PngRoundTripKeepsEveryPixelAndRowOrder) {
    const int width = 3;
    const int height = 2;
    std::vector<std::uint8_t> rgba(width * height * 4);
    // Neighbouring bytes differ (3, 14, 25 and so on), so swapped channels, pixels or rows would
    // break the comparison below.
    for (std::size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = static_cast<std::uint8_t>(i * 11 + 3);
    rgba[3] = 0; // a transparent pixel survives too
    const std::string path = (dir / "round.png").string();
    std::string error;
    ASSERT_TRUE(writePng(path, rgba, width, height, error)) << error;
    Image image;
    ASSERT_TRUE(readImage(path, image, error)) << error;
    EXPECT_EQ(image.width, width);
    EXPECT_EQ(image.height, height);
    EXPECT_EQ(image.rgba, rgba);
}

TEST_F(ImageIoTest, BadInputIsReportedNotCrashed) {
    std::string error;
    // Eight bytes are two RGBA pixels: too few for 2x2, which needs 16, but enough for 1x1, so the
    // third call fails because of its path.
    const std::vector<std::uint8_t> small(8, 0);
    EXPECT_FALSE(writePng((dir / "a.png").string(), small, 2, 2, error));
    EXPECT_NE(error.find("needed"), std::string::npos) << error;
    EXPECT_FALSE(writePng((dir / "b.png").string(), small, 0, 2, error));
    EXPECT_FALSE(writePng((dir / "no/such/dir/c.png").string(), small, 1, 1, error));
    EXPECT_NE(error.find("no/such/dir"), std::string::npos) << error;

    Image image;
    const std::string missing = (dir / "missing.png").string();
    EXPECT_FALSE(readImage(missing, image, error));
    EXPECT_NE(error.find(missing), std::string::npos) << error;
    const std::string junk = (dir / "junk.png").string();
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // readImage opens it.
    std::ofstream(junk) << "not a png at all";
    EXPECT_FALSE(readImage(junk, image, error));
    EXPECT_NE(error.find(junk), std::string::npos) << error;
    EXPECT_FALSE(decodeImage({}, image, error));
}

} // namespace
} // namespace hr

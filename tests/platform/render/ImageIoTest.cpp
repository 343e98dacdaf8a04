/*
 * Sends RGBA buffers through writePng and readImage and expects the same size and bytes back, then
 * gives both calls input they must refuse. The fixture makes a scratch directory before each test
 * and removes it afterwards, so the tests build their paths from dir. Pixels are four bytes each,
 * and a failed call returns false with its reason left in the caller's error string, which the
 * tests search for the path at fault.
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
        // The test's own name is part of the directory name, so two tests of this fixture running
        // at once do not overwrite each other's files.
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
    // Multiplying by the odd number 11 gives 24 different bytes (3, 14, 25 and so on, the last
    // wrapping from 256 to 0), so a swapped channel, pixel or row changes the result.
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

// Frames are mostly flat colour, but the encoder must stay lossless on anything: noise, hard edges,
// gradients, odd sizes, one row or one column.
TEST_F(ImageIoTest, PngDecodesToTheSamePixelsAtAnySize) {
    struct Case {
        int width;
        int height;
    };
    for (const Case c : {Case{1, 1}, Case{1, 37}, Case{53, 1}, Case{257, 131}, Case{640, 360}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        std::vector<std::uint8_t> rgba(static_cast<std::size_t>(c.width) * c.height * 4);
        // The fixed start value makes each run write the same pixels, so a failure can be
        // repeated.
        std::uint32_t noise = 12345;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * c.width + x) * 4];
                // Unsigned arithmetic wraps at 32 bits by definition, which this generator relies
                // on. The upper bytes are used below because the low bits of such a sequence
                // repeat quickly.
                noise = noise * 1664525u + 1013904223u;
                // Tiles of 16 by 16 pixels alternate like a chessboard: x 0 to 15 with y 0 to 15
                // is noise, x 16 to 31 beside it is smooth.
                const bool noisy = (x / 16 + y / 16) % 2 == 0;
                p[0] = noisy ? static_cast<std::uint8_t>(noise >> 24) : static_cast<std::uint8_t>(x);
                p[1] = static_cast<std::uint8_t>(y * 3);
                p[2] = noisy ? static_cast<std::uint8_t>(noise >> 16) : 200;
                p[3] = static_cast<std::uint8_t>(255 - (x + y) % 7);
            }
        const std::string path = (dir / "any.png").string();
        std::string error;
        ASSERT_TRUE(writePng(path, rgba, c.width, c.height, error)) << error;
        std::ifstream file(path, std::ios::binary);
        char signature[8] = {};
        file.read(signature, 8);
        // A round trip alone would also pass for another lossless format, so the eight leading
        // bytes are compared with the PNG signature. The zeroed buffer makes a short read fail
        // here.
        EXPECT_EQ(std::string(signature, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        Image image;
        ASSERT_TRUE(readImage(path, image, error)) << error;
        EXPECT_EQ(image.width, c.width);
        EXPECT_EQ(image.height, c.height);
        EXPECT_TRUE(image.rgba == rgba) << "pixels differ after the round trip";
    }
}

TEST_F(ImageIoTest, BadInputIsReportedNotCrashed) {
    std::string error;
    // Eight bytes are two pixels: too few for 2x2, which takes 16, but enough for 1x1, so the
    // later 1x1 writes can fail only because of their path.
    const std::vector<std::uint8_t> small(8, 0);
    EXPECT_FALSE(writePng((dir / "a.png").string(), small, 2, 2, error));
    EXPECT_NE(error.find("needed"), std::string::npos) << error;
    EXPECT_FALSE(writePng((dir / "b.png").string(), small, 0, 2, error));
    EXPECT_FALSE(writePng((dir / "no/such/dir/c.png").string(), small, 1, 1, error));
    EXPECT_NE(error.find("no/such/dir"), std::string::npos) << error;
    // A device that refuses the bytes fails the write rather than leaving half a picture reported as done.
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_FALSE(writePng("/dev/full", small, 1, 1, error));
        EXPECT_NE(error.find("/dev/full"), std::string::npos) << error;
    }

    Image image;
    const std::string missing = (dir / "missing.png").string();
    EXPECT_FALSE(readImage(missing, image, error));
    EXPECT_NE(error.find(missing), std::string::npos) << error;
    const std::string junk = (dir / "junk.png").string();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before readImage opens it.
    std::ofstream(junk) << "not a png at all";
    EXPECT_FALSE(readImage(junk, image, error));
    EXPECT_NE(error.find(junk), std::string::npos) << error;
    EXPECT_FALSE(decodeImage({}, image, error));
}

} // namespace
} // namespace hr

/*
 * Renders known stripes into offscreen GL contexts and checks that the pixels come back in the
 * right place, whether read as a whole frame, as a band of rows or through a PNG file. The fixture
 * paints once and keeps the full readback as the reference for the other two routes. Its tests run
 * with and without multisampling. A separate test checks at which frame sizes multisampling is
 * dropped.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <GLES3/gl3.h>

#include "platform/core/Log.hpp"
#include "platform/render/GlContext.hpp"
#include "platform/render/ImageIo.hpp"

namespace hr {
namespace {

// Horizontal stripes of a different colour every few rows (and a column that differs), so a row that comes
// back from the wrong place or upside down shows.
void paintStripes(GlContext& context, glm::ivec2 size) {
    context.bindRenderTarget();
    glEnable(GL_SCISSOR_TEST);
    for (int y = 0; y < size.y; y += 3) {
        // Clearing respects the scissor box, so each clear paints just one band of three rows. Red
        // holds the band's first row, so the band starting at 147 reads back as 147, while green
        // steps by 21 from band to band.
        glScissor(0, y, size.x, 3);
        glClearColor(static_cast<float>(y % 256) / 255.0f, static_cast<float>((y * 7) % 256) / 255.0f, 0.5f,
                     1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    // The white column goes last because it has to cover the left end of every stripe. It reveals
    // a sideways shift, which stripes alone would not show.
    glScissor(0, 0, 1, size.y);
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
}

TEST(GlContextSamplesTest, LargeFramesTakeFewerSamples) {
    setLogQuiet(true);
    struct Case {
        glm::ivec2 size;
        int maxSamples;
        bool multisampled;
    };
    // The last field is the expected outcome, while maxSamples is only an upper limit. Full HD
    // loses multisampling in both orientations, and a limit of 1 turns it off even for a small
    // frame.
    const Case cases[] = {
        {{270, 480}, 4, true},    {{540, 960}, 4, true},    {{720, 1280}, 4, true}, // fewer, but still some
        {{1080, 1920}, 4, false}, {{1920, 1080}, 4, false}, {{270, 480}, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size.x) + "x" + std::to_string(c.size.y) + ", at most " +
                     std::to_string(c.maxSamples));
        std::string error;
        auto context = GlContext::createOffscreen(c.size.x, c.size.y, error, c.maxSamples);
        ASSERT_NE(context, nullptr) << error;
        EXPECT_EQ(context->multisampled(), c.multisampled);
        EXPECT_EQ(context->drawableSize(), c.size);
    }
}

// The test parameter is the sample limit passed to the context. The frame is painted and read back
// in SetUp, so each test starts with a current context and a filled reference.
class GlContextReadTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        setLogQuiet(true);
        std::string error;
        context = GlContext::createOffscreen(size.x, size.y, error, GetParam());
        ASSERT_NE(context, nullptr) << error;
        paintStripes(*context, size);
        whole = context->readPixels();
        ASSERT_EQ(whole.size(), static_cast<std::size_t>(size.x) * size.y * 4);
    }

    std::span<const std::uint8_t> rowsOfWhole(int top, int count) const {
        // Rows are tightly packed at four bytes per pixel. For top 10 and count 64 at width 37,
        // the view starts at byte 1480 and covers 9472 bytes. It points into whole and is valid
        // only while that vector is unchanged.
        return std::span<const std::uint8_t>(whole).subspan(static_cast<std::size_t>(top) * size.x * 4,
                                                            static_cast<std::size_t>(count) * size.x * 4);
    }

    // Not a multiple of the band the PNG writer reads, so its last band is a short one.
    const glm::ivec2 size{37, 150};
    std::unique_ptr<GlContext> context;
    std::vector<std::uint8_t> whole;
};

// Byte 4 is the red of the second pixel, just past the white column. The top row is row 149
// counted from the bottom, and 149 / 3 * 3 gives 147, the start of its stripe.
TEST_P(GlContextReadTest, RowsComeBackAsTheWholeFrameHasThem) {
    // Top row first, as readPixels gives them: the red channel counts up from the bottom of GL's frame.
    EXPECT_EQ(whole[4], static_cast<std::uint8_t>((size.y - 1) / 3 * 3 % 256));
    struct Case {
        int top;
        int count;
    };
    // Covers the first and last row alone, the whole frame, and bands that start off a stripe
    // boundary. The band at 86 with 64 rows ends exactly at the frame's last row.
    for (const Case c : {Case{0, 1}, Case{0, 150}, Case{149, 1}, Case{10, 64}, Case{1, 2}, Case{86, 64}}) {
        SCOPED_TRACE("rows " + std::to_string(c.top) + " + " + std::to_string(c.count));
        std::vector<std::uint8_t> rows(static_cast<std::size_t>(c.count) * size.x * 4);
        ASSERT_TRUE(context->readRows(c.top, c.count, rows));
        const std::span<const std::uint8_t> expected = rowsOfWhole(c.top, c.count);
        EXPECT_TRUE(std::equal(rows.begin(), rows.end(), expected.begin(), expected.end()));
    }
}

TEST_P(GlContextReadTest, RowsOutsideTheFrameOrTooLittleRoomAreRefused) {
    struct Case {
        const char* name;
        int top;
        int count;
        std::size_t bytes;
    };
    const std::size_t row = static_cast<std::size_t>(size.x) * 4;
    // A request is refused outright and not clipped: top 149 with 2 rows would end one row past
    // the frame. A row is 148 bytes, so three rows need 444 and the 296 offered in the last case
    // are too few.
    const Case cases[] = {
        {"above the top", -1, 2, row * 2}, {"past the bottom", 149, 2, row * 2},     {"no rows", 0, 0, row},
        {"negative count", 5, -1, row},    {"room for one row less", 0, 3, row * 2},
    };
    for (const Case& c : cases) {
        // The buffer is filled with a marker value, so a partial write before the refusal would
        // show up.
        std::vector<std::uint8_t> out(c.bytes, 7);
        EXPECT_FALSE(context->readRows(c.top, c.count, out)) << c.name;
        EXPECT_EQ(out, std::vector<std::uint8_t>(c.bytes, 7)) << c.name << ": nothing is written";
    }
}

TEST_P(GlContextReadTest, PngOfTheFrameDecodesToItsPixels) {
    // The parameter is part of the name, so the two instantiations do not share a file.
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() /
        ("hr_gl_png_" + std::to_string(GetParam()) + "_" +
         std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".png");
    std::string error;
    ASSERT_TRUE(context->writePng(file.string(), error)) << error;
    Image image;
    ASSERT_TRUE(readImage(file.string(), image, error)) << error;
    std::filesystem::remove(file);
    EXPECT_EQ(image.width, size.x);
    EXPECT_EQ(image.height, size.y);
    // PNG stores the top row first, as readPixels returns it, so the decoded image can be compared
    // directly without flipping.
    EXPECT_TRUE(image.rgba == whole) << "the PNG differs from readPixels";

    // A folder that does not exist makes the write fail, and the message must name the path.
    EXPECT_FALSE(context->writePng("/nonexistent-folder/frame.png", error));
    EXPECT_NE(error.find("/nonexistent-folder/frame.png"), std::string::npos) << error;
}

// Runs each test with a limit of one and of four samples. The stripes end on pixel boundaries, so
// all samples of a pixel share one colour and both runs expect the same bytes.
INSTANTIATE_TEST_SUITE_P(Samples, GlContextReadTest, ::testing::Values(1, 4),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param > 1 ? std::string("Multisampled")
                                                   : std::string("SingleSampled");
                         });

} // namespace
} // namespace hr

/*
 * Checks text measuring, kerning, the glyph atlas, UTF-8 decoding and load errors of Font against
 * a real font. One font is loaded for the whole FontTest suite and shared by its tests, which just
 * query it. The decoding and loading tests stand outside that fixture, since they need no font
 * loaded beforehand.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/render/Font.hpp"

namespace hr {
namespace {

// The tests need this DejaVu font installed at exactly this path.
const std::string kRegular = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

class FontTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { font = Font::load(kRegular, loadError); }
    static void TearDownTestSuite() { font.reset(); }
    // A failed load is reported here with its reason, and the test body that would use the null
    // pointer does not run.
    void SetUp() override { ASSERT_NE(font, nullptr) << loadError; }

    static std::unique_ptr<Font> font;
    static std::string loadError;
};

std::unique_ptr<Font> FontTest::font;
std::string FontTest::loadError;

TEST_F(FontTest, MeasureScalesWithSizeAndTakesTheWidestLine) {
    EXPECT_EQ(font->measure("", 20), 0.0f);
    const float small = font->measure("Score 120", 10);
    EXPECT_GT(small, 20.0f);
    // Width grows linearly with size: 40 is four times 10, so the width is too.
    EXPECT_NEAR(font->measure("Score 120", 40), small * 4, 1e-3f);
    EXPECT_FLOAT_EQ(font->measure("Score 120\nab", 10), small);
    EXPECT_FLOAT_EQ(font->measure("ab\nScore 120", 10), small);
    EXPECT_GT(font->measure("WWW", 10), font->measure("iii", 10));
}

TEST_F(FontTest, KerningTightensPairsTheFontKerns) {
    // At size 100 the pair must be more than one unit narrower than its letters measured apart, so
    // rounding cannot pass for kerning.
    EXPECT_LT(font->measure("AV", 100), font->measure("A", 100) + font->measure("V", 100) - 1.0f);
    EXPECT_LT(font->kerning('A', 'V'), 0.0f);
    EXPECT_EQ(font->kerning('A', 0x2192), 0.0f);
}

TEST_F(FontTest, ExtraSymbolsAreBakedAndUnknownOnesShowAsQuestionMark) {
    for (std::uint32_t codepoint : {0x2192u, 0x2605u, 0xE9u, 0x20ACu}) {
        EXPECT_TRUE(font->hasGlyph(codepoint)) << std::hex << codepoint;
        EXPECT_TRUE(font->glyph(codepoint).visible) << std::hex << codepoint;
    }
    EXPECT_FALSE(font->hasGlyph(0x4E2D)); // CJK is not baked
    EXPECT_EQ(font->glyph(0x4E2D).codepoint, static_cast<std::uint32_t>('?'));
    // The three bytes are U+4E2D in UTF-8, so the missing character takes the width of the
    // question mark drawn for it.
    EXPECT_FLOAT_EQ(font->measure("\xE4\xB8\xAD", 10), font->measure("?", 10));
    EXPECT_GT(font->measure("\xE2\x86\x92", 10), 0.0f);
    EXPECT_FALSE(font->glyph(' ').visible);
    EXPECT_GT(font->glyph(' ').advance, 0.0f);
}

TEST_F(FontTest, GlyphsSitInsideTheAtlas) {
    // The atlas holds one byte per pixel.
    ASSERT_EQ(font->atlas().size(), static_cast<std::size_t>(font->atlasWidth()) * font->atlasHeight());
    const Font::Glyph& a = font->glyph('A');
    EXPECT_LT(a.u0, a.u1);
    EXPECT_LT(a.v0, a.v1);
    EXPECT_GE(a.u0, 0.0f);
    EXPECT_LE(a.v1, 1.0f);
    EXPECT_LT(a.y0, -font->capHeight() + 0.01f); // the quad reaches above the cap line (y grows down)
    EXPECT_GT(font->capHeight(), 0.5f);
    EXPECT_LT(font->capHeight(), font->lineHeight());
}

struct Utf8Case {
    const char* bytes;
    std::vector<std::uint32_t> expected;
};

TEST(FontUtf8Test, DecodesAndReplacesMalformedBytes) {
    // The number of U+FFFD matters as well as their place. A sequence cut short gives one per
    // byte, while the overlong and surrogate forms give one for the whole sequence. The last
    // literal is split because "a" would otherwise be read as another hex digit of the escape.
    const Utf8Case cases[] = {
        {"Az", {'A', 'z'}},
        {"\xC3\xA9", {0xE9}},
        {"\xE2\x86\x92!", {0x2192, '!'}},
        {"\xF0\x9F\x98\x80", {0x1F600}},
        {"\xE2\x86", {0xFFFD, 0xFFFD}}, // cut short
        {"\xC3(", {0xFFFD, '('}},       // bad continuation byte
        {"\xC0\x80", {0xFFFD}},         // overlong NUL
        {"\xED\xA0\x80", {0xFFFD}},     // UTF-16 surrogate
        {"\xFF"
         "a",
         {0xFFFD, 'a'}},
    };
    for (const Utf8Case& c : cases) {
        const std::string_view text(c.bytes);
        std::vector<std::uint32_t> decoded;
        // nextCodepoint moves i forward itself; the loop ends only if it advances on malformed
        // bytes too.
        for (std::size_t i = 0; i < text.size();)
            decoded.push_back(Font::nextCodepoint(text, i));
        EXPECT_EQ(decoded, c.expected) << "input of " << text.size() << " bytes";
    }
}

TEST(FontLoadTest, FailuresNameWhatWasTried) {
    std::string error;
    const std::vector<std::string> paths = {"/missing/one.ttf", "/missing/two.ttf"};
    EXPECT_EQ(Font::loadFirst(paths, error), nullptr);
    EXPECT_NE(error.find("/missing/one.ttf"), std::string::npos) << error;
    EXPECT_NE(error.find("/missing/two.ttf"), std::string::npos) << error;

    const std::vector<std::uint8_t> garbage(200, 0x5A);
    EXPECT_EQ(Font::loadFromMemory(garbage, "garbage.ttf", error), nullptr);
    EXPECT_NE(error.find("garbage.ttf"), std::string::npos) << error;
    EXPECT_EQ(Font::loadFromMemory({}, "empty.ttf", error), nullptr);

    // The first path fails, so a font comes back only if loadFirst goes on to the second.
    const std::vector<std::string> fallback = {"/missing/one.ttf", kRegular};
    EXPECT_NE(Font::loadFirst(fallback, error), nullptr);
}

} // namespace
} // namespace hr

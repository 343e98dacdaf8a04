/*
 * Checks text measuring, glyph lookup and atlas layout, UTF-8 decoding, font loading and the
 * on-disk cache of baked atlases. The measuring tests share one loaded font. The cache tests
 * compare each font loaded through a cache folder with a reference loaded using an empty cache
 * path, and they rewrite the stored file between loads to see that it is replaced. These tests
 * read DejaVu fonts from fixed system paths, so those files must be installed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <xxhash.h>

#include "platform/render/Font.hpp"

namespace hr {
namespace {

const std::string kRegular = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The font is loaded once for the whole suite and shared, so a test must not change it. A failed
// load leaves a null pointer, and the assertion in SetUp then stops each test before its body can
// use it, reporting the stored reason.
class FontTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { font = Font::load(kRegular, loadError); }
    static void TearDownTestSuite() { font.reset(); }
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
    // Width is proportional to size, so 40 gives four times the width at 10. The small tolerance
    // covers float rounding.
    EXPECT_NEAR(font->measure("Score 120", 40), small * 4, 1e-3f);
    // The long line comes first here and second in the next check, so neither the first nor the
    // last line can win merely by its position.
    EXPECT_FLOAT_EQ(font->measure("Score 120\nab", 10), small);
    EXPECT_FLOAT_EQ(font->measure("ab\nScore 120", 10), small);
    EXPECT_GT(font->measure("WWW", 10), font->measure("iii", 10));
}

TEST_F(FontTest, KerningTightensPairsTheFontKerns) {
    // At size 100 the kerned pair must be more than one unit narrower than its letters measured
    // apart, which keeps rounding from passing as kerning.
    EXPECT_LT(font->measure("AV", 100), font->measure("A", 100) + font->measure("V", 100) - 1.0f);
    EXPECT_LT(font->kerning('A', 'V'), 0.0f);
    // A pair with no kerning gives exactly zero, not a small residue.
    EXPECT_EQ(font->kerning('A', 0x2192), 0.0f);
}

TEST_F(FontTest, ExtraSymbolsAreBakedAndUnknownOnesShowAsQuestionMark) {
    for (std::uint32_t codepoint : {0x2192u, 0x2605u, 0xE9u, 0x20ACu}) {
        EXPECT_TRUE(font->hasGlyph(codepoint)) << std::hex << codepoint;
        EXPECT_TRUE(font->glyph(codepoint).visible) << std::hex << codepoint;
    }
    EXPECT_FALSE(font->hasGlyph(0x4E2D)); // CJK is not baked
    EXPECT_EQ(font->glyph(0x4E2D).codepoint, static_cast<std::uint32_t>('?'));
    // These three bytes are the UTF-8 form of U+4E2D, so measuring must take the same fallback as
    // the glyph lookup above. The bytes in the next check encode the arrow U+2192, which is baked.
    EXPECT_FLOAT_EQ(font->measure("\xE4\xB8\xAD", 10), font->measure("?", 10));
    EXPECT_GT(font->measure("\xE2\x86\x92", 10), 0.0f);
    // A space draws nothing but still moves the pen, so visibility and advance have to be read
    // separately.
    EXPECT_FALSE(font->glyph(' ').visible);
    EXPECT_GT(font->glyph(' ').advance, 0.0f);
}

TEST_F(FontTest, GlyphsSitInsideTheAtlas) {
    // The atlas holds one element per texel. Widening the first factor makes the product a size_t
    // before it is compared.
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
    // A truncated or broken sequence costs one byte per replacement, so decoding resumes at the
    // next byte: E2 86 gives two replacements, and C3 followed by a bracket keeps the bracket. A
    // complete but forbidden sequence, such as C0 80 or ED A0 80, gives a single one. The FF case
    // is split into two literals because the letter a would otherwise be read as another hex digit
    // of the escape.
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
        // The loop has no increment of its own: nextCodepoint moves i forward through its
        // reference. It has to consume at least one byte even on malformed input, or the loop
        // would never end.
        for (std::size_t i = 0; i < text.size();)
            decoded.push_back(Font::nextCodepoint(text, i));
        EXPECT_EQ(decoded, c.expected) << "input of " << text.size() << " bytes";
    }
}

TEST(FontLoadTest, FailuresNameWhatWasTried) {
    std::string error;
    const std::vector<std::string> paths = {"/missing/one.ttf", "/missing/two.ttf"};
    // When no path loads, the result is null and the error names each path tried, not just the
    // last.
    EXPECT_EQ(Font::loadFirst(paths, error), nullptr);
    EXPECT_NE(error.find("/missing/one.ttf"), std::string::npos) << error;
    EXPECT_NE(error.find("/missing/two.ttf"), std::string::npos) << error;

    // Bytes that are no font fail with the given label in the message, since data from memory has
    // no path to report. An empty buffer is refused as well.
    const std::vector<std::uint8_t> garbage(200, 0x5A);
    EXPECT_EQ(Font::loadFromMemory(garbage, "garbage.ttf", error), nullptr);
    EXPECT_NE(error.find("garbage.ttf"), std::string::npos) << error;
    EXPECT_EQ(Font::loadFromMemory({}, "empty.ttf", error), nullptr);

    // A missing first choice is not fatal: the next path in the list is tried and its font
    // returned.
    const std::vector<std::string> fallback = {"/missing/one.ttf", kRegular};
    EXPECT_NE(Font::loadFirst(fallback, error), nullptr);
}

// The cache must give back exactly what a bake gives: same atlas texels, same metrics, same glyph boxes.
void expectSameFont(const Font& got, const Font& want) {
    // Floats are compared exactly on purpose. Stored values should return bit for bit, so a
    // tolerance would hide a lossy round trip.
    EXPECT_EQ(got.atlasWidth(), want.atlasWidth());
    EXPECT_EQ(got.atlasHeight(), want.atlasHeight());
    // Comparing inside EXPECT_TRUE keeps a failure from printing the whole atlas.
    EXPECT_TRUE(got.atlas() == want.atlas()) << "atlas texels differ";
    EXPECT_EQ(got.lineHeight(), want.lineHeight());
    EXPECT_EQ(got.capHeight(), want.capHeight());
    EXPECT_EQ(got.distancePerEm(), want.distancePerEm());
    // The sample mixes a space, plain letters, accented letters and the extra symbols. The last
    // one, U+4E2D, is not baked, so it compares the fallback glyph of both fonts.
    for (std::uint32_t c : {0x20u, 0x41u, 0x67u, 0x3Fu, 0xE9u, 0xFFu, 0x2192u, 0x2605u, 0x4E2Du}) {
        const Font::Glyph& a = got.glyph(c);
        const Font::Glyph& b = want.glyph(c);
        EXPECT_EQ(a.codepoint, b.codepoint) << std::hex << c;
        EXPECT_EQ(a.visible, b.visible) << std::hex << c;
        EXPECT_EQ(a.advance, b.advance) << std::hex << c;
        // Compares eight consecutive floats starting at x0 in one go, so this depends on the quad
        // and UV fields staying next to each other in Glyph, with x0 first. Reordering them or
        // inserting a field means changing this line too.
        EXPECT_EQ(std::memcmp(&a.x0, &b.x0, sizeof(float) * 8), 0) << "quad or UVs of " << std::hex << c;
    }
    EXPECT_EQ(got.kerning('A', 'V'), want.kerning('A', 'V'));
    EXPECT_EQ(got.kerning('T', 'o'), want.kerning('T', 'o'));
}

// A file that cannot be opened reads as an empty string, so callers see a mismatch and not an
// error.
std::string readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
    // The temporary stream is closed at the end of the statement, so the bytes are written out
    // before the next load opens the file.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The one cached atlas in dir, if there is exactly one.
std::optional<std::filesystem::path> onlyCacheFile(const std::filesystem::path& dir) {
    std::optional<std::filesystem::path> found;
    std::error_code ec;
    // With an error code, a missing folder gives an empty range instead of an exception. The scan
    // does not enter subfolders, so a cache kept in one of them is not counted.
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        if (entry.path().extension() != ".atlas") continue;
        // A second match also returns nothing, so an empty result means either no cache file or
        // several.
        if (found) return std::nullopt;
        found = entry.path();
    }
    return found;
}

// Holds one reference font for the suite and a fresh cache folder for each test. The folder is not
// created here, so the first load into it also shows that a missing folder is made.
class FontCacheTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        baked = Font::load(kRegular, std::filesystem::path(), error);
        ASSERT_NE(baked, nullptr) << error;
    }
    static void TearDownTestSuite() { baked.reset(); }
    void SetUp() override {
        ASSERT_NE(baked, nullptr);
        // The test name keeps the tests of this suite apart. The seed can repeat between runs, so
        // leftovers under the same name are cleared before the test starts.
        dir = std::filesystem::temp_directory_path() /
              ("hr_font_cache_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::unique_ptr<Font> loadCached(const std::filesystem::path& cacheDir) {
        std::string error;
        std::unique_ptr<Font> font = Font::load(kRegular, cacheDir, error);
        // A fatal assertion cannot be used in a function that returns a value, so a failure is
        // only recorded here and callers must check for null themselves.
        EXPECT_NE(font, nullptr) << error;
        return font;
    }

    static std::unique_ptr<Font> baked;
    std::filesystem::path dir;
};

std::unique_ptr<Font> FontCacheTest::baked;

TEST_F(FontCacheTest, FirstLoadStoresTheBakeAndTheNextReadsItBack) {
    const auto first = loadCached(dir);
    ASSERT_NE(first, nullptr);
    expectSameFont(*first, *baked);
    const auto file = onlyCacheFile(dir);
    ASSERT_TRUE(file.has_value());
    // Keeps the bytes as first written, so that later checks can show that neither a second load
    // nor another font's bake altered them.
    const std::string stored = readBytes(*file);
    // Read back, not baked again: the file is left as it was and the font is the same.
    const auto second = loadCached(dir);
    ASSERT_NE(second, nullptr);
    expectSameFont(*second, *baked);
    EXPECT_EQ(readBytes(*file), stored);
    // Another font keeps a file of its own beside it.
    std::string error;
    ASSERT_NE(Font::load("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", dir, error), nullptr)
        << error;
    // No single file is found now because there are two. The first is still readable below, which
    // rules out the case of none.
    EXPECT_FALSE(onlyCacheFile(dir).has_value());
    EXPECT_EQ(readBytes(*file), stored);
}

// A cache file that does not hold this very bake is never trusted: the font is baked again, comes out
// the same, and the file is replaced by a good one.
struct DamageCase {
    const char* name;
    // Receives the valid cache bytes of this font and of another one, and returns what to write in
    // place of the first. Lambdas without captures convert to this plain function pointer.
    std::string (*damage)(const std::string& good, const std::string& other);
};

// Payload fields are at fixed places after the 48-byte header: fallback glyph index at 24, first glyph's
// codepoint at 28. A forged file also gets a matching checksum, so only the content checks can refuse it.
std::string forged(std::string bytes, std::size_t payloadOffset, std::uint32_t value) {
    // The order matters: the value is changed first, because the checksum covers everything after
    // the header and is then stored in header bytes 40 to 47. Payload offset 24 is byte 72 of the
    // file. The input must be long enough to hold the header and the changed field.
    std::memcpy(bytes.data() + 48 + payloadOffset, &value, sizeof value);
    const XXH64_hash_t hash = XXH3_64bits(bytes.data() + 48, bytes.size() - 48);
    std::memcpy(bytes.data() + 40, &hash, sizeof hash);
    return bytes;
}

// The cases run from files that are plainly not a cache to ones with only one fault. The changed
// texel leaves the old checksum in place, while the forged entries carry a matching one. The
// forged fallback index is the largest 32-bit value, and the forged first codepoint is the highest
// in Unicode, so no valid glyph could follow it in ascending order.
const DamageCase kDamage[] = {
    {"empty", [](const std::string&, const std::string&) { return std::string(); }},
    {"not a cache", [](const std::string&, const std::string&) { return std::string(4096, 'x'); }},
    {"header only", [](const std::string& good, const std::string&) { return good.substr(0, 48); }},
    {"cut in half",
     [](const std::string& good, const std::string&) { return good.substr(0, good.size() / 2); }},
    {"one texel changed",
     [](const std::string& good, const std::string&) {
         std::string bytes = good;
         bytes[bytes.size() - 1000] ^= 0x10;
         return bytes;
     }},
    {"another version",
     [](const std::string& good, const std::string&) {
         std::string bytes = good;
         // Alters a header byte outside the payload that the checksum in forged covers.
         bytes[8] ^= 0x7F;
         return bytes;
     }},
    {"another font's bake", [](const std::string&, const std::string& other) { return other; }},
    {"forged fallback",
     [](const std::string& good, const std::string&) { return forged(good, 24, 0xFFFFFFFFu); }},
    {"forged glyph order",
     [](const std::string& good, const std::string&) { return forged(good, 28, 0x10FFFFu); }},
    {"extra bytes", [](const std::string& good, const std::string&) { return good + std::string(16, '\0'); }},
};

TEST_F(FontCacheTest, ADamagedOrStaleCacheIsBakedAgainAndReplaced) {
    ASSERT_NE(loadCached(dir), nullptr);
    const auto file = onlyCacheFile(dir);
    ASSERT_TRUE(file.has_value());
    const std::string good = readBytes(*file);
    std::string error;
    // The other font is cached in a subfolder, so its file does not land beside the one being
    // damaged.
    const std::filesystem::path otherDir = dir / "other";
    ASSERT_NE(Font::load("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", otherDir, error), nullptr);
    const auto otherFile = onlyCacheFile(otherDir);
    ASSERT_TRUE(otherFile.has_value());
    const std::string other = readBytes(*otherFile);

    for (const DamageCase& c : kDamage) {
        SCOPED_TRACE(c.name);
        // Each case overwrites the same path, so the load that follows has to find the damage and
        // repair it.
        writeBytes(*file, c.damage(good, other));
        const auto font = loadCached(dir);
        ASSERT_NE(font, nullptr);
        expectSameFont(*font, *baked);
        // Equality with the first file also requires baking to be repeatable: the same font must
        // give the same bytes each time.
        EXPECT_TRUE(readBytes(*file) == good) << "the cache was not replaced by a good bake";
    }
}

TEST_F(FontCacheTest, AFolderThatCannotHoldTheCacheStillGivesTheFont) {
    std::filesystem::create_directories(dir);
    // A regular file stands where a parent folder is needed, so the cache folder cannot be
    // created. The load must still return a font.
    writeBytes(dir / "plain-file", "in the way");
    const auto font = loadCached(dir / "plain-file" / "fonts");
    ASSERT_NE(font, nullptr);
    expectSameFont(*font, *baked);
    // A caller loading several faces gets the reason to report once.
    std::string error;
    std::string problem;
    ASSERT_NE(Font::load(kRegular, dir / "plain-file" / "fonts", error, &problem), nullptr) << error;
    EXPECT_NE(problem.find("plain-file"), std::string::npos) << problem;
    // Cleared first, so that any text found after the next load must come from that load.
    problem.clear();
    ASSERT_NE(Font::load(kRegular, dir / "fonts", error, &problem), nullptr) << error;
    EXPECT_EQ(problem, "") << "a folder that takes the cache is no problem";
}

// Sets or unsets an environment variable for the length of a scope and then restores what was
// there, including the state of not being set. Copying is disabled because two objects would each
// restore the variable. The environment belongs to the whole process, so other threads would see
// the change as well.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name(name) {
        // The old value is copied into a string before the change, because the pointer from getenv
        // may not survive a later setenv.
        if (const char* old = std::getenv(name)) previous = old;
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (previous)
            ::setenv(name, previous->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // Only the pointer is kept and the destructor uses it again, so the name must outlive the
    // object. The callers here pass string literals.
    const char* name;
    std::optional<std::string> previous;
};

TEST(FontCacheDirTest, FollowsTheUsualCacheVariables) {
    struct Case {
        const char* xdg;
        const char* home;
        const char* expected;
    };
    // A null pointer means unset and an empty string means set but empty; both count as absent. An
    // absolute XDG_CACHE_HOME wins, otherwise .cache under HOME is used, and with neither the
    // result is an empty path.
    const Case cases[] = {
        {"/tmp/xdg", "/home/ann", "/tmp/xdg/hourglass-road/fonts"},
        {nullptr, "/home/ann", "/home/ann/.cache/hourglass-road/fonts"},
        {"relative/cache", "/home/ann", "/home/ann/.cache/hourglass-road/fonts"}, // not absolute: ignored
        {"", "/home/ann", "/home/ann/.cache/hourglass-road/fonts"},
        {nullptr, nullptr, ""},
        {nullptr, "", ""},
    };
    for (const Case& c : cases) {
        // Both guards live for one pass of the loop, so each case starts from the original
        // environment.
        const ScopedEnv xdg("XDG_CACHE_HOME", c.xdg);
        const ScopedEnv home("HOME", c.home);
        EXPECT_EQ(Font::defaultCacheDir().string(), c.expected)
            << "XDG_CACHE_HOME=" << (c.xdg ? c.xdg : "(unset)") << " HOME=" << (c.home ? c.home : "(unset)");
    }
}

} // namespace
} // namespace hr

/*
 * Turns a TrueType font into one distance-field atlas plus the metrics needed to lay text out. The
 * load calls all end in loadFromMemory, which bakes the glyphs, packs them, and fills the ASCII
 * index, the fallback and the kerning table. Lookups afterwards only read those tables, and they
 * rely on the glyphs staying sorted by codepoint. Metrics are kept in em units, so measure scales
 * once at the end by the pixel size.
 */
#include "platform/render/Font.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include <stb_truetype.h>

namespace hr {
namespace {

constexpr float kBakeEm = 48.0f; // atlas em size in pixels
constexpr int kPadding = 6;      // distance field reach around each glyph, atlas pixels
// The outline sits at 128 and the value falls to 0 over kPadding pixels, so 128 / 6 gives about
// 21.3 levels per atlas pixel.
constexpr unsigned char kOnEdge = 128;
constexpr int kAtlasWidth = 1024;
constexpr std::uint32_t kReplacement = 0xFFFD;

// Symbols the game's UI likes to use, baked when the font has them.
constexpr std::uint32_t kExtraCodepoints[] = {
    0x2013, 0x2014, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2026, 0x20AC, 0x2190, 0x2191, 0x2192,
    0x2193, 0x2605, 0x2606, 0x2665, 0x2713, 0x2714, 0x2717, 0x231B, 0x23F3, 0x25B6, 0x25C0, 0x26A1,
};

// The order matters: glyphs are baked in this order and Font::glyph searches them by bisection, so
// the list is sorted after the extras are appended. Codes 127 to 159 are control characters and
// are left out.
std::vector<std::uint32_t> wantedCodepoints() {
    std::vector<std::uint32_t> list;
    for (std::uint32_t c = 32; c <= 126; ++c)
        list.push_back(c);
    for (std::uint32_t c = 160; c <= 255; ++c)
        list.push_back(c);
    list.insert(list.end(), std::begin(kExtraCodepoints), std::end(kExtraCodepoints));
    std::sort(list.begin(), list.end());
    return list;
}

// Owns one bitmap from stb_truetype. Moving clears the source pointer, so growing the vector of
// bitmaps frees each one once.
struct BakedBitmap {
    unsigned char* pixels = nullptr;
    int width = 0, height = 0, xoff = 0, yoff = 0;
    BakedBitmap() = default;
    BakedBitmap(const BakedBitmap&) = delete;
    BakedBitmap& operator=(const BakedBitmap&) = delete;
    BakedBitmap(BakedBitmap&& other) noexcept
        : pixels(other.pixels), width(other.width), height(other.height), xoff(other.xoff), yoff(other.yoff) {
        other.pixels = nullptr;
    }
    ~BakedBitmap() {
        if (pixels != nullptr) stbtt_FreeSDF(pixels, nullptr);
    }
};

} // namespace

// The caller must pass an index inside text. Bad lead bytes, truncated sequences and wrong
// continuation bytes advance by one byte only, so decoding picks up again at the next byte and a
// loop over the text still ends.
std::uint32_t Font::nextCodepoint(std::string_view text, std::size_t& index) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(index);
    int length = 0;
    std::uint32_t value = 0;
    if (lead < 0x80) {
        ++index;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0Fu;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07u;
    } else {
        ++index;
        return kReplacement;
    }
    if (index + static_cast<std::size_t>(length) > text.size()) {
        ++index;
        return kReplacement;
    }
    for (int i = 1; i < length; ++i) {
        const unsigned char next = byte(index + static_cast<std::size_t>(i));
        if ((next & 0xC0) != 0x80) {
            ++index;
            return kReplacement;
        }
        // Each continuation byte adds six bits: C3 A9 starts at 3 and gives (3 << 6) | 0x29 =
        // 0xE9.
        value = (value << 6) | (next & 0x3Fu);
    }
    static constexpr std::uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    index += static_cast<std::size_t>(length);
    // Sequences of the right shape can still be invalid: overlong forms (C0 80 decodes to 0, below
    // the two-byte minimum of 0x80), surrogates, and values past the Unicode range. These are
    // skipped whole, as index has already moved.
    if (value < kMinimum[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return kReplacement;
    return value;
}

std::unique_ptr<Font> Font::load(const std::string& path, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot open font " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                          std::istreambuf_iterator<char>());
    return loadFromMemory(bytes, path, error);
}

std::unique_ptr<Font> Font::loadFirst(std::span<const std::string> paths, std::string& error) {
    std::string tried;
    for (const std::string& path : paths) {
        std::string reason;
        if (auto font = load(path, reason)) return font;
        tried += (tried.empty() ? "" : "; ") + reason;
    }
    error = paths.empty() ? "no font paths given" : "no usable font (" + tried + ")";
    return nullptr;
}

// The font data is needed only during this call: everything the Font keeps is copied or computed
// here.
std::unique_ptr<Font> Font::loadFromMemory(std::span<const std::uint8_t> ttf, const std::string& name,
                                           std::string& error) {
    stbtt_fontinfo info{};
    const int offset = ttf.empty() ? -1 : stbtt_GetFontOffsetForIndex(ttf.data(), 0);
    if (offset < 0 || ttf.size() < 12 || stbtt_InitFont(&info, ttf.data(), offset) == 0) {
        error = "font " + name + " is not a TrueType font";
        return nullptr;
    }
    std::unique_ptr<Font> font(new Font());
    // Scale from font units to ems: with 2048 units per em, an advance of 1024 becomes 0.5.
    const float emScale = stbtt_ScaleForMappingEmToPixels(&info, 1.0f);
    const float bakeScale = emScale * kBakeEm;
    const float valuePerPixel = static_cast<float>(kOnEdge) / kPadding;
    // 21.33 levels per pixel times 48 pixels per em, over 255, is about 4.02, so the six padding
    // pixels (0.125 em) span the whole fall from the outline to 0.
    font->valuePerEm = valuePerPixel * kBakeEm / 255.0f;

    int ascent = 0, descent = 0, lineGap = 0;
    stbtt_GetFontVMetrics(&info, &ascent, &descent, &lineGap);
    // Descent is negative below the baseline, so subtracting it adds to the height.
    font->lineAdvance = static_cast<float>(ascent - descent + lineGap) * emScale;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    if (stbtt_GetCodepointBox(&info, 'H', &x0, &y0, &x1, &y1) != 0)
        font->capitalHeight = static_cast<float>(y1) * emScale;

    // Bake every glyph first, then shelf-pack them into one atlas row by row.
    std::vector<BakedBitmap> bitmaps;
    for (std::uint32_t codepoint : wantedCodepoints()) {
        const int index = stbtt_FindGlyphIndex(&info, static_cast<int>(codepoint));
        // Index 0 is the font's missing-glyph shape. Space is kept even then, which gives the list
        // a first entry to fall back on.
        if (index == 0 && codepoint != ' ') continue;
        int advance = 0, bearing = 0;
        stbtt_GetGlyphHMetrics(&info, index, &advance, &bearing);
        Glyph glyph;
        glyph.codepoint = codepoint;
        glyph.advance = static_cast<float>(advance) * emScale;
        BakedBitmap bitmap;
        bitmap.pixels = stbtt_GetGlyphSDF(&info, bakeScale, index, kPadding, kOnEdge, valuePerPixel,
                                          &bitmap.width, &bitmap.height, &bitmap.xoff, &bitmap.yoff);
        // An empty shape such as a space gives no pixels; its empty bitmap is still pushed so that
        // glyphs and bitmaps share indices.
        glyph.visible = bitmap.pixels != nullptr && bitmap.width > 0 && bitmap.height > 0;
        font->glyphs.push_back(glyph);
        bitmaps.push_back(std::move(bitmap));
    }
    if (font->glyphs.empty()) {
        error = "font " + name + " has none of the needed glyphs";
        return nullptr;
    }
    struct Placement {
        int x = 0, y = 0;
    };
    std::vector<Placement> places(bitmaps.size());
    int penX = 1, penY = 1, shelfHeight = 0;
    for (std::size_t i = 0; i < bitmaps.size(); ++i) {
        if (!font->glyphs[i].visible) continue;
        // Starts a new shelf when the bitmap and its one-texel gap would cross the right edge; the
        // tallest bitmap of the old shelf sets how far down to go.
        if (penX + bitmaps[i].width + 1 > kAtlasWidth) {
            penX = 1;
            penY += shelfHeight + 1;
            shelfHeight = 0;
        }
        places[i] = {penX, penY};
        penX += bitmaps[i].width + 1;
        shelfHeight = std::max(shelfHeight, bitmaps[i].height);
    }
    font->atlasW = kAtlasWidth;
    // Rounds the used height up to a multiple of 4: 53 rows become (53 + 3) / 4 * 4 = 56.
    font->atlasH = (penY + shelfHeight + 1 + 3) / 4 * 4;
    font->atlasPixels.assign(static_cast<std::size_t>(font->atlasW) * font->atlasH, 0);
    for (std::size_t i = 0; i < bitmaps.size(); ++i) {
        Glyph& glyph = font->glyphs[i];
        if (!glyph.visible) continue;
        const BakedBitmap& bitmap = bitmaps[i];
        for (int row = 0; row < bitmap.height; ++row)
            std::memcpy(
                &font->atlasPixels[static_cast<std::size_t>(places[i].y + row) * font->atlasW + places[i].x],
                bitmap.pixels + static_cast<std::size_t>(row) * bitmap.width,
                static_cast<std::size_t>(bitmap.width));
        // The quad includes the padding, so it reaches about 0.125 em beyond the outline and
        // neighbouring quads may overlap; the advance does not include it.
        glyph.x0 = static_cast<float>(bitmap.xoff) / kBakeEm;
        glyph.y0 = static_cast<float>(bitmap.yoff) / kBakeEm;
        glyph.x1 = static_cast<float>(bitmap.xoff + bitmap.width) / kBakeEm;
        glyph.y1 = static_cast<float>(bitmap.yoff + bitmap.height) / kBakeEm;
        glyph.u0 = static_cast<float>(places[i].x) / font->atlasW;
        glyph.v0 = static_cast<float>(places[i].y) / font->atlasH;
        glyph.u1 = static_cast<float>(places[i].x + bitmap.width) / font->atlasW;
        glyph.v1 = static_cast<float>(places[i].y + bitmap.height) / font->atlasH;
    }

    font->asciiIndex.fill(-1);
    for (std::size_t i = 0; i < font->glyphs.size(); ++i)
        if (font->glyphs[i].codepoint < 128)
            font->asciiIndex[font->glyphs[i].codepoint] = static_cast<std::int16_t>(i);
    const std::int16_t question = font->asciiIndex['?'];
    // Without '?' the fallback is entry 0, the space, since 32 is the lowest codepoint baked.
    font->fallback = question >= 0 ? static_cast<std::size_t>(question) : 0;

    font->kernTable.assign(kKernCount * kKernCount, 0.0f);
    if (info.kern != 0 || info.gpos != 0) {
        std::array<int, kKernCount> indices{};
        for (std::uint32_t c = 0; c < kKernCount; ++c)
            indices[c] = stbtt_FindGlyphIndex(&info, static_cast<int>(c + kKernFirst));
        // The row is the left character and the column the right: 'A' before 'V' is at 33 * 95 +
        // 54 = 3189.
        for (std::uint32_t a = 0; a < kKernCount; ++a)
            for (std::uint32_t b = 0; b < kKernCount; ++b)
                font->kernTable[a * kKernCount + b] =
                    static_cast<float>(stbtt_GetGlyphKernAdvance(&info, indices[a], indices[b])) * emScale;
    }
    return font;
}

const Font::Glyph& Font::glyph(std::uint32_t codepoint) const {
    if (codepoint < 128) {
        const std::int16_t index = asciiIndex[codepoint];
        return glyphs[index >= 0 ? static_cast<std::size_t>(index) : fallback];
    }
    const auto found = std::lower_bound(glyphs.begin(), glyphs.end(), codepoint,
                                        [](const Glyph& g, std::uint32_t c) { return g.codepoint < c; });
    return found != glyphs.end() && found->codepoint == codepoint ? *found : glyphs[fallback];
}

bool Font::hasGlyph(std::uint32_t codepoint) const {
    // Compares what came back: a fallback glyph carries its own codepoint, so it does not pass for
    // the one asked for.
    return glyph(codepoint).codepoint == codepoint;
}

float Font::kerning(std::uint32_t left, std::uint32_t right) const {
    if (left < kKernFirst || right < kKernFirst || left >= kKernFirst + kKernCount ||
        right >= kKernFirst + kKernCount)
        return 0.0f;
    return kernTable[(left - kKernFirst) * kKernCount + (right - kKernFirst)];
}

float Font::measure(std::string_view text, float pixelSize) const {
    float widest = 0.0f;
    float width = 0.0f;
    std::uint32_t previous = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::uint32_t codepoint = nextCodepoint(text, i);
        if (codepoint == '\n') {
            widest = std::max(widest, width);
            width = 0.0f;
            previous = 0;
            continue;
        }
        // At the start of a line previous is 0, outside the kerning range, so the first glyph gets
        // no adjustment.
        width += glyph(codepoint).advance + kerning(previous, codepoint);
        previous = codepoint;
    }
    return std::max(widest, width) * pixelSize;
}

} // namespace hr

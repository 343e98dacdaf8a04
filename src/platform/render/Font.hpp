#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hr {

/// A TrueType font baked once into a signed-distance atlas (crisp at any size, cheap outlines): printable
/// ASCII, Latin-1 and a few symbols (arrows, stars, hearts, check marks) when the font has them. Pure data:
/// no GL needed, so layout code can measure text anywhere. Sizes are em sizes in pixels (as in CSS).
///
/// Baking takes a quarter of a second, so a bake is kept in a cache folder, keyed by a hash of the font's
/// bytes and the bake settings; a cached atlas that does not match its key and checksum exactly is baked
/// again and replaced.
class Font {
public:
    /// Where a glyph is: quad relative to the pen on the baseline (em units, y down) and atlas UVs.
    struct Glyph {
        std::uint32_t codepoint = 0;
        float advance = 0.0f;                             ///< em units
        float x0 = 0.0f, y0 = 0.0f, x1 = 0.0f, y1 = 0.0f; ///< quad, em units, y grows downwards
        float u0 = 0.0f, v0 = 0.0f, u1 = 0.0f, v1 = 0.0f; ///< atlas coordinates 0..1
        bool visible = false;                             ///< false for spaces: advance only
    };

    /// Loads a .ttf file, its atlas from defaultCacheDir() when a bake of it is there, else baked (and
    /// stored there); nullptr and error on failure.
    static std::unique_ptr<Font> load(const std::string& path, std::string& error);
    /// Same with the cache in cacheDir; an empty cacheDir bakes every time and stores nothing. A cache that
    /// cannot be stored is no error (the font is baked all the same): why goes to cacheProblem when given
    /// (so that a caller loading several fonts can say it once), else to the log.
    static std::unique_ptr<Font> load(const std::string& path, const std::filesystem::path& cacheDir,
                                      std::string& error, std::string* cacheProblem = nullptr);
    /// Loads the first of paths that works (cached in defaultCacheDir()); the error names every path tried.
    static std::unique_ptr<Font> loadFirst(std::span<const std::string> paths, std::string& error);
    /// Same with the cache in cacheDir (empty: no cache); cacheProblem as for load().
    static std::unique_ptr<Font> loadFirst(std::span<const std::string> paths,
                                           const std::filesystem::path& cacheDir, std::string& error,
                                           std::string* cacheProblem = nullptr);
    /// Where baked atlases are kept: $XDG_CACHE_HOME/hourglass-road/fonts, else
    /// ~/.cache/hourglass-road/fonts; empty (no cache) when neither variable is set.
    static std::filesystem::path defaultCacheDir();
    /// Bakes a font held in memory; name is used in errors only.
    static std::unique_ptr<Font> loadFromMemory(std::span<const std::uint8_t> ttf, const std::string& name,
                                                std::string& error);

    /// Width in pixels of the widest '\n'-separated line of UTF-8 text at the given em size.
    float measure(std::string_view text, float pixelSize) const;
    /// Baseline-to-baseline distance, em units.
    float lineHeight() const { return lineAdvance; }
    /// Height of capital letters above the baseline, em units (for centring text on its caps).
    float capHeight() const { return capitalHeight; }
    /// The glyph of a codepoint, or of '?' when the font lacks it.
    const Glyph& glyph(std::uint32_t codepoint) const;
    /// True if codepoint was baked (not replaced by '?').
    bool hasGlyph(std::uint32_t codepoint) const;
    /// Extra advance between two codepoints, em units (printable ASCII pairs only, else 0).
    float kerning(std::uint32_t left, std::uint32_t right) const;

    /// Single-channel distance atlas: 0.5 on the outline, higher inside.
    const std::vector<std::uint8_t>& atlas() const { return atlasPixels; }
    /// Gives the atlas's texels back once a texture holds them; the metrics stay, atlas() is empty after.
    void releaseAtlas() { std::vector<std::uint8_t>().swap(atlasPixels); }
    /// Atlas width in texels.
    int atlasWidth() const { return atlasW; }
    /// Atlas height in texels.
    int atlasHeight() const { return atlasH; }
    /// Change of the atlas value (0..1) per em of distance from the outline.
    float distancePerEm() const { return valuePerEm; }

    /// Decodes the UTF-8 codepoint at index and moves index past it; malformed bytes give U+FFFD.
    static std::uint32_t nextCodepoint(std::string_view text, std::size_t& index);

private:
    struct CacheKey {
        std::uint64_t low = 0;
        std::uint64_t high = 0;
    };

    Font() = default;
    static CacheKey cacheKey(std::span<const std::uint8_t> ttf);
    static std::filesystem::path cacheFile(const std::filesystem::path& cacheDir, const std::string& path,
                                           CacheKey key);
    // nullptr when the file is missing (why stays empty) or does not hold a bake of key (why says how).
    static std::unique_ptr<Font> readCache(const std::filesystem::path& file, CacheKey key, std::string& why);
    bool writeCache(const std::filesystem::path& file, CacheKey key, std::string& error) const;
    void indexGlyphs();

    static constexpr std::uint32_t kKernFirst = 32;
    static constexpr std::uint32_t kKernCount = 95; // printable ASCII

    std::vector<Glyph> glyphs;                  // sorted by codepoint
    std::array<std::int16_t, 128> asciiIndex{}; // index into glyphs, -1 = missing
    std::vector<float> kernTable;               // kKernCount * kKernCount, em units
    std::size_t fallback = 0;
    float lineAdvance = 1.2f;
    float capitalHeight = 0.7f;
    float valuePerEm = 0.0f;
    std::vector<std::uint8_t> atlasPixels;
    int atlasW = 0;
    int atlasH = 0;
};

} // namespace hr

/*
 * Turns a TrueType font into a signed distance field atlas with advances, quads and kerning, and
 * answers text queries from it. Loading reads the font's bytes, hashes them together with the bake
 * settings into a key, and takes the result from a cache file when one matches; otherwise it bakes
 * and then tries to write that file. A bake and a cache read fill the same fields, and both end
 * with indexGlyphs, which the lookups rely on. Metrics are kept in ems, so one bake serves every
 * text size, and the glyph list stays sorted by codepoint because lookup is a binary search.
 */
#include "platform/render/Font.hpp"

#include "platform/core/Log.hpp"
#include "platform/core/OutputFile.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <type_traits>

#include <stb_truetype.h>
#include <xxhash.h>

namespace hr {
namespace {

// The bake settings. All but kReplacement feed cacheKey, so changing one makes existing cache
// files miss.
constexpr float kBakeEm = 48.0f; // atlas em size in pixels
constexpr int kPadding = 6;      // distance field reach around each glyph, atlas pixels
// The field's value on a glyph's outline; greater is inside, less is outside. With kPadding 6 it
// falls by 128 / 6, about 21.3, per atlas pixel and so reaches 0 at the edge of the padding.
constexpr unsigned char kOnEdge = 128;
constexpr int kAtlasWidth = 1024;
// What nextCodepoint returns for malformed UTF-8. It is not among the baked codepoints, so it is
// drawn as the fallback glyph.
constexpr std::uint32_t kReplacement = 0xFFFD;

// Bump when the bake or the cache layout changes, so older caches stop matching.
constexpr std::uint32_t kCacheVersion = 1;
constexpr char kCacheMagic[8] = {'H', 'R', 'F', 'O', 'N', 'T', 'A', 'T'};
constexpr std::uint32_t kByteOrderMark = 0x01020304u; // a cache from a machine of the other byte order fails
// Upper bounds that keep a wrong or broken file from causing a huge allocation. The largest atlas
// readCache accepts is 1024 x 16384 bytes, 16 MiB, well within the cache limit.
constexpr std::size_t kMaxCacheBytes = 64u << 20;
constexpr std::uint64_t kMaxFontFileBytes = 256u << 20;
constexpr int kMaxAtlasHeight = 16384;

// Symbols the game's UI likes to use, baked when the font has them.
constexpr std::uint32_t kExtraCodepoints[] = {
    0x2013, 0x2014, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2026, 0x20AC, 0x2190, 0x2191, 0x2192,
    0x2193, 0x2605, 0x2606, 0x2665, 0x2713, 0x2714, 0x2717, 0x231B, 0x23F3, 0x25B6, 0x25C0, 0x26A1,
};

// The codepoints a bake looks for, ascending and without duplicates: 95 ASCII, 96 Latin-1 and 24
// extras, 215 in all. The extras are not listed in order, hence the sort; glyph() and readCache
// both depend on that order. An extra must not repeat a codepoint of the two ranges, or readCache
// would reject every cache written.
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

// Owns one distance field bitmap allocated by stb_truetype, until it has been copied into the
// atlas. Move-only, so each bitmap is freed once, including when the bake returns early.
struct BakedBitmap {
    unsigned char* pixels = nullptr;
    int width = 0, height = 0, xoff = 0, yoff = 0;
    BakedBitmap() = default;
    BakedBitmap(const BakedBitmap&) = delete;
    BakedBitmap& operator=(const BakedBitmap&) = delete;
    // Emptying the source matters: its destructor still runs and would free the same pixels again.
    BakedBitmap(BakedBitmap&& other) noexcept
        : pixels(other.pixels), width(other.width), height(other.height), xoff(other.xoff), yoff(other.yoff) {
        other.pixels = nullptr;
    }
    ~BakedBitmap() {
        if (pixels != nullptr) stbtt_FreeSDF(pixels, nullptr);
    }
};

// The cache file: a header, then the payload of plain little records. Every read is bounds-checked, since
// the file may be anything.
struct CacheHeader {
    char magic[8];
    std::uint32_t version;
    std::uint32_t byteOrder;
    std::uint64_t keyLow;
    std::uint64_t keyHigh;
    std::uint64_t payloadBytes;
    std::uint64_t payloadHash;
};
// 8 + 4 + 4 + 4 * 8 = 48 bytes, so the struct has no padding and can be written and read as raw
// bytes.
static_assert(std::is_trivially_copyable_v<CacheHeader> && sizeof(CacheHeader) == 48);

// Appends values as their bytes in memory, in this machine's byte order. That is why the header
// carries kByteOrderMark.
class ByteWriter {
public:
    template <typename T> void put(const T& value) {
        static_assert(std::is_trivially_copyable_v<T>);
        bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    void putBytes(const void* data, std::size_t count) {
        bytes.append(static_cast<const char*>(data), count);
    }
    std::string bytes;
};

// Reads values back in the order ByteWriter put them. A read that does not fit returns false and
// changes neither the output nor the position. It only views the bytes, so the buffer must outlive
// it.
class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> bytes) : rest(bytes) {}
    template <typename T> bool get(T& value) {
        static_assert(std::is_trivially_copyable_v<T>);
        if (rest.size() < sizeof value) return false;
        // Copied rather than cast, since a value in the stream may sit at an unaligned address:
        // each glyph record ends in a single byte.
        std::memcpy(&value, rest.data(), sizeof value);
        rest = rest.subspan(sizeof value);
        return true;
    }
    bool getBytes(void* out, std::size_t count) {
        if (rest.size() < count) return false;
        std::memcpy(out, rest.data(), count);
        rest = rest.subspan(count);
        return true;
    }
    bool atEnd() const { return rest.empty(); }

private:
    std::span<const std::uint8_t> rest;
};

bool finiteAll(std::initializer_list<float> values) {
    return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

// NaN fails both comparisons, so texture coordinates need no separate finiteness check.
bool inUnit(float value) {
    return value >= 0.0f && value <= 1.0f;
}

// Fixed width, filled from the last digit: 0x1F gives fourteen zeros and then "1f".
std::string hex64(std::uint64_t value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(16, '0');
    for (int i = 15; i >= 0; --i, value >>= 4)
        text[static_cast<std::size_t>(i)] = kDigits[value & 0xFu];
    return text;
}

// Opens at the end so that tellg gives the size, then rewinds. An empty file succeeds with no
// bytes, and the callers reject it. Serves both fonts and cache files; the tighter cache limit is
// checked in readCache.
bool readWholeFile(const std::filesystem::path& path, std::vector<std::uint8_t>& out, std::string& error) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) {
        error = std::strerror(errno);
        return false;
    }
    const std::streamoff size = file.tellg();
    if (size < 0 || static_cast<std::uint64_t>(size) > kMaxFontFileBytes) {
        error = size < 0 ? "cannot tell its size" : "larger than any font this game would use";
        return false;
    }
    out.resize(static_cast<std::size_t>(size));
    file.seekg(0);
    if (!file.read(reinterpret_cast<char*>(out.data()), size)) {
        error = "read error";
        return false;
    }
    return true;
}

} // namespace

// Decodes one UTF-8 sequence and moves index past it. The index must be below text.size(). Each
// path advances by at least one byte, so a loop over any text ends. For example E2 82 AC: the lead
// gives 2, then 2 * 64 + 2 = 0x82, then 0x82 * 64 + 0x2C = 0x20AC.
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
        // A continuation byte without a lead, or a byte from F8 up, which starts no sequence.
        ++index;
        return kReplacement;
    }
    // The sequence would run past the end. Only the lead is consumed, so a text ending in E2 82
    // gives two replacements, one for each byte.
    if (index + static_cast<std::size_t>(length) > text.size()) {
        ++index;
        return kReplacement;
    }
    for (int i = 1; i < length; ++i) {
        const unsigned char next = byte(index + static_cast<std::size_t>(i));
        if ((next & 0xC0) != 0x80) {
            // Only the lead is skipped, so the byte that broke the sequence is decoded on its own:
            // C3 41 gives a replacement and then 'A'.
            ++index;
            return kReplacement;
        }
        value = (value << 6) | (next & 0x3Fu);
    }
    // Smallest value that needs a sequence of each length, indexed by length. Anything lower is an
    // overlong form: C0 80 decodes to 0, below 0x80, and is refused. Here the bytes were well
    // formed, so the whole sequence is consumed before the value is judged.
    static constexpr std::uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    index += static_cast<std::size_t>(length);
    if (value < kMinimum[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return kReplacement;
    return value;
}

// A variable that is unset, empty or relative is passed over. With neither usable the result is an
// empty path, which makes load bake without a cache.
std::filesystem::path Font::defaultCacheDir() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache != nullptr && cache[0] == '/') return std::filesystem::path(cache) / "hourglass-road" / "fonts";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return std::filesystem::path(home) / ".cache" / "hourglass-road" / "fonts";
    return {};
}

std::unique_ptr<Font> Font::load(const std::string& path, std::string& error) {
    return load(path, defaultCacheDir(), error);
}

// The font file is read even on a cache hit, because the key is a hash of its contents. Returns
// null, with error set, only when the font cannot be read or baked. Failing to write the cache
// still returns the font; that problem goes to cacheProblem if given, else to the log.
std::unique_ptr<Font> Font::load(const std::string& path, const std::filesystem::path& cacheDir,
                                 std::string& error, std::string* cacheProblem) {
    std::vector<std::uint8_t> bytes;
    std::string reason;
    if (!readWholeFile(path, bytes, reason)) {
        error = "cannot open font " + path + ": " + reason;
        return nullptr;
    }
    if (cacheDir.empty()) return loadFromMemory(bytes, path, error);

    const CacheKey key = cacheKey(bytes);
    const std::filesystem::path file = cacheFile(cacheDir, path, key);
    std::string why;
    if (std::unique_ptr<Font> cached = readCache(file, key, why)) return cached;
    // An empty reason means there was simply no cache file yet, which is not worth a log line.
    if (!why.empty()) logInfo("font cache " + file.string() + " " + why + "; baking the font again");
    std::unique_ptr<Font> font = loadFromMemory(bytes, path, error);
    if (font && !font->writeCache(file, key, reason)) {
        const std::string problem = "font cache: " + reason + " (fonts are baked again at every start)";
        if (cacheProblem != nullptr)
            *cacheProblem = problem;
        else
            logInfo(problem);
    }
    return font;
}

std::unique_ptr<Font> Font::loadFirst(std::span<const std::string> paths, std::string& error) {
    return loadFirst(paths, defaultCacheDir(), error);
}

// Tries the paths in order and returns the first font that loads. The reasons for the failed ones
// are gathered and reported only when none did.
std::unique_ptr<Font> Font::loadFirst(std::span<const std::string> paths,
                                      const std::filesystem::path& cacheDir, std::string& error,
                                      std::string* cacheProblem) {
    std::string tried;
    for (const std::string& path : paths) {
        std::string reason;
        if (auto font = load(path, cacheDir, reason, cacheProblem)) return font;
        tried += (tried.empty() ? "" : "; ") + reason;
    }
    error = paths.empty() ? "no font paths given" : "no usable font (" + tried + ")";
    return nullptr;
}

// The bake settings and the wanted codepoints seed the hash of the font's bytes: a change to either makes
// every older cache a miss.
Font::CacheKey Font::cacheKey(std::span<const std::uint8_t> ttf) {
    ByteWriter settings;
    settings.put(kCacheVersion);
    settings.put(kBakeEm);
    settings.put(kPadding);
    settings.put(kOnEdge);
    settings.put(kAtlasWidth);
    for (std::uint32_t codepoint : wantedCodepoints())
        settings.put(codepoint);
    const XXH64_hash_t seed = XXH3_64bits(settings.bytes.data(), settings.bytes.size());
    const XXH128_hash_t hash = XXH3_128bits_withSeed(ttf.data(), ttf.size(), seed);
    return {hash.low64, hash.high64};
}

std::filesystem::path Font::cacheFile(const std::filesystem::path& cacheDir, const std::string& path,
                                      CacheKey key) {
    // The key is in the name too, so two fonts of one name (or two versions of one font) each keep theirs.
    std::string stem = std::filesystem::path(path).stem().string();
    // The lambda takes unsigned char because isalnum is undefined for negative values, which bytes
    // above 127 would be as signed char. "My Font.ttf" becomes "My_Font".
    std::replace_if(
        stem.begin(), stem.end(),
        [](unsigned char c) { return std::isalnum(c) == 0 && c != '-' && c != '_'; }, '_');
    // Cutting the stem at 64 keeps the name to at most 64 + 1 + 16 + 6 = 87 characters. Only the
    // low half of the key is in it; readCache compares both halves from the header.
    return cacheDir / (stem.substr(0, 64) + "-" + hex64(key.low) + ".atlas");
}

// Returns null with `why` empty when the file's size cannot be had, as when it does not exist, and
// null with a reason when a file is there but unusable. Either way load bakes again. The checks go
// from cheap to costly: size, header, key, checksum, then each field.
std::unique_ptr<Font> Font::readCache(const std::filesystem::path& file, CacheKey key, std::string& why) {
    std::error_code ec;
    const auto fileSize = std::filesystem::file_size(file, ec);
    if (ec) return nullptr; // not baked yet
    if (fileSize > kMaxCacheBytes) {
        why = "is too large";
        return nullptr;
    }
    std::vector<std::uint8_t> bytes;
    if (!readWholeFile(file, bytes, why)) {
        why = "cannot be read (" + why + ")";
        return nullptr;
    }
    ByteReader reader(bytes);
    CacheHeader header{};
    if (!reader.get(header) || std::memcmp(header.magic, kCacheMagic, sizeof kCacheMagic) != 0) {
        why = "is not a font cache";
        return nullptr;
    }
    if (header.version != kCacheVersion || header.byteOrder != kByteOrderMark) {
        why = "is of another version";
        return nullptr;
    }
    if (header.keyLow != key.low || header.keyHigh != key.high) {
        why = "was baked from other font bytes or settings";
        return nullptr;
    }
    // In range, since reading the header proved that the file holds at least that many bytes.
    const std::span<const std::uint8_t> payload = std::span<const std::uint8_t>(bytes).subspan(sizeof header);
    if (header.payloadBytes != payload.size() ||
        XXH3_64bits(payload.data(), payload.size()) != header.payloadHash) {
        why = "is damaged";
        return nullptr;
    }

    // The checksum matched, so this is what a bake wrote; the checks below keep a forged file from
    // indexing out of range all the same.
    why = "holds an impossible atlas";
    ByteReader in(payload);
    std::unique_ptr<Font> font(new Font());
    std::uint32_t glyphCount = 0;
    std::uint32_t fallback = 0;
    if (!in.get(font->lineAdvance) || !in.get(font->capitalHeight) || !in.get(font->valuePerEm) ||
        !in.get(font->atlasW) || !in.get(font->atlasH) || !in.get(glyphCount) || !in.get(fallback))
        return nullptr;
    // The count is bounded before the glyph list is sized by it. At least one glyph and a fallback
    // below the count are what let glyph() return a valid reference for any codepoint.
    if (!finiteAll({font->lineAdvance, font->capitalHeight, font->valuePerEm}) ||
        font->atlasW != kAtlasWidth || font->atlasH <= 0 || font->atlasH > kMaxAtlasHeight ||
        glyphCount == 0 || glyphCount > wantedCodepoints().size() || fallback >= glyphCount)
        return nullptr;
    font->glyphs.resize(glyphCount);
    for (Glyph& glyph : font->glyphs) {
        // Read as a byte, because loading a value other than 0 or 1 into a bool would be
        // undefined.
        std::uint8_t visible = 0;
        // This order must match the one in writeCache exactly.
        if (!in.get(glyph.codepoint) || !in.get(glyph.advance) || !in.get(glyph.x0) || !in.get(glyph.y0) ||
            !in.get(glyph.x1) || !in.get(glyph.y1) || !in.get(glyph.u0) || !in.get(glyph.v0) ||
            !in.get(glyph.u1) || !in.get(glyph.v1) || !in.get(visible) || visible > 1)
            return nullptr;
        glyph.visible = visible == 1;
        if (!finiteAll({glyph.advance, glyph.x0, glyph.y0, glyph.x1, glyph.y1}) || !inUnit(glyph.u0) ||
            !inUnit(glyph.v0) || !inUnit(glyph.u1) || !inUnit(glyph.v1))
            return nullptr;
    }
    // Strictly ascending, as the binary search in glyph() needs; equal neighbours are refused too.
    for (std::size_t i = 1; i < font->glyphs.size(); ++i)
        if (font->glyphs[i - 1].codepoint >= font->glyphs[i].codepoint) return nullptr;
    font->fallback = fallback;
    // Sizes come from constants and the checked atlas dimensions, so they are bounded before
    // anything is allocated.
    font->kernTable.resize(kKernCount * kKernCount);
    font->atlasPixels.resize(static_cast<std::size_t>(font->atlasW) * static_cast<std::size_t>(font->atlasH));
    // The payload must be used up exactly; bytes left over mean that its layout is not this one.
    if (!in.getBytes(font->kernTable.data(), font->kernTable.size() * sizeof(float)) ||
        !in.getBytes(font->atlasPixels.data(), font->atlasPixels.size()) || !in.atEnd())
        return nullptr;
    if (!std::all_of(font->kernTable.begin(), font->kernTable.end(),
                     [](float v) { return std::isfinite(v); }))
        return nullptr;
    // The ASCII table is not stored in the file and is rebuilt from the glyphs.
    font->indexGlyphs();
    why.clear();
    return font;
}

// Stores the font in the layout readCache expects. Any change to the fields or their order must be
// made in both and needs a new kCacheVersion. Members are written one by one, so no struct padding
// ends up in the file or the checksum.
bool Font::writeCache(const std::filesystem::path& file, CacheKey key, std::string& error) const {
    ByteWriter payload;
    payload.put(lineAdvance);
    payload.put(capitalHeight);
    payload.put(valuePerEm);
    payload.put(atlasW);
    payload.put(atlasH);
    payload.put(static_cast<std::uint32_t>(glyphs.size()));
    payload.put(static_cast<std::uint32_t>(fallback));
    for (const Glyph& glyph : glyphs) {
        payload.put(glyph.codepoint);
        payload.put(glyph.advance);
        payload.put(glyph.x0);
        payload.put(glyph.y0);
        payload.put(glyph.x1);
        payload.put(glyph.y1);
        payload.put(glyph.u0);
        payload.put(glyph.v0);
        payload.put(glyph.u1);
        payload.put(glyph.v1);
        payload.put(static_cast<std::uint8_t>(glyph.visible ? 1 : 0));
    }
    payload.putBytes(kernTable.data(), kernTable.size() * sizeof(float));
    payload.putBytes(atlasPixels.data(), atlasPixels.size());

    // Filled in last, since it holds the size and hash of the finished payload.
    CacheHeader header{};
    std::memcpy(header.magic, kCacheMagic, sizeof kCacheMagic);
    header.version = kCacheVersion;
    header.byteOrder = kByteOrderMark;
    header.keyLow = key.low;
    header.keyHigh = key.high;
    header.payloadBytes = payload.bytes.size();
    header.payloadHash = XXH3_64bits(payload.bytes.data(), payload.bytes.size());

    std::error_code ec;
    // A directory that already exists is not an error here.
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) {
        error = "cannot create " + file.parent_path().string() + ": " + ec.message();
        return false;
    }
    // Written whole or not at all: a start that races this one reads either no file or a complete one.
    OutputFile out(file);
    out.write(std::string_view(reinterpret_cast<const char*>(&header), sizeof header));
    out.write(payload.bytes);
    // The writes above are not checked one by one; a failure is taken from commit.
    if (!out.commit()) {
        error = out.error();
        return false;
    }
    return true;
}

// Bakes a font in four steps: metrics, one distance field per wanted glyph, packing into the
// atlas, then kerning. The library's font info points into ttf, which must stay alive during the
// call; the finished font keeps copies and does not need it.
std::unique_ptr<Font> Font::loadFromMemory(std::span<const std::uint8_t> ttf, const std::string& name,
                                           std::string& error) {
    stbtt_fontinfo info{};
    // Index 0 picks the first face when the file is a collection. Empty input is turned away
    // before the library reads from it.
    const int offset = ttf.empty() ? -1 : stbtt_GetFontOffsetForIndex(ttf.data(), 0);
    if (offset < 0 || ttf.size() < 12 || stbtt_InitFont(&info, ttf.data(), offset) == 0) {
        error = "font " + name + " is not a TrueType font";
        return nullptr;
    }
    std::unique_ptr<Font> font(new Font());
    // Font units to ems: with 2048 units per em, an advance of 1024 becomes 0.5.
    const float emScale = stbtt_ScaleForMappingEmToPixels(&info, 1.0f);
    const float bakeScale = emScale * kBakeEm;
    const float valuePerPixel = static_cast<float>(kOnEdge) / kPadding;
    // How much a field sample, read as 0..1, changes per em of distance: 21.33 * 48 / 255, about
    // 4.02. It relates the field's slope to any drawn size.
    font->valuePerEm = valuePerPixel * kBakeEm / 255.0f;

    int ascent = 0, descent = 0, lineGap = 0;
    stbtt_GetFontVMetrics(&info, &ascent, &descent, &lineGap);
    // The library gives descent as a negative number below the baseline, so subtracting it adds
    // its depth.
    font->lineAdvance = static_cast<float>(ascent - descent + lineGap) * emScale;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    if (stbtt_GetCodepointBox(&info, 'H', &x0, &y0, &x1, &y1) != 0)
        font->capitalHeight = static_cast<float>(y1) * emScale;

    // Bake every glyph first, then shelf-pack them into one atlas row by row.
    std::vector<BakedBitmap> bitmaps;
    // Going through the sorted list leaves font->glyphs sorted too. Each pass appends to both
    // glyphs and bitmaps, so one index serves both.
    for (std::uint32_t codepoint : wantedCodepoints()) {
        const int index = stbtt_FindGlyphIndex(&info, static_cast<int>(codepoint));
        // Index 0 means the font lacks the character, so it is left out and the fallback stands in
        // for it. The space is kept regardless, so it always has an entry of its own.
        if (index == 0 && codepoint != ' ') continue;
        int advance = 0, bearing = 0;
        stbtt_GetGlyphHMetrics(&info, index, &advance, &bearing);
        Glyph glyph;
        glyph.codepoint = codepoint;
        glyph.advance = static_cast<float>(advance) * emScale;
        BakedBitmap bitmap;
        bitmap.pixels = stbtt_GetGlyphSDF(&info, bakeScale, index, kPadding, kOnEdge, valuePerPixel,
                                          &bitmap.width, &bitmap.height, &bitmap.xoff, &bitmap.yoff);
        // A glyph without an outline, such as a space, yields no bitmap. It keeps its advance but
        // takes no room in the atlas.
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
    // The pen starts at 1 and one empty pixel is left after each glyph and shelf, so filtered
    // sampling does not pick up a neighbour. A glyph 30 wide at x 1 puts the next one at x 32.
    int penX = 1, penY = 1, shelfHeight = 0;
    for (std::size_t i = 0; i < bitmaps.size(); ++i) {
        if (!font->glyphs[i].visible) continue;
        // The glyph would cross the right edge, so a new shelf opens below the tallest glyph of
        // the current one.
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
    // Rounds the height up to a multiple of 4: a pen at 101 with a shelf of 52 needs 154 rows and
    // gets 156.
    font->atlasH = (penY + shelfHeight + 1 + 3) / 4 * 4;
    // Zero is the field's farthest outside value, so gaps between glyphs draw as nothing.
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
        // The quad in ems from the pen position on the baseline, y down. The bitmap includes the
        // padding, so the quad does too: xoff -3 and width 36 give x0 = -0.0625 and x1 = 0.6875.
        glyph.x0 = static_cast<float>(bitmap.xoff) / kBakeEm;
        glyph.y0 = static_cast<float>(bitmap.yoff) / kBakeEm;
        glyph.x1 = static_cast<float>(bitmap.xoff + bitmap.width) / kBakeEm;
        glyph.y1 = static_cast<float>(bitmap.yoff + bitmap.height) / kBakeEm;
        glyph.u0 = static_cast<float>(places[i].x) / font->atlasW;
        glyph.v0 = static_cast<float>(places[i].y) / font->atlasH;
        glyph.u1 = static_cast<float>(places[i].x + bitmap.width) / font->atlasW;
        glyph.v1 = static_cast<float>(places[i].y + bitmap.height) / font->atlasH;
    }

    font->indexGlyphs();
    // Needs the table indexGlyphs has just filled. Without a '?' the first baked glyph stands in,
    // so the fallback is valid either way.
    const std::int16_t question = font->asciiIndex['?'];
    font->fallback = question >= 0 ? static_cast<std::size_t>(question) : 0;

    // Stays all zero when the font has neither a kern nor a GPOS table, so kerning() needs no
    // special case.
    font->kernTable.assign(kKernCount * kKernCount, 0.0f);
    if (info.kern != 0 || info.gpos != 0) {
        std::array<int, kKernCount> indices{};
        // Glyph indices are looked up once per character here rather than once per pair in the
        // square loop below.
        for (std::uint32_t c = 0; c < kKernCount; ++c)
            indices[c] = stbtt_FindGlyphIndex(&info, static_cast<int>(c + kKernFirst));
        for (std::uint32_t a = 0; a < kKernCount; ++a)
            for (std::uint32_t b = 0; b < kKernCount; ++b)
                font->kernTable[a * kKernCount + b] =
                    static_cast<float>(stbtt_GetGlyphKernAdvance(&info, indices[a], indices[b])) * emScale;
    }
    return font;
}

// Direct lookup for ASCII, with -1 for characters the font lacks. Must run again whenever glyphs
// changes, since it stores positions in that list.
void Font::indexGlyphs() {
    asciiIndex.fill(-1);
    for (std::size_t i = 0; i < glyphs.size(); ++i)
        if (glyphs[i].codepoint < 128) asciiIndex[glyphs[i].codepoint] = static_cast<std::int16_t>(i);
}

// Returns the fallback for a codepoint that was not baked, so callers never have to handle a miss.
// The reference points into the font and is valid only as long as it is.
const Font::Glyph& Font::glyph(std::uint32_t codepoint) const {
    if (codepoint < 128) {
        const std::int16_t index = asciiIndex[codepoint];
        return glyphs[index >= 0 ? static_cast<std::size_t>(index) : fallback];
    }
    const auto found = std::lower_bound(glyphs.begin(), glyphs.end(), codepoint,
                                        [](const Glyph& g, std::uint32_t c) { return g.codepoint < c; });
    return found != glyphs.end() && found->codepoint == codepoint ? *found : glyphs[fallback];
}

// A missing codepoint yields the fallback, whose own codepoint differs, so comparing the two tells
// them apart.
bool Font::hasGlyph(std::uint32_t codepoint) const {
    return glyph(codepoint).codepoint == codepoint;
}

// Extra space between two characters in ems; 0 for a pair outside the table. The lower bounds are
// tested first because the subtraction below is unsigned and would wrap. Rows are the left
// character, columns the right.
float Font::kerning(std::uint32_t left, std::uint32_t right) const {
    if (left < kKernFirst || right < kKernFirst || left >= kKernFirst + kKernCount ||
        right >= kKernFirst + kKernCount)
        return 0.0f;
    return kernTable[(left - kKernFirst) * kKernCount + (right - kKernFirst)];
}

// Width in pixels of the widest line. Ems are summed and scaled once at the end: lines of 1.1 and
// 0.6 em at 20 pixels measure 22. Empty text measures 0.
float Font::measure(std::string_view text, float pixelSize) const {
    float widest = 0.0f;
    float width = 0.0f;
    std::uint32_t previous = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::uint32_t codepoint = nextCodepoint(text, i);
        if (codepoint == '\n') {
            widest = std::max(widest, width);
            width = 0.0f;
            // Kerning must not reach across a line break, so the next line starts with no
            // character before it.
            previous = 0;
            continue;
        }
        width += glyph(codepoint).advance + kerning(previous, codepoint);
        previous = codepoint;
    }
    // The last line has no newline to record it, so it is compared here.
    return std::max(widest, width) * pixelSize;
}

} // namespace hr

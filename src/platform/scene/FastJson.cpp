#include "platform/scene/FastJson.hpp"

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace hr {

namespace {

using json = nlohmann::json;
namespace dom = simdjson::dom;

// Texts up to this size keep their buffers for the next read (a level is well under it); a larger one's are
// given back, as simdjson holds about fifteen bytes per byte of text.
constexpr std::size_t kKeptBytes = 1u << 20;

constexpr std::array<bool, 256> charTable(std::string_view chars) {
    std::array<bool, 256> table{};
    for (char c : chars)
        table[static_cast<unsigned char>(c)] = true;
    return table;
}
// What a string or a number starts with (and the padding's 0, which ends a walk at the latest).
constexpr std::array<bool, 256> kTokenStart = charTable(std::string_view("\"-0123456789\0", 13));
constexpr std::array<bool, 256> kNumberChar = charTable("-+.eE0123456789");

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Whether the text has a run of at least `kRun` zeros: each such run covers a multiple of kRun.
bool hasLongZeroRun(std::string_view text) {
    constexpr std::size_t kRun = 64;
    for (std::size_t at = kRun - 1; at < text.size(); at += kRun) {
        if (text[at] != '0') continue;
        std::size_t first = at, last = at;
        while (first > 0 && text[first - 1] == '0')
            --first;
        while (last + 1 < text.size() && text[last + 1] == '0')
            ++last;
        if (last - first + 1 >= kRun) return true;
    }
    return false;
}

// simdjson's document holds 0 both for "0" and for "-0" (to nlohmann a signed integer), and 0.0 both for
// "0.0" and for a nonzero number too small for a double (1e-400, given up on here). The first is a minus
// sign before a lone zero; the second needs a negative exponent of three digits, or else at least 224 zeros
// after its point. A text with none of these has its numbers exactly as simdjson read them; strings may
// match too, which only costs the walk of `Literals`.
bool numbersNeedTheirText(std::string_view text) {
    for (std::size_t at = text.find('-'); at != std::string_view::npos; at = text.find('-', at + 1)) {
        const std::string_view after = text.substr(at + 1);
        if (!after.empty() && after[0] == '0' &&
            (after.size() == 1 || !kNumberChar[static_cast<unsigned char>(after[1])]))
            return true;
        const bool exponent = at > 0 && (text[at - 1] == 'e' || text[at - 1] == 'E');
        if (exponent && after.size() >= 3 && isDigit(after[0]) && isDigit(after[1]) && isDigit(after[2]))
            return true;
    }
    return hasLongZeroRun(text);
}

// Walks the text of a document simdjson has accepted, string by string and number by number in document
// order, so that a number can be seen as it is written. Reads up to 8 bytes past the end: the text is
// followed by simdjson's zeroed padding.
class Literals {
public:
    Literals(const char* text, std::size_t size) : at(text), end(text + size) {}

    // Past the next string, whose unescaped value is `length` bytes long.
    void skipString(std::size_t length) {
        toToken();
        const char* open = at;
        // Unescaped, a string is exactly as long as written; any escape is longer written than read, and
        // then the quote this far on, if any, is an escaped one inside the string.
        const char* close = open + 1 + length;
        if (close < end && *close == '"' && !escaped(open, close)) {
            at = close + 1;
            return;
        }
        close = open;
        do {
            close = static_cast<const char*>(
                std::memchr(close + 1, '"', static_cast<std::size_t>(end - close - 1)));
        } while (escaped(open, close));
        at = close + 1;
    }

    // The next number, as written.
    std::string_view number() {
        toToken();
        const char* start = at;
        while (kNumberChar[static_cast<unsigned char>(*at)])
            ++at;
        return {start, static_cast<std::size_t>(at - start)};
    }

private:
    // Between strings and numbers there are only white space, brackets, commas, colons and the letters of
    // true, false and null. Indentation goes eight spaces at a time.
    void toToken() {
        static constexpr std::uint64_t kEightSpaces = 0x2020202020202020u;
        for (;;) {
            const unsigned char c = static_cast<unsigned char>(*at);
            if (kTokenStart[c]) return;
            if (c == ' ') {
                std::uint64_t eight;
                std::memcpy(&eight, at, sizeof eight);
                if (eight == kEightSpaces) {
                    at += sizeof eight;
                    continue;
                }
            }
            ++at;
        }
    }

    // Whether the quote at `quote` follows an odd number of backslashes since the string's `open` quote.
    static bool escaped(const char* open, const char* quote) {
        const char* p = quote;
        while (p - 1 > open && p[-1] == '\\')
            --p;
        return ((quote - p) & 1) != 0;
    }

    const char* at;
    const char* end;
};

// Builds the nlohmann document from simdjson's in one walk, beside the text's own walk when its numbers
// need their text (`literals` is then set).
class Builder {
public:
    Builder(Literals* literals, int maxDepth) : literals(literals), depthLeft(maxDepth) {}

    bool value(dom::element e, json& out) {
        switch (e.type()) {
        case dom::element_type::OBJECT:
        case dom::element_type::ARRAY: {
            // Counted here, so that every way out of a container gives its level back.
            if (depthLeft == 0) return false;
            --depthLeft;
            const bool ok = e.type() == dom::element_type::OBJECT ? object(e, out) : array(e, out);
            ++depthLeft;
            return ok;
        }
        case dom::element_type::STRING: {
            const std::string_view s = e.get_string().value_unsafe();
            if (literals) literals->skipString(s.size());
            out = s;
            return true;
        }
        case dom::element_type::INT64:
            return integer(e.get_int64().value_unsafe(), out);
        case dom::element_type::UINT64:
            return false; // beyond a signed 64-bit integer: more than 18 digits
        case dom::element_type::DOUBLE:
            return floating(e.get_double().value_unsafe(), out);
        case dom::element_type::BOOL:
            out = e.get_bool().value_unsafe();
            return true;
        case dom::element_type::NULL_VALUE:
            out = nullptr;
            return true;
        }
        return false;
    }

private:
    bool object(dom::element e, json& out) {
        out = json::object();
        auto& members = *out.get_ptr<json::object_t*>();
        const dom::object fields = e.get_object().value_unsafe();
        for (const dom::key_value_pair field : fields) {
            if (literals) literals->skipString(field.key.size());
            // Keys often come in order: tried at the end first, the key is built in its place once.
            const std::size_t before = members.size();
            const auto slot = members.emplace_hint(members.end(), std::piecewise_construct,
                                                   std::forward_as_tuple(field.key), std::forward_as_tuple());
            if (members.size() == before) return false; // a key given twice: the general parser names it
            if (!value(field.value, slot->second)) return false;
        }
        return true;
    }

    bool array(dom::element e, json& out) {
        out = json::array();
        auto& items = *out.get_ptr<json::array_t*>();
        const dom::array elements = e.get_array().value_unsafe();
        items.reserve(elements.size());
        for (const dom::element item : elements) {
            items.emplace_back();
            if (!value(item, items.back())) return false;
        }
        return true;
    }

    bool integer(std::int64_t v, json& out) {
        // 18 digits always fit; longer ones may become unsigned or floating point, as the general parser
        // decides.
        static constexpr std::int64_t kNineteenDigits = 1'000'000'000'000'000'000;
        if (v >= kNineteenDigits || v <= -kNineteenDigits) return false;
        // The general parser makes a number written with a minus sign signed ("-0" too), the rest unsigned.
        const bool minus = literals ? literals->number().front() == '-' : v < 0;
        if (minus)
            out = v;
        else
            out = static_cast<std::uint64_t>(v);
        return true;
    }

    bool floating(double v, json& out) {
        if (literals) {
            const std::string_view written = literals->number();
            const std::string_view digits = written.substr(0, written.find_first_of("eE"));
            if (v == 0.0 && digits.find_first_of("123456789") != std::string_view::npos)
                return false; // too small for a double
        }
        out = v;
        return true;
    }

    Literals* literals;
    int depthLeft;
};

bool startsWithByteOrderMark(std::string_view text) {
    return text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0;
}

} // namespace

// simdjson's parser and the padded copy of the text it reads, kept from one text to the next (made at the
// first).
struct FastJson::Parser {
    dom::parser dom;
    std::vector<char> padded;
};

FastJson::FastJson() = default;
FastJson::~FastJson() = default;
FastJson::FastJson(FastJson&&) noexcept = default;
FastJson& FastJson::operator=(FastJson&&) noexcept = default;

bool FastJson::read(std::string_view text, nlohmann::json& out, int maxDepth) {
    // A byte-order mark is left to the general parser (which skips it), whatever this simdjson does with it.
    if (startsWithByteOrderMark(text)) return false;
    if (!parser) parser = std::make_unique<Parser>();
    std::vector<char>& padded = parser->padded;
    if (padded.size() < text.size() + simdjson::SIMDJSON_PADDING)
        padded.resize(text.size() + simdjson::SIMDJSON_PADDING);
    if (!text.empty()) std::memcpy(padded.data(), text.data(), text.size());
    std::memset(padded.data() + text.size(), 0, simdjson::SIMDJSON_PADDING);
    dom::element root;
    bool ok = parser->dom.parse(padded.data(), text.size(), false).get(root) == simdjson::SUCCESS;
    if (ok) {
        Literals literals(padded.data(), text.size());
        Builder builder(numbersNeedTheirText(text) ? &literals : nullptr, maxDepth);
        ok = builder.value(root, out);
    }
    if (text.size() > kKeptBytes) parser.reset();
    return ok;
}

} // namespace hr

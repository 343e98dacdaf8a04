/*
 * Parses JSON text by recursive descent in one forward pass and writes the values straight into an
 * nlohmann document. A cursor moves over the text; value() looks at one byte and hands over to the
 * reader for that kind, and containers call value() again for their contents. A false from a
 * reader goes straight up to the caller, with no message and no repair, so the half-built document
 * must then be thrown away.
 */
#include "platform/scene/QuickJson.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdint>
#include <string>
#include <system_error>

namespace hr {

namespace {

using json = nlohmann::json;

// A cursor for one parse. `at` moves forward and stays within the text, and each method checks
// against `end` before it reads a byte. After a false the cursor stays where it stopped, so a
// Reader is not used again.
class Reader {
public:
    Reader(std::string_view text, int maxDepth)
        : at(text.data()), end(text.data() + text.size()), depthLeft(maxDepth) {}

    // Empty or blank text fails in value(). The last test refuses anything left after the first
    // value, such as the 2 in "1 2".
    bool document(json& out) {
        skipSpace();
        if (!value(out)) return false;
        skipSpace();
        return at == end;
    }

private:
    void skipSpace() {
        while (at < end && (*at == ' ' || *at == '\n' || *at == '\r' || *at == '\t'))
            ++at;
    }

    bool literal(std::string_view word) {
        // The length is compared first, so a text ending in "tru" is not read past its end. What
        // follows the word is left to the caller: in "[truex]" the x is refused by next().
        if (static_cast<std::size_t>(end - at) < word.size() || std::string_view(at, word.size()) != word)
            return false;
        at += word.size();
        return true;
    }

    // Expects spaces to be skipped already. The first byte settles the kind of value, and anything
    // unknown goes to number(), which refuses what does not start like a number.
    bool value(json& out) {
        if (at == end) return false;
        switch (*at) {
        case '{':
        case '[': {
            // Counted here, so that every way out of a container gives its level back.
            if (depthLeft == 0) return false;
            // With maxDepth 2, "[[1]]" takes the counter to 0 and back to 2, while a third open
            // bracket is refused above. This also bounds the recursion.
            --depthLeft;
            const bool ok = *at == '{' ? object(out) : array(out);
            ++depthLeft;
            return ok;
        }
        case '"': {
            std::string s;
            if (!string(s)) return false;
            out = std::move(s);
            return true;
        }
        case 't':
            out = true;
            return literal("true");
        case 'f':
            out = false;
            return literal("false");
        case 'n':
            out = nullptr;
            return literal("null");
        default:
            return number(out);
        }
    }

    bool take(char c) {
        if (at == end || *at != c) return false;
        ++at;
        return true;
    }

    // After a member or an element: `close` ends the container, a comma announces the next one.
    bool next(char close, bool& closed) {
        skipSpace();
        closed = take(close);
        if (closed) return true;
        if (!take(',')) return false;
        // A comma promises another item. In "[1,]" value() then meets the bracket and fails; in an
        // object the test for an opening quote does the same.
        skipSpace();
        return true;
    }

    bool object(json& out) {
        ++at; // '{'
        out = json::object();
        auto& members = *out.get_ptr<json::object_t*>();
        skipSpace();
        if (take('}')) return true;
        for (bool closed = false; !closed;) {
            if (at == end || *at != '"') return false;
            std::string key;
            if (!string(key)) return false;
            skipSpace();
            if (!take(':')) return false;
            skipSpace();
            // The member is created as null and filled in place. The map's nodes do not move, so
            // the slot stays valid while nested values are read.
            const auto [slot, added] = members.try_emplace(std::move(key));
            if (!added) return false; // a key given twice: the general parser names it
            if (!value(slot->second) || !next('}', closed)) return false;
        }
        return true;
    }

    bool array(json& out) {
        ++at; // '['
        out = json::array();
        auto& items = *out.get_ptr<json::array_t*>();
        skipSpace();
        if (take(']')) return true;
        for (bool closed = false; !closed;) {
            // Filled in place too: `items` does not grow again until value() has returned, so the
            // reference from back() holds.
            items.emplace_back();
            if (!value(items.back()) || !next(']', closed)) return false;
        }
        return true;
    }

    static bool continuation(unsigned char c, unsigned char low = 0x80, unsigned char high = 0xBF) {
        return c >= low && c <= high;
    }

    // The UTF-8 sequence starting at `at` (its lead byte at least 0x80), checked as nlohmann checks it.
    bool utf8(std::string& out) {
        const auto* u = reinterpret_cast<const unsigned char*>(at);
        const std::size_t left = static_cast<std::size_t>(end - at);
        const unsigned char lead = u[0];
        std::size_t length = 0;
        bool ok = false;
        // Leads C0 and C1 could start just overlong forms, and F5 and above lie past U+10FFFF.
        // Those and stray continuation bytes match no branch, so `ok` stays false.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            ok = left >= 2 && continuation(u[1]);
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            // The second byte has a narrower range after some leads: E0 excludes overlong forms,
            // ED the surrogates, and below F0 overlong forms and F4 values past U+10FFFF.
            const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
            const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
            ok = left >= 3 && continuation(u[1], low, high) && continuation(u[2]);
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
            const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
            ok = left >= 4 && continuation(u[1], low, high) && continuation(u[2]) && continuation(u[3]);
        }
        if (!ok) return false;
        out.append(at, length);
        at += length;
        return true;
    }

    // Four hex digits after "\u" at `from`, or -1.
    long hex4(const char* from) const {
        // All six characters must be there, so this also answers -1 when `from` is already at the
        // end of the text.
        if (end - from < 6 || from[0] != '\\' || from[1] != 'u') return -1;
        long v = 0;
        for (int i = 2; i < 6; ++i) {
            const char c = from[i];
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= c - '0';
            else if (c >= 'a' && c <= 'f')
                v |= c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                v |= c - 'A' + 10;
            else
                return -1;
        }
        return v;
    }

    // "\uXXXX" at `at`, or a surrogate pair of two, appended as UTF-8; a lone surrogate is an error.
    bool unicodeEscape(std::string& out) {
        long code = hex4(at);
        if (code < 0) return false;
        at += 6;
        if (code >= 0xDC00 && code <= 0xDFFF) return false;
        if (code >= 0xD800 && code <= 0xDBFF) {
            const long low = hex4(at);
            if (low < 0xDC00 || low > 0xDFFF) return false;
            at += 6;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        const auto byte = [&out](long v) { out.push_back(static_cast<char>(static_cast<unsigned char>(v))); };
        if (code < 0x80) {
            byte(code);
        } else if (code < 0x800) {
            byte(0xC0 | (code >> 6));
            byte(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            byte(0xE0 | (code >> 12));
            byte(0x80 | ((code >> 6) & 0x3F));
            byte(0x80 | (code & 0x3F));
        } else {
            byte(0xF0 | (code >> 18));
            byte(0x80 | ((code >> 12) & 0x3F));
            byte(0x80 | ((code >> 6) & 0x3F));
            byte(0x80 | (code & 0x3F));
        }
        return true;
    }

    bool string(std::string& out) {
        ++at; // '"'
        for (;;) {
            // Plain runs are copied at once.
            const char* run = at;
            // The run ends at a quote, a backslash, a control character or a non-ASCII byte, each
            // of which is dealt with below.
            while (at < end && *at != '"' && *at != '\\' && static_cast<unsigned char>(*at) >= 0x20 &&
                   static_cast<unsigned char>(*at) < 0x80)
                ++at;
            out.append(run, static_cast<std::size_t>(at - run));
            if (at == end) return false;
            const unsigned char c = static_cast<unsigned char>(*at);
            if (c == '"') {
                ++at;
                return true;
            }
            if (c < 0x20) return false; // a raw control character is an error
            if (c >= 0x80) {
                if (!utf8(out)) return false;
                continue;
            }
            // A backslash.
            if (end - at < 2) return false;
            char escaped = 0;
            switch (at[1]) {
            case '"':
                escaped = '"';
                break;
            case '\\':
                escaped = '\\';
                break;
            case '/':
                escaped = '/';
                break;
            case 'b':
                escaped = '\b';
                break;
            case 'f':
                escaped = '\f';
                break;
            case 'n':
                escaped = '\n';
                break;
            case 'r':
                escaped = '\r';
                break;
            case 't':
                escaped = '\t';
                break;
            case 'u':
                if (!unicodeEscape(out)) return false;
                // unicodeEscape has moved `at` past the escape and appended the bytes, so the
                // shared step below must be skipped.
                continue;
            default:
                return false;
            }
            out.push_back(escaped);
            at += 2;
        }
    }

    static bool digit(char c) { return c >= '0' && c <= '9'; }

    bool number(json& out) {
        const char* start = at;
        const bool negative = at < end && *at == '-';
        if (negative) ++at;
        if (at == end || !digit(*at)) return false;
        // A leading zero stands alone: in "012" the number ends after the 0, and the caller then
        // fails on the 1.
        if (*at == '0') {
            ++at;
        } else {
            while (at < end && digit(*at))
                ++at;
        }
        const std::size_t integerDigits = static_cast<std::size_t>(at - start) - (negative ? 1 : 0);
        bool whole = true;
        if (at < end && *at == '.') {
            whole = false;
            ++at;
            if (at == end || !digit(*at)) return false;
            while (at < end && digit(*at))
                ++at;
        }
        if (at < end && (*at == 'e' || *at == 'E')) {
            whole = false;
            ++at;
            if (at < end && (*at == '+' || *at == '-')) ++at;
            if (at == end || !digit(*at)) return false;
            while (at < end && digit(*at))
                ++at;
        }
        if (whole) {
            // 18 digits always fit; longer ones may become unsigned or floating point, as the general parser
            // decides.
            if (integerDigits > 18) return false;
            // Eighteen nines are below the signed 64-bit maximum, so neither the sum nor the
            // negation can overflow.
            std::uint64_t magnitude = 0;
            for (const char* d = start + (negative ? 1 : 0); d < at; ++d)
                magnitude = magnitude * 10 + static_cast<std::uint64_t>(*d - '0');
            // Negative integers are stored signed and others unsigned, the same split nlohmann
            // makes; SceneLoader's integer checks depend on it.
            if (negative)
                out = -static_cast<std::int64_t>(magnitude);
            else
                out = magnitude;
            return true;
        }
        double v = 0.0;
        // from_chars ignores the locale, so the decimal point is a dot on every machine.
        const auto [stop, error] = std::from_chars(start, at, v);
        if (error != std::errc() || stop != at) return false; // beyond a double (1e400), or too small
        out = v;
        return true;
    }

    const char* at;
    const char* end;
    int depthLeft;
};

} // namespace

// The Reader points into `text`, which has to live just for this call, since strings are copied
// into the document.
bool QuickJson::parse(std::string_view text, nlohmann::json& out, int maxDepth) {
    Reader reader(text, maxDepth);
    return reader.document(out);
}

} // namespace hr

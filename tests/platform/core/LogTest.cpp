/*
 * Checks through one table how quotedText and escapedText put text on a single printable line:
 * single quotes serve until the text needs an escape or holds a single quote itself, then double
 * quotes do.
 */
#include "platform/core/Log.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(LogText, NamesFromFilesAreQuotedAndEscapedOnlyWhereNeeded) {
    struct Case {
        // A std::string, not a pointer, so the NUL case keeps all 10 bytes: 3 + 1 + 4 + 1 + 1.
        std::string text;
        const char* quoted;
        const char* escaped;
    };
    const Case cases[] = {
        {"Level0", "'Level0'", "Level0"},
        {"", "''", ""},
        {"Ünïcode ok", "'Ünïcode ok'", "Ünïcode ok"},
        {"two\nlines", "\"two\\nlines\"", "two\\nlines"},
        {"it's", "\"it's\"", "it's"},
        {"say \"hi\"", "\"say \\\"hi\\\"\"", "say \\\"hi\\\""},
        {"back\\slash", "\"back\\\\slash\"", "back\\\\slash"},
        {std::string("nul\0bell\a\x7f", 10), "\"nul\\u0000bell\\u0007\\u007f\"",
         "nul\\u0000bell\\u0007\\u007f"},
        {"tab\tcr\r", "\"tab\\tcr\\r\"", "tab\\tcr\\r"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hr::quotedText(c.text), c.quoted);
        EXPECT_EQ(hr::escapedText(c.text), c.escaped);
    }
}

} // namespace

#include "platform/scene/FastJson.hpp"

#include "tests/support/SameDocument.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace hr {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// What the fast reader must never do: accept a text the general parser refuses, or read it differently.
// Each test reads all its texts with one reader, which keeps its buffers from one text to the next.
void expectAgreement(FastJson& reader, const std::string& text, bool* fastAccepted = nullptr) {
    json fast;
    const bool accepted = reader.read(text, fast, 64);
    if (fastAccepted) *fastAccepted = accepted;
    if (!accepted) return;
    const json general = json::parse(text, nullptr, false);
    ASSERT_FALSE(general.is_discarded()) << "accepted a text the general parser refuses: " << text;
    EXPECT_TRUE(sameDocument(fast, general)) << "read differently: " << text << "\n"
                                             << fast.dump() << "\n"
                                             << general.dump();
}

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<fs::path> shippedAndFixtureFiles() {
    std::vector<fs::path> files;
    for (const fs::path& root : {fs::path(HR_SOURCE_DIR) / "assets", fs::path(HR_FIXTURES)})
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (entry.is_regular_file() && entry.path().extension() == ".json") files.push_back(entry.path());
    return files;
}

TEST(FastJson, ReadsEveryShippedAndFixtureFileAsTheGeneralParserDoes) {
    FastJson reader;
    int fast = 0, refused = 0;
    for (const fs::path& file : shippedAndFixtureFiles()) {
        SCOPED_TRACE(file.string());
        const std::string text = readFile(file);
        bool accepted = false;
        expectAgreement(reader, text, &accepted);
        if (accepted)
            ++fast;
        else if (json::parse(text, nullptr, false).is_discarded())
            ++refused; // broken on purpose (fixtures of bad files)
        else
            ADD_FAILURE() << "a well-formed file took the slow road";
    }
    EXPECT_GT(fast, 50) << "the shipped files are read quickly";
}

TEST(FastJson, EdgesOfTheGrammarAgreeOrAreLeftToTheGeneralParser) {
    struct Case {
        const char* text;
        bool fast; // read by the fast reader (else it must give up)
    };
    const Case cases[] = {
        {"{}", true},
        {" [ ] ", true},
        {R"({"k": {"n": [true, false, null, "s"]}, "e": {}})", true},
        {"[1, -2, 3.5, -0, 0, -0.0, 1e5, 1E+2, 2.5e-3, 0.1, 123456789012345678, -123456789012345678]", true},
        {R"("a\"b\\c\/d\b\f\n\r\t")", true},
        {"\"caf\xC3\xA9 \xE2\x86\x92 \xF0\x9F\x8E\x89\"", true},
        {"true", true},
        {"null", true},
        // Left to the general parser although it may accept them.
        {"1234567890123456789", false},
        {"18446744073709551615", false},
        {"-9223372036854775809", false},
        {"1e-400", false},
        {R"("\u00e9 \u00E9 \u0041 \u2192 \u0000")", true},
        {R"("\uD83C\uDF89")", true},
        {R"("\uD83C")", false},
        {R"("\uDF89")", false},
        {R"("\uD83Cx")", false},
        {R"("\uD83C\u0041")", false},
        {R"("\u12")", false},
        {R"("\u12G4")", false},
        {"\xEF\xBB\xBF{}", false},
        {R"({"a": 1, "a": 2})", false},
        // Refused by both.
        {"1e400", false},
        {"[1,]", false},
        {"[01]", false},
        {"01", false},
        {"1.", false},
        {".5", false},
        {"-", false},
        {"+1", false},
        {"1e", false},
        {"tru", false},
        {"nulls", false},
        {"[1 2]", false},
        {R"({"a" 1})", false},
        {R"({a: 1})", false},
        {R"({"a": 1,})", false},
        {"", false},
        {"   ", false},
        {"[1] x", false},
        {"\"abc", false},
        {R"("\x")", false},
        {"\"tab\there\"", false},
        {"\"\xC0\xAF\"", false},
        {"\"\xED\xA0\x80\"", false},
        {"\"\xF4\x90\x80\x80\"", false},
        {"\"\xE2\x86\"", false},
        {"\"\x80\"", false},
        {"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]"
         "]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]",
         true},
        {"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]"
         "]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]",
         false},
    };
    FastJson reader;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        bool accepted = false;
        expectAgreement(reader, c.text, &accepted);
        EXPECT_EQ(accepted, c.fast);
    }
}

// A "-0", an exponent of three digits after a minus sign or a long run of zeros makes the reader see each
// number as written, walking the text string by string: strings that escape their quotes and backslashes,
// or look like numbers, must not put the walk out of step.
TEST(FastJson, NumbersReadAsWrittenStayInStepWithTheStrings) {
    const std::string zeros(330, '0'); // 0.000...1 with these is below the smallest double
    struct Case {
        std::string text;
        bool fast;
    };
    const Case cases[] = {
        {"-0", true},
        {R"(["-0", -0, "0", 0])", true},
        {R"({"a\"-0": -0, "b\\": [0, -0], "\"": -0.0, "-0": {"x\\\"y": -0}})", true},
        {R"(["\\", -0, "\\\\\"", -0, "", -0, "\u0041\u00e9\uD83C\uDF89", -0])", true},
        {R"({"\n\"a": -0, "b": -0})", true}, // its unescaped length ends on its escaped quote
        {"[\"caf\xC3\xA9\", -0, \"\\t\\n\", 1e-100, -0]", true},
        {"{\n                \"deep\": [\n\t\t[-0]  ,  \"        \"  ,  -0  ]\n                }", true},
        {R"([true, -0, false, null, -0, "true", -0])", true},
        {R"([0.0, -0.0, 0e5, -0E-5, 1e-100, -1.5e-300])", true},
        {R"(["1e-400", -0, 1e-400])", false},
        {"[-0, 0." + zeros + "]", true},
        {"[-0, 0." + zeros + "1]", false},
        {"0." + zeros + "1", false},
        {"[\"" + zeros + "\", 0.0]", true},
        {R"([-0, 12345678901234567890])", false},
        {R"({"-0": -0, "-0": 0})", false},
    };
    FastJson reader;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        bool accepted = false;
        expectAgreement(reader, c.text, &accepted);
        EXPECT_EQ(accepted, c.fast);
    }
}

TEST(FastJson, RandomEditsOfALevelNeverReadDifferently) {
    const std::string level = readFile(fs::path(HR_SOURCE_DIR) / "assets" / "scenes" / "Level0.json");
    FastJson reader;
    std::mt19937 random(7);
    const std::string alphabet = "{}[]\":,.-+0123456789eE \n\\/tfnrua\x80\xC3\xA9";
    for (int i = 0; i < 1500; ++i) {
        std::string text = level;
        const int edits = 1 + static_cast<int>(random() % 3);
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = random() % text.size();
            const char c = alphabet[random() % alphabet.size()];
            switch (random() % 3) {
            case 0:
                text[at] = c;
                break;
            case 1:
                text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c);
                break;
            default:
                text.erase(at, 1);
                break;
            }
        }
        expectAgreement(reader, text);
        if (HasFailure()) return;
    }
}

} // namespace
} // namespace hr

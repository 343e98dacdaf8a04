/*
 * Checks a fast JSON reader against nlohmann's general parser, which serves as the reference. The
 * fast reader may give up on a text, but whatever it accepts must be valid and give the same
 * document. Every test passes its texts through expectAgreement(): real files, a table of grammar
 * edge cases, and random edits of a level. The first two also check whether the fast reader
 * accepted, so that it cannot pass by refusing everything.
 */
#include "platform/scene/QuickJson.hpp"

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

// What the quick reader must never do: accept a text the general parser refuses, or read it differently.
void expectAgreement(const std::string& text, bool* quickAccepted = nullptr) {
    json quick;
    const bool accepted = QuickJson::parse(text, quick, 64);
    // Stored before the early return, so a caller learns of a refusal too. The random test passes
    // no pointer because either answer suits it.
    if (quickAccepted) *quickAccepted = accepted;
    if (!accepted) return;
    // With false as the last argument the parser returns a discarded value for bad text instead of
    // throwing.
    const json general = json::parse(text, nullptr, false);
    // A failed ASSERT leaves only this function; the calling test carries on with its loop.
    ASSERT_FALSE(general.is_discarded()) << "accepted a text the general parser refuses: " << text;
    EXPECT_TRUE(sameDocument(quick, general)) << "read differently: " << text << "\n"
                                              << quick.dump() << "\n"
                                              << general.dump();
}

std::string readFile(const fs::path& file) {
    // Binary mode keeps line ends and bytes as they are on disk. A file that cannot be opened
    // gives an empty string.
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The order of the files is up to the file system, which does not matter to a test that only
// counts them. A missing root folder throws.
std::vector<fs::path> shippedAndFixtureFiles() {
    std::vector<fs::path> files;
    for (const fs::path& root : {fs::path(HR_SOURCE_DIR) / "assets", fs::path(HR_FIXTURES)})
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (entry.is_regular_file() && entry.path().extension() == ".json") files.push_back(entry.path());
    return files;
}

TEST(QuickJson, ReadsEveryShippedAndFixtureFileAsTheGeneralParserDoes) {
    int quick = 0, refused = 0;
    for (const fs::path& file : shippedAndFixtureFiles()) {
        SCOPED_TRACE(file.string());
        const std::string text = readFile(file);
        bool accepted = false;
        expectAgreement(text, &accepted);
        if (accepted)
            ++quick;
        else if (json::parse(text, nullptr, false).is_discarded())
            ++refused; // broken on purpose (fixtures of bad files)
        else
            ADD_FAILURE() << "a well-formed file took the slow road";
    }
    // Also fails when the search finds too few files; without it, a loop over nothing would pass.
    EXPECT_GT(quick, 50) << "the shipped files are read quickly";
}

TEST(QuickJson, EdgesOfTheGrammarAgreeOrAreLeftToTheGeneralParser) {
    struct Case {
        const char* text;
        bool quick; // read by the quick reader (else it must give up)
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        bool accepted = false;
        expectAgreement(c.text, &accepted);
        // Checked in both directions: accepting more than the table says fails just as accepting
        // less does.
        EXPECT_EQ(accepted, c.quick);
    }
}

TEST(QuickJson, RandomEditsOfALevelNeverReadDifferently) {
    const std::string level = readFile(fs::path(HR_SOURCE_DIR) / "assets" / "scenes" / "Level0.json");
    // The seed is fixed and the standard defines this generator's output, so each run makes the
    // same edits and a failure can be repeated. Adding or reordering calls to random() changes
    // every later text.
    std::mt19937 random(7);
    // Mostly characters that mean something in JSON, plus bytes above 0x7F that can form or break
    // UTF-8 sequences.
    const std::string alphabet = "{}[]\":,.-+0123456789eE \n\\/tfnrua\x80\xC3\xA9";
    for (int i = 0; i < 1500; ++i) {
        std::string text = level;
        const int edits = 1 + static_cast<int>(random() % 3);
        for (int e = 0; e < edits; ++e) {
            // The size is read anew for each edit, because an earlier one may have made the text
            // longer or shorter.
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
        expectAgreement(text);
        // Stops at the first failure, since its message already holds a whole level.
        if (HasFailure()) return;
    }
}

} // namespace
} // namespace hr

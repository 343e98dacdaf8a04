/*
 * Checks how Settings::load combines environment variables, settings.json and built-in defaults,
 * in that order of preference. The fixture gives a test its own empty directory and clears both
 * variables, so a test sets up just the sources it needs, calls load() and then looks at the
 * returned values and the collected warnings. Problems in the file must come back as one warning
 * rather than an exception, and the other sources must still count. The parameterised cases also
 * make sure that a key found in a bad file does not leak into the warning.
 */
#include "platform/prefs/Settings.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace hr {
namespace {

namespace fs = std::filesystem;

constexpr const char* kKeyVariable = "HOURGLASS_ANALYTICS_KEY";
constexpr const char* kLinkVariable = "HOURGLASS_STUDIO_LINK";
// Stands in for a real key in the bad-file cases. The test searches warnings for its first four
// characters, so a warning may show "K3Y" but not "K3YV".
constexpr const char* kSecretKey = "K3BI7SM6IIUKWEASY9OW";

// Holds a variable's value for the test and puts the original back afterwards.
class ScopedVariable {
public:
    explicit ScopedVariable(const char* name) : name(name) {
        // Copied into a string before unsetenv, because the pointer from getenv need not stay
        // valid once the environment changes.
        if (const char* value = std::getenv(name)) original = value;
        unsetenv(name);
    }
    // A copy would restore the variable a second time, perhaps in the middle of a test.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;
    ~ScopedVariable() {
        // The optional keeps "was not set" apart from "was set to an empty string", so both states
        // come back exactly.
        if (original) {
            setenv(name, original->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    void set(const char* value) const { setenv(name, value, 1); }

private:
    // Only the pointer is kept, so the name must outlive this object; the constants above do.
    const char* name;
    std::optional<std::string> original;
};

class SettingsTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp needs the six X characters at the end and overwrites them in place with the name
        // it picked, hence a writable string that is read back into dir afterwards.
        std::string pattern = (fs::temp_directory_path() / "hr-settings-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    void writeSettings(std::string_view text) const {
        // The stream closes when the method returns, which flushes the text before a later load()
        // reads it. Binary mode writes the bytes unchanged.
        std::ofstream out(dir / "settings.json", std::ios::binary);
        out << text;
    }
    Settings load() {
        // Without this, a second load() in one test would also count the warnings of the first.
        warnings.clear();
        return Settings::load(dir, warnings);
    }

    fs::path dir;
    std::vector<std::string> warnings;
    // As members, both variables are cleared before SetUp() runs and put back after TearDown(), so
    // values from the developer's shell cannot reach a test.
    ScopedVariable keyVariable{kKeyVariable};
    ScopedVariable linkVariable{kLinkVariable};
};

TEST_F(SettingsTest, AbsentFileGivesDefaultLinkNoKeyAndNoWarning) {
    Settings settings = load();
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(settings.analyticsKey, "");
    // The link is spelled out as well as compared with the constant, so changing the default by
    // accident fails here.
    EXPECT_EQ(settings.studioLink, "instagram://user?username=hourglassroad");
    EXPECT_EQ(settings.studioLink, Settings::kDefaultStudioLink);
}

TEST_F(SettingsTest, ValidFileGivesBothValues) {
    writeSettings(R"({"analyticsKey": "ABCDEFGHIJ0123456789", "studioLink": "https://example.com/studio"})");
    Settings settings = load();
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(settings.analyticsKey, "ABCDEFGHIJ0123456789");
    EXPECT_EQ(settings.studioLink, "https://example.com/studio");
}

TEST_F(SettingsTest, EmptyStudioLinkInFileFallsBackToDefault) {
    writeSettings(R"({"studioLink": ""})");
    EXPECT_EQ(load().studioLink, Settings::kDefaultStudioLink);
    EXPECT_TRUE(warnings.empty());
}

struct BadFileCase {
    const char* name;
    const char* text;
    const char* warningStart; // the one warning must start with this
    const char* analyticsKey; // what survives
    const char* studioLink;
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const BadFileCase& param, std::ostream* out) {
    *out << param.name;
}

// Takes the temporary directory and cleared variables from SettingsTest and adds one BadFileCase
// per run.
class SettingsBadFileTest : public SettingsTest, public testing::WithParamInterface<BadFileCase> {};

// The secret appears in several files on purpose: no warning may echo it, not even the parser's
// "last read" text for a string that never closes.
TEST_P(SettingsBadFileTest, GivesOneWarningIgnoresTheBadValueAndNeverShowsTheKey) {
    const BadFileCase& param = GetParam();
    writeSettings(param.text);
    Settings settings = load();
    // Must be an ASSERT: the lines below read warnings[0], which does not exist if nothing was
    // reported.
    ASSERT_EQ(warnings.size(), 1u);
    // rfind with position 0 can match only at the very start, so this means "starts with".
    EXPECT_EQ(warnings[0].rfind(param.warningStart, 0), 0u) << warnings[0];
    EXPECT_EQ(warnings[0].find(std::string(kSecretKey).substr(0, 4)), std::string::npos) << warnings[0];
    // A warning has to stay on one line, even when the unknown key itself contains a newline.
    EXPECT_EQ(warnings[0].find('\n'), std::string::npos) << warnings[0];
    EXPECT_EQ(settings.analyticsKey, param.analyticsKey);
    EXPECT_EQ(settings.studioLink, param.studioLink);
}

constexpr const char* kDefault = "instagram://user?username=hourglassroad";

// Expected paths follow JSON Pointer, where "/" inside a name becomes "~1". Longer unknown names
// are cut after three characters and get an ellipsis, with the cut made before escaping: "a/b",
// newline, "c" shows as "a~1b…". Three characters fit uncut, so "a", newline, "b" appears whole
// with the newline escaped. Characters count, not bytes: three "é" are six bytes. Values that are
// valid beside a bad one survive, as the link does in KeyIsNumber.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsBadFileTest,
    testing::Values(
        BadFileCase{"UnclosedString", R"({"analyticsKey": "K3YV4LU3SHOULDNTL3AK)",
                    "settings.json: /: malformed JSON", "", kDefault},
        BadFileCase{"TrailingComma", R"({"analyticsKey": "K3YV4LU3SHOULDNTL3AK",})",
                    "settings.json: /: malformed JSON", "", kDefault},
        BadFileCase{"EmptyFile", "", "settings.json: /: malformed JSON", "", kDefault},
        BadFileCase{"RootIsArray", R"(["K3YV4LU3SHOULDNTL3AK"])", "settings.json: /: expected an object", "",
                    kDefault},
        BadFileCase{"KeyIsNumber", R"({"analyticsKey": 12345, "studioLink": "https://example.com"})",
                    "settings.json: /analyticsKey: expected a string", "", "https://example.com"},
        BadFileCase{"KeyInArray", R"({"analyticsKey": ["K3YV4LU3SHOULDNTL3AK"]})",
                    "settings.json: /analyticsKey: expected a string", "", kDefault},
        BadFileCase{"LinkIsObject", R"({"analyticsKey": "K3YV4LU3SHOULDNTL3AK", "studioLink": {}})",
                    "settings.json: /studioLink: expected a string", kSecretKey, kDefault},
        BadFileCase{"UnknownKey", R"({"analyticsKey": "K3YV4LU3SHOULDNTL3AK", "studio_link": "x"})",
                    "settings.json: /stu\u2026: unknown key", kSecretKey, kDefault},
        BadFileCase{"UnknownKeyWithSlashAndNewline", "{\"a/b\\nc\": 1}",
                    "settings.json: /a~1b\u2026: unknown key", "", kDefault},
        BadFileCase{"NewlineInAShortUnknownKey", "{\"a\\nb\": 1}", "settings.json: /a\\nb: unknown key", "",
                    kDefault},
        BadFileCase{"KeyPastedAsAFieldName", R"({"K3YV4LU3SHOULDNTL3AK": 1})",
                    "settings.json: /K3Y\u2026: unknown key", "", kDefault},
        BadFileCase{
            "KeyPastedAsAFieldNameBesideTheKey",
            R"({"analyticsKey": "K3YV4LU3SHOULDNTL3AK", "K3YV4LU3SHOULDNTL3AK": "K3YV4LU3SHOULDNTL3AK"})",
            "settings.json: /K3Y\u2026: unknown key", kSecretKey, kDefault},
        BadFileCase{"UnknownKeyCutAtWholeCharacters", "{\"\u00e9\u00e9\u00e9\u00e9\": 1}",
                    "settings.json: /\u00e9\u00e9\u00e9\u2026: unknown key", "", kDefault}),
    [](const testing::TestParamInfo<BadFileCase>& info) { return std::string(info.param.name); });

TEST_F(SettingsTest, DirectoryInPlaceOfTheFileIsReportedNotThrown) {
    // The path exists but cannot be read as a file, which differs from the absent file that gives
    // no warning.
    fs::create_directory(dir / "settings.json");
    Settings settings = load();
    ASSERT_EQ(warnings.size(), 1u);
    // Just the prefix is compared, leaving the wording of the reason open.
    EXPECT_EQ(warnings[0].rfind("settings.json: /: ", 0), 0u) << warnings[0];
    EXPECT_EQ(settings.studioLink, Settings::kDefaultStudioLink);
}

TEST_F(SettingsTest, EnvironmentWinsOverTheFile) {
    writeSettings(R"({"analyticsKey": "FROMFILE0123456789AB", "studioLink": "https://example.com/file"})");
    // Both sources hold valid but different values, so the result shows which one was used.
    keyVariable.set("FROMENV0123456789ABC");
    linkVariable.set("https://example.com/env");
    Settings settings = load();
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(settings.analyticsKey, "FROMENV0123456789ABC");
    EXPECT_EQ(settings.studioLink, "https://example.com/env");
}

TEST_F(SettingsTest, EnvironmentAloneWorksWithoutAFile) {
    keyVariable.set("FROMENV0123456789ABC");
    Settings settings = load();
    EXPECT_EQ(settings.analyticsKey, "FROMENV0123456789ABC");
    EXPECT_EQ(settings.studioLink, Settings::kDefaultStudioLink);
}

TEST_F(SettingsTest, EmptyVariablesCountAsUnset) {
    writeSettings(R"({"analyticsKey": "FROMFILE0123456789AB", "studioLink": "https://example.com/file"})");
    // Set but empty is a different state from the unset one the fixture starts with; either way
    // the file's values must win.
    keyVariable.set("");
    linkVariable.set("");
    Settings settings = load();
    EXPECT_EQ(settings.analyticsKey, "FROMFILE0123456789AB");
    EXPECT_EQ(settings.studioLink, "https://example.com/file");
}

TEST_F(SettingsTest, EnvironmentStillAppliesWhenTheFileIsMalformed) {
    writeSettings("{not json");
    keyVariable.set("FROMENV0123456789ABC");
    Settings settings = load();
    // The malformed file is still reported although the environment supplies the key.
    EXPECT_EQ(warnings.size(), 1u);
    EXPECT_EQ(settings.analyticsKey, "FROMENV0123456789ABC");
}

} // namespace
} // namespace hr

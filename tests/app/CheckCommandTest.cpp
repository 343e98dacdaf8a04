/*
 * Tests the check command from outside: the real binary is run through a shell, and its exit code
 * and merged output are compared with what is expected. Each test writes its input files into a
 * temporary folder of its own, which the fixture creates and removes. Exit code 0 stands for files
 * that pass and 1 for problems found, with one line per problem and a summary starting with
 * "check: ". The cases go from valid files through single mistakes to damaged input.
 */
#include "tests/support/RunCommand.hpp"
#include "tests/support/TestFiles.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using hr::quoted;
using hr::readFile;

// Runs `hourglass-road check ARGS` with stderr folded into stdout. Sanitizer reports get their own exit
// codes so that a crash cannot pass for the ordinary "problems found" exit 1.
hr::CommandRun check(const std::string& args, const std::string& env = "") {
    // The variables stand before the program name, so they apply to this one command. The
    // ${VAR:+...} form keeps options the caller has set: a value of a=1 becomes a=1:exitcode=86,
    // while an unset one becomes just exitcode=86. The arguments reach the shell as they are, so
    // callers must quote paths.
    const std::string command = env + " ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}exitcode=86\"" +
                                " UBSAN_OPTIONS=\"${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}exitcode=87\" " +
                                quoted(HR_BINARY) + " check " + args + " 2>&1";
    return hr::runCommand(command);
}

// The summary has to begin a line, either the first one or a later one; the same words inside a
// problem line do not count.
bool hasSummary(const hr::CommandRun& run) {
    return run.output.find("\ncheck: ") != std::string::npos || run.output.starts_with("check: ");
}

// Binary mode keeps bytes such as NUL and line breaks as given. The temporary stream closes at the
// end of the statement, so the text is written out before the command reads it.
void writeFile(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

class CheckCommand : public ::testing::Test {
protected:
    CheckCommand() { fs::create_directories(dir); }
    ~CheckCommand() override { fs::remove_all(dir); }
    // The test's name in the path keeps tests that run at the same time out of each other's files.
    // The member is initialised before the constructor's body, which creates the folder.
    fs::path dir =
        fs::path(::testing::TempDir()) /
        ("hr-check-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    const fs::path fixtures = HR_FIXTURES;
};

TEST_F(CheckCommand, ShippedFilesPass) {
    // With no paths given, the command chooses the files itself.
    const hr::CommandRun run = check("");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // Nor a warning: the design checks keep quiet on the levels that play well.
    EXPECT_NE(run.output.find(" 0 errors, 0 warnings"), std::string::npos) << run.output;
}

TEST_F(CheckCommand, DocumentedExampleAndItsTemplatesPass) {
    // The environment makes the fixtures folder the asset folder for this run, in place of the
    // shipped assets.
    const hr::CommandRun run = check(quoted((fixtures / "example-scene.json").string()) + " " +
                                         quoted((fixtures / "templates").string()),
                                     "HOURGLASS_ASSETS=" + quoted(fixtures.string()));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // One file is the scene, so the templates folder accounts for the other; adding a template
    // there changes this count.
    EXPECT_NE(run.output.find("check: 2 files, 0 errors, 0 warnings"), std::string::npos) << run.output;
}

TEST_F(CheckCommand, BrokenFilesFailNamingTheFileAndThePlace) {
    struct Broken {
        const char* text;
        const char* says; // after "FILE: "
    };
    // Each text holds one mistake, and the expected place is a path of keys and zero-based
    // indexes, so /nodes/0/position/2 is the third number of the first node's position. 1e400 is
    // well-formed JSON but beyond the range of a double. The last text has no "nodes" key, so its
    // path starts at the components.
    const Broken cases[] = {
        {R"({"nodes": [{"name": "A", "components": [{"type": "Camera")",
         "/nodes/0/components/0/type: malformed JSON"},
        {R"({"nodes": [{"components": [{"type": "Cam"}]}]})",
         "/nodes/0/components/0/type: unknown component type 'Cam'"},
        {R"({"nodes": [{"template": "../scenes/Level0"}]})",
         "/nodes/0/template: '../scenes/Level0' is not a template name"},
        {R"({"nodes": [{"components": [{"type": "CameraFollow", "target": "/Nope"}]}]})",
         "/nodes/0/components/0/target: no node at path '/Nope'"},
        {R"({"nodes": [{"position": [0, 0, 1e400]}]})", "/nodes/0/position/2: expected a number between"},
        {R"({"name": "Post", "components": [{"type": "MeshRenderer", "colour": "#fff"}]})",
         "/components/0/colour: unknown field of MeshRenderer (known: mesh, material, color, emissive, "
         "castsShadow)"},
    };
    for (const Broken& c : cases) {
        SCOPED_TRACE(c.text);
        const fs::path file = dir / "Broken.json";
        writeFile(file, c.text);
        const hr::CommandRun run = check(quoted(file.string()));
        EXPECT_EQ(run.exitCode, 1) << run.output;
        // The summary is expected on failure too, which shows that the command got to its end
        // after the problem.
        EXPECT_TRUE(hasSummary(run)) << run.output;
        EXPECT_NE(run.output.find(file.string() + ": " + c.says), std::string::npos) << run.output;
    }
}

// A name with a line break must not start a line of its own, where it could pass for a problem of
// another file or for the summary.
TEST_F(CheckCommand, FileTextInProblemsIsEscapedOntoOneLine) {
    // This one holds real line breaks, while the escaped form below holds a backslash and an n.
    // The JSON parser turns the latter into the former, so the command has to escape the name
    // again when it prints it.
    const std::string forged = "x\nfake.json: forged\ncheck: 0 files, 0 errors";
    // As written in the JSON file, and as the problem line must show it.
    const std::string escaped = "x\\nfake.json: forged\\ncheck: 0 files, 0 errors";
    // The forged name is put in five places: a component type, a template name, a target path, a
    // component's field and a top-level key.
    const std::string cases[] = {
        R"({"nodes": [{"components": [{"type": ")" + escaped + R"("}]}]})",
        R"({"nodes": [{"template": ")" + escaped + R"("}]})",
        R"({"nodes": [{"components": [{"type": "CameraFollow", "target": "/)" + escaped + R"("}]}]})",
        R"({"nodes": [{"components": [{"type": "MeshRenderer", ")" + escaped + R"(": 1}]}]})",
        R"({")" + escaped + R"(": 1, "nodes": []})",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        const fs::path file = dir / "Names.json";
        writeFile(file, text);
        const hr::CommandRun run = check(quoted(file.string()));
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_NE(run.output.find(escaped), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find(forged), std::string::npos) << run.output;
        // Every line must start with the file's own path or with the true summary. A forged
        // "check: 0 files" would fail here, as the real count is 1.
        std::istringstream lines(run.output);
        for (std::string line; std::getline(lines, line);)
            EXPECT_TRUE(line.starts_with(file.string() + ": ") || line.starts_with("check: 1 files")) << line;
    }
}

TEST_F(CheckCommand, AFileInAScenesFolderIsHeldToWhatTheGameNeedsOfAScene) {
    // The game loads scenes/LevelN.json as a scene; the same text elsewhere is a template and passes.
    struct Case {
        const char* text;
        const char* says; // the whole line after "FILE: ", or "" when the file passes
    };
    // The third text differs from the first just by its empty node list, so the key must be
    // present but may list nothing.
    const Case cases[] = {
        {R"({"name": "Level3"})", "/nodes: missing: a scene file lists its nodes under \"nodes\""},
        {R"({"name": "Level3", "components": []})",
         "/components: unknown key (expected \"nodes\", \"name\" or \"comment\")"},
        {R"({"name": "Level3", "nodes": []})", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const fs::path scene = dir / "scenes" / "Level3.json";
        const fs::path elsewhere = dir / "templates" / "Level3.json";
        writeFile(scene, c.text);
        writeFile(elsewhere, c.text);
        const hr::CommandRun run = check(quoted(scene.string()));
        if (*c.says) {
            EXPECT_EQ(run.exitCode, 1) << run.output;
            // The line break at the end pins the whole message, so extra text after it would fail.
            EXPECT_NE(run.output.find(scene.string() + ": " + c.says + "\n"), std::string::npos)
                << run.output;
        } else {
            EXPECT_EQ(run.exitCode, 0) << run.output;
            EXPECT_NE(run.output.find("check: 1 files, 0 errors"), std::string::npos) << run.output;
        }
        const hr::CommandRun asTemplate = check(quoted(elsewhere.string()));
        // Outside a scenes folder, the missing node list must not be reported; the exit code is
        // not compared here.
        EXPECT_EQ(asTemplate.output.find(": /nodes: "), std::string::npos) << asTemplate.output;
    }
    // Listed by its folder the scene is checked the same way.
    writeFile(dir / "scenes" / "Level3.json", R"({"name": "Level3"})");
    // The last case left a passing scene on disk, so the faulty text had to be written again for
    // the folder run to find a problem.
    const hr::CommandRun run = check(quoted(dir.string()));
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find((dir / "scenes" / "Level3.json").string() + ": /nodes: missing"),
              std::string::npos)
        << run.output;
}

TEST_F(CheckCommand, NeverCrashesOrHangsOnMangledInput) {
    const std::string text = readFile(fixtures / "example-scene.json");
    ASSERT_FALSE(text.empty());
    // These stress the reader in different ways: no text, a byte order mark alone, very deep
    // nesting, a number out of range and NUL bytes. The last needs the count constructor, since a
    // literal would end at its first NUL.
    std::vector<std::string> inputs = {"",
                                       "\xef\xbb\xbf",
                                       std::string(100000, '['),
                                       std::string(5000, '{'),
                                       "{\"nodes\": [{\"scale\": 1e400}]}",
                                       std::string(256, '\0')};
    // Cuts the example short at several lengths, from its first character to just before its end.
    // The ul suffix gives the list one type, matching the sizes.
    for (std::size_t n : {1ul, 17ul, text.size() / 3, text.size() / 2, text.size() - 3})
        inputs.push_back(text.substr(0, n));
    // A fixed seed makes the damage the same on each run, so a failure can be repeated.
    std::mt19937 rng(7u);
    for (int i = 0; i < 12; ++i) {
        std::string mangled = text;
        for (int k = 0; k < 4; ++k)
            mangled[rng() % mangled.size()] = static_cast<char>(rng() % 256);
        inputs.push_back(mangled);
    }
    std::string args;
    for (std::size_t i = 0; i < inputs.size(); ++i)
        writeFile(dir / ("m" + std::to_string(i) + ".json"), inputs[i]);
    // /dev/zero has no end, so reading it to the end would hang; the absent file tests a failed
    // open.
    const hr::CommandRun run =
        check(quoted(dir.string()) + " /dev/zero " + quoted((dir / "absent.json").string()));
    // Exit code 1 also rules out a sanitizer report, which would give 86 or 87.
    EXPECT_EQ(run.exitCode, 1) << run.output;
    // The folder holds 6 + 5 + 12 = 23 files, and the two extra paths make 25, counted although
    // neither can be read.
    EXPECT_NE(run.output.find("check: " + std::to_string(inputs.size() + 2) + " files"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("/dev/zero: /: not a regular file"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("absent.json: /: cannot open the file"), std::string::npos) << run.output;
    // The first 11 inputs are the six fixed texts and the five cut ones, each expected to be
    // reported. A randomly changed copy may still be valid, so those are not checked one by one.
    for (std::size_t i = 0; i < 11; ++i)
        EXPECT_NE(run.output.find("m" + std::to_string(i) + ".json: "), std::string::npos) << "m" << i;
}

} // namespace

/*
 * Runs the built game's `shot` command through a shell and judges it from outside, by exit code,
 * merged output and the picture file left behind. Each test works in a temporary folder of its
 * own, which holds the pictures, the input script and the game's data. Successful shots are
 * decoded, or their JSON summary is parsed; refused ones must explain themselves briefly.
 */
#include "tests/support/RunCommand.hpp"
#include "tests/support/TestFiles.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>

#include "platform/render/ImageIo.hpp"

#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using hr::quoted;
using hr::readFile;

// Runs `hourglass-road shot ARGS` with stderr folded into stdout; sanitizer reports get exit codes of their
// own so that a crash cannot pass for an ordinary failure.
hr::CommandRun shot(const std::string& args) {
    // `${VAR:+$VAR:}` expands to the caller's options plus a colon, or to nothing if unset or
    // empty. With `detect_leaks=0` set, the result is `detect_leaks=0:exitcode=86`; ours comes
    // last so that it overrides an earlier exitcode.
    const std::string command = std::string("ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}exitcode=86\"") +
                                " UBSAN_OPTIONS=\"${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}exitcode=87\" " +
                                quoted(HR_BINARY) + " shot " + args + " 2>&1";
    return hr::runCommand(command);
}

// Counts newline characters, so a last line without one is not counted: "a\nb" gives 1.
int lineCount(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// Counts occurrences, so two on the same line count as 2.
int errorLines(const std::string& text) {
    int n = 0;
    for (std::size_t at = text.find("error: "); at != std::string::npos; at = text.find("error: ", at + 1))
        ++n;
    return n;
}

class ShotCommand : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device seed;
        dir = fs::temp_directory_path() / ("hr-shot-test-" + std::to_string(seed()));
        fs::create_directories(dir);
    }
    // remove_all deletes symbolic links without following them, so a link to a device is safe to
    // leave in the folder.
    void TearDown() override { fs::remove_all(dir); }
    // The shipped first level, played headless with a private data folder.
    std::string common() const {
        return "--scene " + quoted(std::string(HR_SOURCE_DIR) + "/assets/scenes/Level0.json") +
               " --data-dir " + quoted((dir / "data").string());
    }
    fs::path dir;
};

TEST_F(ShotCommand, WritesAPictureOfTheRunAtTheAskedSize) {
    const fs::path out = dir / "a.png";
    const hr::CommandRun run = shot(common() + " --at 1 --size 270x480 --out " + quoted(out.string()));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("\"drawCalls\""), std::string::npos) << run.output;
    hr::Image image;
    std::string error;
    ASSERT_TRUE(hr::readImage(out.string(), image, error)) << error;
    EXPECT_EQ(image.width, 270);
    EXPECT_EQ(image.height, 480);
    std::set<std::uint32_t> colours;
    // Samples every seventh pixel (28 bytes) and stops at 50 distinct colours; alpha is ignored.
    for (std::size_t i = 0; i + 3 < image.rgba.size() && colours.size() < 50; i += 4 * 7)
        colours.insert(static_cast<std::uint32_t>(image.rgba[i]) << 16 | image.rgba[i + 1] << 8 |
                       image.rgba[i + 2]);
    EXPECT_GE(colours.size(), 50u) << "the picture is (nearly) one colour";

    // The run is simulated, so the same shot comes out the same.
    const fs::path again = dir / "b.png";
    // Both runs share one data folder, so whatever the first leaves there must not alter the
    // second picture. The files are compared byte for byte.
    ASSERT_EQ(shot(common() + " --at 1 --size 270x480 --out " + quoted(again.string())).exitCode, 0);
    EXPECT_EQ(readFile(out), readFile(again));
}

TEST_F(ShotCommand, SummaryNamesWhereTheCharacterTheAgeBarAndTheCountsAre) {
    // Steered to the road's right edge on a tall phone, six seconds in, two obstacle counts ahead.
    const fs::path script = dir / "right.json";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // script before the game reads it.
    std::ofstream(script) << R"({"events": [{"t": 0.3, "pointer": "down", "x": 160},
        {"t": 0.4, "pointer": "move", "x": 270}, {"t": 0.5, "pointer": "move", "x": 380},
        {"t": 0.6, "pointer": "up", "x": 380}]})";
    const fs::path out = dir / "edge.png";
    const hr::CommandRun run =
        shot("--level 3 --data-dir " + quoted((dir / "data").string()) + " --at 6 --size 540x1170 --input " +
             quoted(script.string()) + " --out " + quoted(out.string()));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // stderr is merged in, so parsing starts at the last `{"out"`. Anything but whitespace after
    // the object makes the parse throw and the test fail.
    const auto summary = nlohmann::json::parse(run.output.substr(run.output.rfind("{\"out\"")));
    ASSERT_TRUE(summary.contains("screen")) << run.output;
    const auto& screen = summary["screen"];
    // A box is left, top, right, bottom in pixels. The size is tested before any element is read,
    // and the strict comparisons reject empty boxes.
    auto inPicture = [](const nlohmann::json& box) {
        return box.is_array() && box.size() == 4 && box[0] >= 0 && box[1] >= 0 && box[2] <= 540 &&
               box[3] <= 1170 && box[0] < box[2] && box[1] < box[3];
    };
    const auto& character = screen["character"];
    ASSERT_TRUE(inPicture(character)) << screen.dump();
    EXPECT_GT(character[0].get<int>(), 270) << "steered right, it stands right of the middle";
    const auto& bar = screen["ageBar"];
    ASSERT_TRUE(inPicture(bar)) << screen.dump();
    // y grows downwards, so the bar's bottom edge must have the smaller value.
    EXPECT_LT(bar[3].get<int>(), character[1].get<int>()) << "the bar floats above the character";
    ASSERT_TRUE(screen["counts"].is_array());
    EXPECT_FALSE(screen["counts"].empty()) << screen.dump();
    for (const auto& count : screen["counts"])
        EXPECT_EQ(count.size(), 4u) << count.dump();
}

TEST_F(ShotCommand, BadArgumentsFailWithOneClearLine) {
    struct Case {
        std::string args;
        std::string mentions;
    };
    const Case cases[] = {
        {"--size 270 --out x.png", "--size"},
        {"--size 0x480 --out x.png", "--size"},
        {"--size 270x99999 --out x.png", "--size"},
        {"--size axb --out x.png", "--size"},
        {"--out " + quoted((dir / "missing" / "a.png").string()), "does not exist"},
        {"--out " + quoted((dir / "a.txt").string()), ".png"},
        {"--out " + quoted(dir.string() + "/"), ".png"},
    };
    for (const Case& c : cases) {
        const hr::CommandRun run = shot(common() + " " + c.args);
        EXPECT_NE(run.exitCode, 0) << c.args;
        // A sanitizer's exit code is also non-zero, so the check above alone would accept a crash.
        EXPECT_NE(run.exitCode, 86) << c.args << ": sanitizer report\n" << run.output;
        EXPECT_EQ(lineCount(run.output), 1) << c.args << ":\n" << run.output;
        EXPECT_NE(run.output.find(c.mentions), std::string::npos) << c.args << ":\n" << run.output;
    }
    EXPECT_FALSE(fs::exists(dir / "a.txt"));
}

TEST_F(ShotCommand, PictureThatCannotBeWrittenFailsWithOneLineNamingIt) {
    const fs::path full = dir / "full.png";
    // Opening /dev/full succeeds but writing fails for lack of space, while /sys refuses to create
    // the file at all. The link's name satisfies the .png rule.
    fs::create_symlink("/dev/full", full);
    for (const fs::path& out : {full, fs::path("/sys/hr-shot-test.png")}) {
        const hr::CommandRun run = shot(common() + " --at 0.1 --size 90x160 --out " + quoted(out.string()));
        EXPECT_EQ(run.exitCode, 1) << out << ":\n" << run.output;
        EXPECT_EQ(errorLines(run.output), 1) << out << ":\n" << run.output;
        EXPECT_NE(run.output.find("error: " + out.string() + ": "), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("\"drawCalls\""), std::string::npos) << "no summary for a failed shot";
    }
    // status() follows the link, so a picture renamed over it would show up as a regular file.
    EXPECT_EQ(fs::status(full).type(), fs::file_type::character) << "the device is written, not replaced";
}

} // namespace

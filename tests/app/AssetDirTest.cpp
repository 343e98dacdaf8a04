#include "app/Game.hpp"

#include "tests/support/CaseName.hpp"
#include "tests/support/TestFiles.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Layout {
    const char* name;
    std::vector<const char*> folders;  // made under the root
    const char* marker;                // the text of bin/source-assets, or null for none
    const char* env;                   // HOURGLASS_ASSETS under the root, or null when not set
    const char* found;                 // the answer under the root, or null when there is none
    std::vector<const char*> saysRoot; // paths under the root the error names
    std::vector<const char*> says;     // other text the error holds
};

void PrintTo(const Layout& layout, std::ostream* out) {
    *out << layout.name;
}

class AssetDir : public ::testing::TestWithParam<Layout> {
protected:
    AssetDir() { fs::create_directories(root / "prefix" / "bin"); }
    ~AssetDir() override { fs::remove_all(root); }
    const fs::path root = fs::temp_directory_path() / ("hr-asset-dir-" + std::to_string(::getpid()));
};

TEST_P(AssetDir, FoundInOrderOrEveryPlaceNamed) {
    const Layout& layout = GetParam();
    for (const char* folder : layout.folders)
        fs::create_directories(root / folder);
    const fs::path bin = root / "prefix" / "bin";
    if (layout.marker) hr::saveFile(bin / "source-assets", layout.marker);
    const std::string env = layout.env ? (root / layout.env).string() : std::string();

    std::string error;
    const fs::path found = hr::Game::findAssetDir(layout.env ? env.c_str() : nullptr, bin, error);
    if (layout.found) {
        EXPECT_EQ(found.lexically_normal(), (root / layout.found).lexically_normal()) << error;
        return;
    }
    EXPECT_TRUE(found.empty()) << found;
    EXPECT_EQ(error.find('\n'), std::string::npos) << "one line: " << error;
    for (const char* path : layout.saysRoot)
        EXPECT_NE(error.find((root / path).lexically_normal().string()), std::string::npos)
            << path << " in: " << error;
    for (const char* text : layout.says)
        EXPECT_NE(error.find(text), std::string::npos) << text << " in: " << error;
}

const char* const kInstalled = "prefix/share/hourglass-road/assets";

INSTANTIATE_TEST_SUITE_P(
    Layouts, AssetDir,
    ::testing::Values(
        Layout{
            "installed", {"prefix/share/hourglass-road/assets/scenes"}, nullptr, nullptr, kInstalled, {}, {}},
        Layout{"build_folder",
               {"checkout/assets/scenes"},
               "../../checkout/assets\n",
               nullptr,
               "checkout/assets",
               {},
               {}},
        // Written by hand on another system: a CR line end or a trailing blank is not part of the path.
        Layout{"marker_line_end",
               {"checkout/assets/scenes"},
               "../../checkout/assets \r\n",
               nullptr,
               "checkout/assets",
               {},
               {}},
        Layout{"installed_before_build",
               {"prefix/share/hourglass-road/assets/scenes", "checkout/assets/scenes"},
               "../../checkout/assets\n",
               nullptr,
               kInstalled,
               {},
               {}},
        // Half an installation (no levels) is passed over, not taken.
        Layout{"installed_without_levels",
               {"prefix/share/hourglass-road/assets/templates", "checkout/assets/scenes"},
               "../../checkout/assets\n",
               nullptr,
               "checkout/assets",
               {},
               {}},
        // The variable may name a folder of templates only (check on files of one's own).
        Layout{"variable_first",
               {"prefix/share/hourglass-road/assets/scenes", "mine/templates"},
               nullptr,
               "mine",
               "mine",
               {},
               {}},
        Layout{"variable_not_a_folder",
               {"prefix/share/hourglass-road/assets/scenes"},
               nullptr,
               "missing",
               nullptr,
               {"missing"},
               {"HOURGLASS_ASSETS"}},
        Layout{"nothing_anywhere",
               {},
               nullptr,
               nullptr,
               nullptr,
               {kInstalled, "prefix/bin/source-assets"},
               {"HOURGLASS_ASSETS (not set)"}},
        Layout{"marker_names_no_levels",
               {"checkout/assets"},
               "../../checkout/assets\n",
               nullptr,
               nullptr,
               {kInstalled, "checkout/assets", "prefix/bin/source-assets"},
               {}},
        Layout{"marker_empty", {}, "\n", nullptr, nullptr, {"prefix/bin/source-assets"}, {"empty"}}),
    hr::CaseName{});

// The file CMake writes beside the test program leads to this source tree's assets: the same lookup is how
// a game run from a build folder finds them.
TEST(AssetDirOfBuild, IsTheSourceTreesAssets) {
    std::string error;
    const fs::path found =
        hr::Game::findAssetDir(nullptr, fs::read_symlink("/proc/self/exe").parent_path(), error);
    ASSERT_FALSE(found.empty()) << error;
    EXPECT_TRUE(fs::equivalent(found, fs::path(HR_SOURCE_DIR) / "assets")) << found;
}

} // namespace

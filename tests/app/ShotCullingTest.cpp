#include "tests/support/RunCommand.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "platform/render/ImageIo.hpp"

namespace {

namespace fs = std::filesystem;
using hr::quoted;

// Culling leaves out only what cannot show, and coarser far meshes stay within about a pixel of the full
// ones: the same moment shot with and without it must look the same. Edges may differ by a shade where a
// coarser outline or anti-aliasing falls differently, so a pixel counts as different only beyond a tolerance
// and a small share of such pixels is allowed.
struct Moment {
    int level;
    double at;
};

constexpr Moment kMoments[] = {{1, 9.0}, {4, 14.0}, {8, 20.0}};
constexpr int kTolerance = 24;            // of 255, on the most different channel
constexpr double kDifferingShare = 0.003; // of all pixels

hr::Image shoot(const fs::path& dir, const Moment& m, bool culling) {
    const fs::path out =
        dir / (std::string(culling ? "culled-" : "full-") + std::to_string(m.level) + ".png");
    const std::string command = std::string(culling ? "" : "HR_RENDER_CULLING=0 ") + quoted(HR_BINARY) +
                                " shot --level " + std::to_string(m.level) + " --autopilot --at " +
                                std::to_string(m.at) + " --size 540x960 --data-dir " +
                                quoted((dir / ("data-" + std::to_string(culling))).string()) + " --out " +
                                quoted(out.string()) + " 2>&1";
    const hr::CommandRun run = hr::runCommand(command);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    hr::Image image;
    std::string error;
    EXPECT_TRUE(hr::readImage(out.string(), image, error)) << error;
    return image;
}

TEST(ShotCulling, CulledPicturesMatchFullOnes) {
    const fs::path dir = fs::temp_directory_path() / ("hr-shot-culling-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    for (const Moment& m : kMoments) {
        SCOPED_TRACE("level " + std::to_string(m.level) + " at " + std::to_string(m.at) + " s");
        const hr::Image culled = shoot(dir, m, true);
        const hr::Image full = shoot(dir, m, false);
        ASSERT_EQ(culled.width, full.width);
        ASSERT_EQ(culled.height, full.height);
        ASSERT_FALSE(culled.rgba.empty());
        std::size_t differing = 0;
        for (std::size_t i = 0; i + 3 < culled.rgba.size(); i += 4) {
            int worst = 0;
            for (std::size_t c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(culled.rgba[i + c] - full.rgba[i + c]));
            differing += worst > kTolerance ? 1 : 0;
        }
        const double share = static_cast<double>(differing) / static_cast<double>(culled.rgba.size() / 4);
        EXPECT_LE(share, kDifferingShare) << differing << " pixels differ";
    }
    fs::remove_all(dir);
}

} // namespace

#include "app/ShotCommand.hpp"

#include "app/Game.hpp"
#include "app/SimRun.hpp"

#include "platform/core/Log.hpp"
#include "platform/render/GlContext.hpp"
#include "platform/render/ImageIo.hpp"
#include "platform/render/Renderer.hpp"
#include "platform/render/SceneRenderer.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <iostream>

namespace hr {

namespace {

// Errors from GL and EGL may span lines; the command reports exactly one.
std::string oneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

bool checkOutPath(const std::filesystem::path& out, std::string& error) {
    std::string ext = out.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (out.filename().empty() || ext != ".png") {
        error = "--out '" + out.string() + "' must name a .png file";
        return false;
    }
    std::error_code ec;
    const std::filesystem::path folder = out.parent_path();
    if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
        error = "--out '" + out.string() + "': the folder '" + folder.string() + "' does not exist";
        return false;
    }
    if (std::filesystem::is_directory(out, ec)) {
        error = "--out '" + out.string() + "' is a folder";
        return false;
    }
    return true;
}

} // namespace

int runShot(const ShotOptions& options) {
    std::string error;
    if (!checkOutPath(options.out, error)) {
        logError(error);
        return 1;
    }
    const int width = options.run.width;
    const int height = options.run.height;
    // GL first: without it there is no picture, so do not spend the run.
    std::unique_ptr<GlContext> context = GlContext::createOffscreen(width, height, error);
    if (!context) {
        logError("cannot render offscreen (no GL ES 3 context): " + oneLine(error));
        return 1;
    }
    std::unique_ptr<Renderer> renderer = Renderer::create(error);
    if (!renderer) {
        logError("cannot start the renderer: " + oneLine(error));
        return 1;
    }

    SimRun run(options.run, /*drawn=*/true);
    if (!run.start()) return 1;
    // At least one frame, so that every component has started and the camera has found its target.
    do
        run.step();
    while (run.realTime() < options.atSeconds - 1e-9);

    context->makeCurrent();
    SceneRenderer scene(run.game().options().assetDir);
    const RenderStats stats = scene.render(run.engine(), *renderer, *context);
    const std::vector<std::uint8_t> pixels = context->readPixels();
    if (!writePng(options.out.string(), pixels, width, height, error)) {
        logError(options.out.string() + ": " + oneLine(error));
        return 1;
    }
    nlohmann::ordered_json line;
    line["out"] = options.out.string();
    line["width"] = width;
    line["height"] = height;
    line["scene"] = run.engine().activeSceneName();
    line["atSeconds"] = std::round(run.realTime() * 1000.0) / 1000.0;
    line["frames"] = run.frames();
    line["drawCalls"] = stats.drawCalls;
    line["triangles"] = stats.triangles;
    std::cout << line.dump() << std::endl;
    return 0;
}

} // namespace hr

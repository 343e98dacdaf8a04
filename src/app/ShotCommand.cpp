#include "app/ShotCommand.hpp"

#include "app/Game.hpp"
#include "app/SimRun.hpp"

#include "game/GameController.hpp"
#include "track/ObstacleController.hpp"
#include "ui/ImageController.hpp"

#include "platform/core/Engine.hpp"
#include "platform/core/Log.hpp"
#include "platform/core/Node.hpp"
#include "platform/core/ProfileScope.hpp"
#include "platform/render/Camera.hpp"
#include "platform/render/GlContext.hpp"
#include "platform/render/Renderer.hpp"
#include "platform/render/SceneRenderer.hpp"
#include "platform/render/ScreenBox.hpp"
#include "platform/render/TextLabel.hpp"
#include "platform/ui/UiRect.hpp"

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

// Refuses a path that could not be written before any work is done on the picture. The extension
// is compared in lower case, so "a.PNG" passes, and an existing file is no obstacle. Folders are
// never created here.
bool checkOutPath(const std::filesystem::path& out, std::string& error) {
    std::string ext = out.extension().string();
    // tolower() is undefined for negative values other than EOF, which a plain char can hold, so
    // the parameter is an unsigned char.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (out.filename().empty() || ext != ".png") {
        error = "--out '" + out.string() + "' must name a .png file";
        return false;
    }
    std::error_code ec;
    // Empty for a bare name such as "a.png", which means the current folder and needs no check.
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

// Sun shadows with about two map texels to a picture pixel look as the window's do; a small picture needs
// no more, and clearing and drawing a map four times the size it can show is a tenth of its first frame.
int shadowMapSize(int width, int height) {
    const int wanted = 2 * std::max(width, height);
    int size = 1024;
    while (size < wanted && size < 2048)
        size *= 2;
    return size;
}

nlohmann::ordered_json boxJson(const ScreenBox& b) {
    return {std::lround(b.x0), std::lround(b.y0), std::lround(b.x1), std::lround(b.y1)};
}

// Walks the tree depth first. An inactive node ends its branch, so testing activeSelf() is enough:
// when called on a root, whatever is reached has only active ancestors. Labels with empty text are
// skipped.
void collectCounts(const Node& node, std::vector<const TextLabel*>& out) {
    if (!node.activeSelf()) return;
    if (const auto* obstacle = node.getComponent<ObstacleController>())
        if (const TextLabel* label = obstacle->tmp.get(); label && !label->text.empty()) out.push_back(label);
    for (const Node* child : node.children())
        collectCounts(*child, out);
}

// Where the character, the age bar and every obstacle count in view are on the picture, pixels: what
// tests and tools check framing by. Anything out of view is null or left out.
nlohmann::ordered_json screenBoxes(Engine& engine, float width, float height) {
    // The keys are set up front, so they are present, and in this order, even when there is no
    // camera or nothing is in view.
    nlohmann::ordered_json out;
    out["character"] = nullptr;
    out["ageBar"] = nullptr;
    out["counts"] = nlohmann::ordered_json::array();
    const Camera* camera = engine.mainCamera();
    if (!camera) return out;
    const ScreenBox view{0.0f, 0.0f, width, height};
    if (const auto body = GameController::activeBody())
        if (const Node* n = GameController::bodyNode(*body); n && n->activeInHierarchy())
            if (const auto box = meshScreenBox(*camera, *n, width, height); box && box->overlaps(view))
                out["character"] = boxJson(*box);
    if (const GameController* game = GameController::instance.get())
        if (const ImageController* bar = game->imageController.get();
            bar && bar->node().activeInHierarchy()) {
            const UiScreenRect r = bar->screenBounds();
            const ScreenBox box{r.x, r.y, r.x + r.width, r.y + r.height};
            // A bar with no width is left as null, as is one that lies wholly outside the picture.
            if (r.width > 0.0f && box.overlaps(view)) out["ageBar"] = boxJson(box);
        }
    std::vector<const TextLabel*> counts;
    for (const Node* root : engine.scene().roots())
        collectCounts(*root, counts);
    for (const TextLabel* label : counts)
        if (const auto box = labelScreenBox(*camera, *label, width, height); box && box->overlaps(view))
            out["counts"].push_back(boxJson(*box));
    return out;
}

} // namespace

int runShot(const ShotOptions& options) {
    std::string error;
    if (!checkOutPath(options.out, error)) {
        logError(error);
        return 1;
    }
    // Declared before the run, so that the run's GL objects go while the context is still there.
    std::unique_ptr<GlContext> context;
    std::unique_ptr<Renderer> renderer;
    SimRun run(options.run, /*drawn=*/true);
    // The script first: a recorded session's screen is the picture's size.
    if (!run.load()) return 1;
    const int width = run.options().width;
    const int height = run.options().height;
    // GL next: without it there is no picture, so do not spend the run.
    context = GlContext::createOffscreen(width, height, error);
    if (!context) {
        logError("cannot render offscreen (no GL ES 3 context): " + oneLine(error));
        return 1;
    }
    Renderer::Options rendererOptions;
    rendererOptions.shadowMapSize = shadowMapSize(width, height);
    renderer = Renderer::create(rendererOptions, error);
    if (!renderer) {
        logError("cannot start the renderer: " + oneLine(error));
        return 1;
    }

    if (!run.start()) return 1;
    // At least one frame, so that every component has started and the camera has found its target. A
    // recording that ends sooner is shown at its last frame.
    do
        run.step();
    while (!run.failed() && !run.framesUsedUp() && run.realTime() < options.atSeconds - 1e-9);
    if (run.failed()) return 1;

    context->makeCurrent();
    SceneRenderer scene(run.game().options().assetDir);
    // The picture is a frame of its own in a profile: the one frame of the run that is drawn.
    Profiler& profiler = run.engine().profiler();
    profiler.beginFrame();
    RenderStats stats;
    {
        const ProfileScope mark(profiler, "render");
        stats = scene.render(run.engine(), *renderer, *context);
    }
    profiler.counter("draw calls", stats.drawCalls);
    profiler.counter("triangles", stats.triangles);
    profiler.endFrame();
    if (!context->writePng(options.out.string(), error)) {
        logError(oneLine(error));
        return 1;
    }
    if (!run.finish()) return 1;
    nlohmann::ordered_json line;
    line["out"] = options.out.string();
    line["width"] = width;
    line["height"] = height;
    line["scene"] = run.engine().activeSceneName();
    line["atSeconds"] = std::round(run.realTime() * 1000.0) / 1000.0;
    line["frames"] = run.frames();
    line["drawCalls"] = stats.drawCalls;
    line["triangles"] = stats.triangles;
    line["screen"] = screenBoxes(run.engine(), static_cast<float>(width), static_cast<float>(height));
    return printSummary(line.dump()) ? 0 : 1;
}

} // namespace hr

#include "platform/backend/sdl/SdlBackend.hpp"

#include "platform/audio/Audio.hpp"
#include "platform/backend/sdl/SdlAudioDevice.hpp"
#include "platform/backend/sdl/SdlLinkOpener.hpp"
#include "platform/backend/sdl/SdlLogRoute.hpp"
#include "platform/backend/sdl/SdlPads.hpp"
#include "platform/backend/sdl/SdlRumble.hpp"
#include "platform/core/Engine.hpp"
#include "platform/core/Log.hpp"
#include "platform/core/ProfileScope.hpp"
#include "platform/render/GlContext.hpp"
#include "platform/render/Renderer.hpp"
#include "platform/render/SceneRenderer.hpp"
#include "platform/render/StatsOverlay.hpp"
#include "platform/services/AppServices.hpp"
#include "platform/ui/UiSystem.hpp"

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <vector>

namespace hr {

namespace {

constexpr double kMaxFrameSeconds = 0.1; // a stall (dragging the window, a debugger) is not a time jump

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

bool haveDisplay() {
    return isSet("DISPLAY") || isSet("WAYLAND_DISPLAY");
}

// SDL tries every video driver it has until one starts; a display server the environment does not name
// cannot be the one, and trying it only prints the other library's complaints (libwayland's about
// XDG_RUNTIME_DIR when the X server is away) before SDL's own error. The player's SDL_VIDEODRIVER wins.
// Returns the variable that names the one display server left to try, or nullptr.
const char* pickVideoDriver() {
    if (SDL_GetHint(SDL_HINT_VIDEODRIVER) != nullptr) return nullptr;
    const bool x11 = isSet("DISPLAY");
    const bool wayland = isSet("WAYLAND_DISPLAY");
    if (x11 == wayland) return nullptr;
    SDL_SetHint(SDL_HINT_VIDEODRIVER, x11 ? "x11" : "wayland");
    return x11 ? "DISPLAY" : "WAYLAND_DISPLAY";
}

// Mesa's EGL and GLX loaders print warnings of their own (a driver they could not load before the one that
// works); they are asked to keep quiet while the window and its context are made, unless the player set
// their levels. What fails still fails, and the game says so in one line. Put back afterwards, so links
// the game opens do not inherit it.
class QuietGlLoaders {
public:
    QuietGlLoaders() {
        for (Variable& v : variables)
            v.set = !std::getenv(v.name) && setenv(v.name, v.value, 0) == 0;
    }
    ~QuietGlLoaders() {
        for (const Variable& v : variables)
            if (v.set) unsetenv(v.name);
    }
    QuietGlLoaders(const QuietGlLoaders&) = delete;
    QuietGlLoaders& operator=(const QuietGlLoaders&) = delete;

private:
    struct Variable {
        const char* name;
        const char* value;
        bool set;
    };
    Variable variables[2] = {{"EGL_LOG_LEVEL", "fatal", false}, {"LIBGL_DEBUG", "quiet", false}};
};

double seconds(Uint64 ticks) {
    return static_cast<double>(ticks) / static_cast<double>(SDL_GetPerformanceFrequency());
}

} // namespace

std::unique_ptr<SdlBackend> SdlBackend::open(const SdlWindowOptions& options, std::string& error,
                                             Failure& failure) {
    failure = Failure::NoDisplay;
    if (!haveDisplay()) {
        error = "neither DISPLAY nor WAYLAND_DISPLAY is set";
        return nullptr;
    }
    std::unique_ptr<SdlBackend> backend(new SdlBackend());
    backend->assetDir = options.assetDir;
    backend->screenshotDir = options.screenshotDir;
    const char* server = pickVideoDriver();
    const std::uint64_t opening = SDL_GetPerformanceCounter();
    {
        QuietGlLoaders quiet;
        backend->window =
            GlContext::createWindow(options.title, options.width, options.height, options.fullscreen, error);
    }
    backend->contextReady = SDL_GetPerformanceCounter();
    backend->startup.windowSeconds = seconds(backend->contextReady - opening);
    if (!backend->window) {
        if (error.rfind("cannot start SDL video", 0) != 0)
            failure = Failure::Other;
        else if (server)
            error =
                std::string("nothing answers at ") + server + "=" + std::getenv(server); // SDL adds nothing
        return nullptr;
    }
    // Without a reachable display server SDL quietly falls back to a driver that shows nothing.
    if (const char* driver = SDL_GetCurrentVideoDriver();
        driver && (std::string_view(driver) == "offscreen" || std::string_view(driver) == "dummy")) {
        error = std::string("SDL found no display server, only its '") + driver + "' video driver";
        return nullptr;
    }
    failure = Failure::Other;
    backend->renderer = Renderer::create(error);
    if (!backend->renderer) {
        error = "cannot start the renderer: " + error;
        return nullptr;
    }
    backend->pads = std::make_unique<SdlPads>();
    if (options.stats) backend->showStats();
    return backend;
}

SdlBackend::SdlBackend() : logRoute(std::make_unique<SdlLogRoute>()) {}

SdlBackend::~SdlBackend() = default;

bool SdlBackend::statsShown() const {
    return overlay && overlay->shown();
}

// Made the first time it is asked for: a window that never shows it holds nothing of it.
void SdlBackend::showStats() {
    if (!overlay) overlay = std::make_unique<StatsOverlay>();
    overlay->setShown(true);
}

glm::ivec2 SdlBackend::drawableSize() const {
    return window->drawableSize();
}

void SdlBackend::attach(Engine& engine) {
    engine.services().setLinkOpener(std::make_unique<SdlLinkOpener>());
    engine.services().setRumble(std::make_unique<SdlRumble>(*pads));
    engine.setAudio(Audio::open(SdlAudioDevice::open()));
    scene = std::make_unique<SceneRenderer>(assetDir);
    engine.setDrawing(true);
}

bool SdlBackend::pumpEvents(Engine& engine) {
    if (!started) {
        lastFrame = SDL_GetPerformanceCounter();
        started = true;
    }
    SDL_Event e;
    while (SDL_PollEvent(&e))
        if (!handle(engine, e)) return false;
    if (asleep()) {
        // Nothing runs until someone can see the window again: no frames, no drawing, the thread blocked in
        // SDL's wait. The time away is no frame's time; the first frame back is drawn at once.
        // The timeout only keeps a failing wait from spinning; events end it at once.
        while (asleep())
            if (SDL_WaitEventTimeout(&e, 500) != 0 && !handle(engine, e)) return false;
        lastFrame = SDL_GetPerformanceCounter();
    }
    feedAxes(engine);
    const glm::ivec2 size = window->drawableSize();
    engine.setScreenSize(static_cast<float>(size.x), static_cast<float>(size.y));
    return true;
}

bool SdlBackend::handle(Engine& engine, const SDL_Event& e) {
    switch (e.type) {
    case SDL_QUIT:
        return false;
    case SDL_KEYDOWN:
        if (e.key.keysym.sym == SDLK_ESCAPE) return false;
        if (e.key.keysym.sym == SDLK_F12 && e.key.repeat == 0) screenshotWanted = true;
        if (e.key.keysym.sym == SDLK_F3 && e.key.repeat == 0) {
            if (statsShown())
                overlay->setShown(false);
            else
                showStats();
        }
        break;
    case SDL_MOUSEBUTTONDOWN:
        if (e.button.which != SDL_TOUCH_MOUSEID && e.button.button == SDL_BUTTON_LEFT) {
            const glm::vec2 p = mousePixels(e.button.x, e.button.y);
            engine.input().feedPointerDown(p.x, p.y);
        }
        break;
    case SDL_MOUSEMOTION:
        if (e.motion.which != SDL_TOUCH_MOUSEID && !finger) {
            const glm::vec2 p = mousePixels(e.motion.x, e.motion.y);
            engine.input().feedPointerMove(p.x, p.y);
        }
        break;
    case SDL_MOUSEBUTTONUP:
        if (e.button.which != SDL_TOUCH_MOUSEID && e.button.button == SDL_BUTTON_LEFT)
            engine.input().feedPointerUp();
        break;
    case SDL_FINGERDOWN:
        if (!finger) {
            finger = true;
            fingerId = e.tfinger.fingerId;
            const glm::vec2 p = touchPixels(e.tfinger.x, e.tfinger.y);
            engine.input().feedPointerDown(p.x, p.y);
        }
        break;
    case SDL_FINGERMOTION:
        if (finger && e.tfinger.fingerId == fingerId) {
            const glm::vec2 p = touchPixels(e.tfinger.x, e.tfinger.y);
            engine.input().feedPointerMove(p.x, p.y);
        }
        break;
    case SDL_FINGERUP:
        if (finger && e.tfinger.fingerId == fingerId) {
            const glm::vec2 p = touchPixels(e.tfinger.x, e.tfinger.y);
            engine.input().feedPointerMove(p.x, p.y);
            engine.input().feedPointerUp();
            finger = false;
        }
        break;
    case SDL_WINDOWEVENT:
        switch (e.window.event) {
        case SDL_WINDOWEVENT_FOCUS_LOST:
            setPaused(engine, true);
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            setPaused(engine, false);
            break;
        // A window nobody sees pauses the run like a lost focus does (without a window manager, or on a
        // system that hides it, there may be no focus change at all).
        case SDL_WINDOWEVENT_HIDDEN:
        case SDL_WINDOWEVENT_MINIMIZED:
            hidden = true;
            setPaused(engine, true);
            break;
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_MAXIMIZED:
            if (hidden) setPaused(engine, false);
            hidden = false;
            break;
        default:
            break;
        }
        break;
    case SDL_APP_WILLENTERBACKGROUND:
    case SDL_APP_DIDENTERBACKGROUND:
        background = true; // from here on the system may take the GL surface away: draw nothing
        setPaused(engine, true);
        break;
    case SDL_APP_WILLENTERFOREGROUND:
    case SDL_APP_DIDENTERFOREGROUND:
        background = false;
        setPaused(engine, false);
        break;
    case SDL_APP_TERMINATING:
        return false;
    case SDL_CONTROLLERDEVICEADDED:
        pads->added(e.cdevice.which);
        break;
    case SDL_CONTROLLERDEVICEREMOVED:
        pads->removed(e.cdevice.which);
        break;
    default:
        break;
    }
    return true;
}

double SdlBackend::frameSeconds() {
    frameStart = SDL_GetPerformanceCounter();
    const double real = std::min(seconds(frameStart - lastFrame), kMaxFrameSeconds);
    lastFrame = frameStart;
    lastSeconds = real;
    return real;
}

void SdlBackend::present(Engine& engine) {
    Profiler& profiler = engine.profiler();
    // The readout's figures come from the profiler; it runs for them only while they are shown, and then
    // times the frame's main parts alone.
    const bool showingStats = statsShown();
    if (showingStats && !profiler.on()) {
        profiler.start(Profiler::kDefaultCapacity, 2);
        profilingForOverlay = true;
    } else if (!showingStats && profilingForOverlay) {
        profiler.stop();
        profilingForOverlay = false;
    }
    const glm::ivec2 size = window->drawableSize();
    if (scene && size.x > 0 && size.y > 0) { // not while minimised
        RenderStats stats;
        {
            const ProfileScope mark(profiler, StatsOverlay::kRenderSlice);
            stats = showingStats ? renderWithStats(engine, size) : scene->render(engine, *renderer, *window);
        }
        profiler.counter("draw calls", stats.drawCalls);
        profiler.counter("triangles", stats.triangles);
        if (screenshotWanted) writeScreenshot();
        {
            const ProfileScope mark(profiler, StatsOverlay::kGpuSlice);
            window->present();
        }
        if (startup.firstFrameSeconds == 0.0)
            startup.firstFrameSeconds = seconds(SDL_GetPerformanceCounter() - contextReady);
    }
    // Vsync paces most screens; this keeps faster ones (and vsync-less drivers) at the target rate.
    const int rate = std::max(engine.time().targetFrameRate(), 1);
    const double spent = seconds(SDL_GetPerformanceCounter() - frameStart);
    const double spare = 1.0 / rate - spent;
    if (spare > 0.001) {
        const ProfileScope mark(profiler, "idle");
        SDL_Delay(static_cast<Uint32>(spare * 1000.0));
    }
}

// The frame with the stats readout over it: the scene's lists, copied with the readout added, drawn.
RenderStats SdlBackend::renderWithStats(Engine& engine, glm::ivec2 size) {
    Profiler& profiler = engine.profiler();
    const FrameData& built = scene->build(engine, *renderer);
    const FrameData* shown = &built;
    {
        const ProfileScope overlayMark(profiler, "stats overlay");
        overlay->addFrame(StatsOverlay::sampleFrom(profiler, lastSeconds, renderer->lastStats(),
                                                   engine.scene().liveNodeCount()));
        shown = &overlay->over(built, static_cast<float>(size.x), static_cast<float>(size.y),
                               engine.ui().safeArea(), &renderer->font(false), &renderer->font(true));
    }
    return renderer->render(*window, *shown, profiler.ifOn());
}

// Mouse coordinates are window points; the game works in drawable pixels (HiDPI screens differ).
glm::vec2 SdlBackend::mousePixels(int x, int y) const {
    int w = 0, h = 0;
    SDL_GetWindowSize(window->window(), &w, &h);
    const glm::vec2 drawable(window->drawableSize());
    const glm::vec2 ratio =
        w > 0 && h > 0 ? drawable / glm::vec2(static_cast<float>(w), static_cast<float>(h)) : glm::vec2(1.0f);
    return glm::vec2(static_cast<float>(x), static_cast<float>(y)) * ratio;
}

glm::vec2 SdlBackend::touchPixels(float x, float y) const {
    return glm::vec2(x, y) * glm::vec2(window->drawableSize());
}

void SdlBackend::feedAxes(Engine& engine) const {
    const Uint8* keys = SDL_GetKeyboardState(nullptr);
    const auto held = [keys](SDL_Scancode a, SDL_Scancode b) { return keys[a] || keys[b] ? 1.0f : 0.0f; };
    glm::vec2 axes{held(SDL_SCANCODE_RIGHT, SDL_SCANCODE_D) - held(SDL_SCANCODE_LEFT, SDL_SCANCODE_A),
                   held(SDL_SCANCODE_UP, SDL_SCANCODE_W) - held(SDL_SCANCODE_DOWN, SDL_SCANCODE_S)};
    const glm::vec2 stick = pads->stick();
    if (stick.x != 0.0f) axes.x = stick.x;
    if (stick.y != 0.0f) axes.y = stick.y;
    engine.input().feedAxis("Horizontal", axes.x);
    engine.input().feedAxis("Vertical", axes.y);
}

// writePng goes through a temporary name, so whoever waits for the file never reads half of it.
void SdlBackend::writeScreenshot() {
    screenshotWanted = false;
    const std::filesystem::path file =
        screenshotDir / ("screenshot-" + std::to_string(++screenshots) + ".png");
    std::string error;
    if (!window->writePng(file.string(), error)) {
        logWarning("screenshot: " + error);
        return;
    }
    logInfo("screenshot: wrote " + file.string());
}

void SdlBackend::setPaused(Engine& engine, bool value) {
    if (value == paused) return;
    paused = value;
    engine.notifyApplicationPause(value);
}

} // namespace hr

#include "app/PlayCommand.hpp"

#include "app/Game.hpp"

#include "platform/audio/Audio.hpp"
#include "platform/core/Log.hpp"
#include "platform/prefs/PrefStore.hpp"
#include "platform/render/GlContext.hpp"
#include "platform/render/Renderer.hpp"
#include "platform/render/SceneRenderer.hpp"
#include "platform/services/AppServices.hpp"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string_view>

namespace hr {

namespace {

constexpr double kMaxFrameSeconds = 0.1; // a stall (dragging the window, a debugger) is not a time jump
constexpr float kStickDeadZone = 0.2f;

void printNoDisplay(const std::string& why) {
    std::cerr << "hourglass-road: no display to open a window on (" << why
              << "); run `hourglass-road sim` for a headless run or `hourglass-road shot --out FILE.png` for "
                 "a screenshot\n";
}

bool haveDisplay() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

/// SDL subsystems beyond the video the window owns: events and game controllers, for the loop's lifetime.
class SdlInput {
public:
    SdlInput() : ok(SDL_InitSubSystem(SDL_INIT_EVENTS | SDL_INIT_GAMECONTROLLER) == 0) {
        if (!ok) logWarning(std::string("no game controllers: ") + SDL_GetError());
    }
    ~SdlInput() {
        controller.reset();
        if (ok) SDL_QuitSubSystem(SDL_INIT_EVENTS | SDL_INIT_GAMECONTROLLER);
    }
    SdlInput(const SdlInput&) = delete;
    SdlInput& operator=(const SdlInput&) = delete;

    /// Opens the device if no controller is in use yet.
    void added(int deviceIndex) {
        if (controller || !ok || !SDL_IsGameController(deviceIndex)) return;
        controller.reset(SDL_GameControllerOpen(deviceIndex));
    }
    /// Closes the controller if it is the one that went away, then takes the next one there is.
    void removed(SDL_JoystickID id) {
        if (!controller || SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller.get())) != id)
            return;
        controller.reset();
        for (int i = 0; i < SDL_NumJoysticks() && !controller; ++i)
            added(i);
    }
    /// The first controller's left stick, -1..1 with a dead zone; y up is positive.
    glm::vec2 stick() const {
        if (!controller) return glm::vec2(0.0f);
        const auto read = [&](SDL_GameControllerAxis axis) {
            const float v = static_cast<float>(SDL_GameControllerGetAxis(controller.get(), axis)) / 32767.0f;
            return std::abs(v) < kStickDeadZone ? 0.0f : std::clamp(v, -1.0f, 1.0f);
        };
        return {read(SDL_CONTROLLER_AXIS_LEFTX), -read(SDL_CONTROLLER_AXIS_LEFTY)};
    }

private:
    struct Close {
        void operator()(SDL_GameController* c) const { SDL_GameControllerClose(c); }
    };
    bool ok;
    std::unique_ptr<SDL_GameController, Close> controller;
};

/// Turns SDL events into the engine's pointer, axes and pause notices.
class EventPump {
public:
    EventPump(Engine& engine, GlContext& window) : engine(engine), window(window) {}

    /// Handles every pending event; false once the player wants to leave.
    bool poll(SdlInput& pads) {
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            switch (e.type) {
            case SDL_QUIT:
                return false;
            case SDL_KEYDOWN:
                if (e.key.keysym.sym == SDLK_ESCAPE) return false;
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
                if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) setPaused(true);
                if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) setPaused(false);
                break;
            case SDL_APP_WILLENTERBACKGROUND:
                setPaused(true);
                break;
            case SDL_APP_DIDENTERFOREGROUND:
                setPaused(false);
                break;
            case SDL_CONTROLLERDEVICEADDED:
                pads.added(e.cdevice.which);
                break;
            case SDL_CONTROLLERDEVICEREMOVED:
                pads.removed(e.cdevice.which);
                break;
            default:
                break;
            }
        }
        feedAxes(pads);
        return true;
    }

private:
    // Mouse coordinates are window points; the game works in drawable pixels (HiDPI screens differ).
    glm::vec2 mousePixels(int x, int y) const {
        int w = 0, h = 0;
        SDL_GetWindowSize(window.window(), &w, &h);
        const glm::vec2 drawable(window.drawableSize());
        const glm::vec2 ratio = w > 0 && h > 0
                                    ? drawable / glm::vec2(static_cast<float>(w), static_cast<float>(h))
                                    : glm::vec2(1.0f);
        return glm::vec2(static_cast<float>(x), static_cast<float>(y)) * ratio;
    }
    glm::vec2 touchPixels(float x, float y) const {
        return glm::vec2(x, y) * glm::vec2(window.drawableSize());
    }

    void feedAxes(const SdlInput& pads) {
        const Uint8* keys = SDL_GetKeyboardState(nullptr);
        const auto held = [keys](SDL_Scancode a, SDL_Scancode b) { return keys[a] || keys[b] ? 1.0f : 0.0f; };
        glm::vec2 axes{held(SDL_SCANCODE_RIGHT, SDL_SCANCODE_D) - held(SDL_SCANCODE_LEFT, SDL_SCANCODE_A),
                       held(SDL_SCANCODE_UP, SDL_SCANCODE_W) - held(SDL_SCANCODE_DOWN, SDL_SCANCODE_S)};
        const glm::vec2 stick = pads.stick();
        if (stick.x != 0.0f) axes.x = stick.x;
        if (stick.y != 0.0f) axes.y = stick.y;
        engine.input().feedAxis("Horizontal", axes.x);
        engine.input().feedAxis("Vertical", axes.y);
    }

    void setPaused(bool value) {
        if (value == paused) return;
        paused = value;
        engine.notifyApplicationPause(value);
    }

    Engine& engine;
    GlContext& window;
    SDL_FingerID fingerId = 0;
    bool finger = false;
    bool paused = false;
};

} // namespace

int runPlay(const PlayOptions& options) {
    if (!haveDisplay()) {
        printNoDisplay("neither DISPLAY nor WAYLAND_DISPLAY is set");
        return 1;
    }
    std::string error;
    std::unique_ptr<GlContext> window =
        GlContext::createWindow("Hourglass Road", options.width, options.height, options.fullscreen, error);
    if (!window) {
        if (error.rfind("cannot start SDL video", 0) == 0) {
            printNoDisplay(error);
        } else {
            logError(error);
        }
        return 1;
    }
    // Without a reachable display server SDL quietly falls back to a driver that shows nothing.
    if (const char* driver = SDL_GetCurrentVideoDriver();
        driver && (std::string_view(driver) == "offscreen" || std::string_view(driver) == "dummy")) {
        window.reset();
        printNoDisplay(std::string("SDL found no display server, only its '") + driver + "' video driver");
        return 1;
    }
    std::unique_ptr<Renderer> renderer = Renderer::create(error);
    if (!renderer) {
        logError("cannot start the renderer: " + error);
        return 1;
    }
    SdlInput pads;

    GameOptions gameOptions;
    gameOptions.assetDir = Game::defaultAssetDir();
    gameOptions.dataDir = options.dataDir;
    gameOptions.seed =
        options.seed != 0
            ? options.seed
            : static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    const glm::ivec2 drawable = window->drawableSize();
    gameOptions.screenWidth = static_cast<float>(drawable.x);
    gameOptions.screenHeight = static_cast<float>(drawable.y);
    Game game(gameOptions);
    Engine& engine = game.engine();
    engine.setPrefs(std::make_unique<PrefStore>(PrefStore::open(options.dataDir / "prefs.db")));
    if (options.level > 0) {
        engine.prefs().setInt("Level", options.level);
        engine.prefs().setInt("PlayerPrefsInitialized", 1);
        engine.prefs().save();
    }
    engine.services().setHeadless(false);
    engine.setAudio(Audio::open());

    SceneRenderer scene(gameOptions.assetDir);
    engine.setRenderHook([&](Engine& e) {
        const glm::ivec2 size = window->drawableSize();
        if (size.x <= 0 || size.y <= 0) return; // minimised
        scene.render(e, *renderer, *window);
        window->present();
    });
    game.engine().setDrawing(true);
    if (!game.boot(options.scene, error)) {
        logError(error);
        return 1;
    }

    EventPump pump(engine, *window);
    const double ticks = static_cast<double>(SDL_GetPerformanceFrequency());
    Uint64 last = SDL_GetPerformanceCounter();
    while (pump.poll(pads)) {
        const Uint64 frameStart = SDL_GetPerformanceCounter();
        const double real = std::min(static_cast<double>(frameStart - last) / ticks, kMaxFrameSeconds);
        last = frameStart;
        const glm::ivec2 size = window->drawableSize();
        engine.setScreenSize(static_cast<float>(size.x), static_cast<float>(size.y));
        engine.frame(real);
        // Vsync paces most screens; this keeps faster ones (and vsync-less drivers) at the target rate.
        const int rate = std::max(engine.time().targetFrameRate(), 1);
        const double spent = static_cast<double>(SDL_GetPerformanceCounter() - frameStart) / ticks;
        const double spare = 1.0 / rate - spent;
        if (spare > 0.001) SDL_Delay(static_cast<Uint32>(spare * 1000.0));
    }
    engine.setRenderHook(nullptr);
    return 0;
}

} // namespace hr

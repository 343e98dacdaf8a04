#pragma once

#include "platform/backend/Backend.hpp"
#include "platform/render/RenderTypes.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <glm/vec2.hpp>

union SDL_Event;

namespace hr {

class GlContext;
class Renderer;
class SceneRenderer;
class SdlLogRoute;
class SdlPads;
class StatsOverlay;

/// The window the game is played in and how it opens.
struct SdlWindowOptions {
    std::string title;
    int width = 540; ///< in screen points
    int height = 960;
    bool fullscreen = false;
    std::filesystem::path assetDir;      ///< where the UI's pictures are
    std::filesystem::path screenshotDir; ///< where F12 writes screenshot-N.png ("": the current folder)
    bool stats = false;                  ///< show the stats readout from the start (F3 toggles it)
};

/// A window through SDL: its GL ES context and renderer, mouse, touch, keyboard and game controller input
/// in drawable pixels (HiDPI aware), pause notices when the window loses focus, is hidden or minimised or the
/// app goes to the background, the sound card, the controller's or device's rumble and the system's link
/// handler. Frames take the real time between them (a stall counts as at most 0.1 s) and are paced to the
/// game's target frame rate. While nobody can see the window no frames run at all: the event pump sleeps
/// until it is shown again. SDL's log goes through the game's.
class SdlBackend final : public Backend {
public:
    /// How long the window took to come up, for start-up measurements.
    struct StartupTimes {
        double windowSeconds = 0.0;     ///< from open() to the window with its GL context
        double firstFrameSeconds = 0.0; ///< from there to the first frame shown; 0 until it is
    };

    /// Why open() failed.
    enum class Failure {
        NoDisplay, ///< no display server to open a window on
        Other,     ///< the window or the renderer could not start
    };

    /// Opens the window, its renderer and the controller subsystem; nullptr with `error` and `failure`
    /// when it cannot.
    static std::unique_ptr<SdlBackend> open(const SdlWindowOptions& options, std::string& error,
                                            Failure& failure);
    ~SdlBackend() override;

    /// The window's drawable size in pixels.
    glm::ivec2 drawableSize() const;

    /// Drawing on, the SDL sound device, the rumble and the SDL link opener.
    void attach(Engine& engine) override;
    /// Handles every pending SDL event and sets the screen size; false once the player closes the window or
    /// presses Escape. While the window is hidden, minimised or in the background it waits for events
    /// (using no CPU) until it is back, and the time away does not count as a frame's.
    bool pumpEvents(Engine& engine) override;
    double frameSeconds() override;
    bool drawsFrames() const override { return true; }
    /// Draws the scene and shows it (unless minimised), then waits out the rest of the frame's time. After
    /// F12 it also writes the frame as screenshotDir/screenshot-N.png (N from 1 each run) and logs the path.
    void present(Engine& engine) override;

    /// Start-up times so far (firstFrameSeconds is set by the first present that shows a frame).
    const StartupTimes& startupTimes() const { return startup; }

    /// Whether nobody can see the window (hidden, minimised or in the background), so nothing is drawn.
    bool asleep() const { return hidden || background; }
    /// Whether the stats readout is shown (play --stats, F3).
    bool statsShown() const;

private:
    SdlBackend();
    /// One event; false when it ends the run.
    bool handle(Engine& engine, const SDL_Event& e);
    glm::vec2 mousePixels(int x, int y) const;
    glm::vec2 touchPixels(float x, float y) const;
    void feedAxes(Engine& engine) const;
    void setPaused(Engine& engine, bool value);
    void writeScreenshot();
    void showStats();
    RenderStats renderWithStats(Engine& engine, glm::ivec2 size);

    std::unique_ptr<SdlLogRoute> logRoute; // first in, last out: SDL may log until it is shut down
    std::filesystem::path assetDir;
    std::filesystem::path screenshotDir;
    std::unique_ptr<GlContext> window;
    std::unique_ptr<Renderer> renderer;
    std::unique_ptr<SdlPads> pads;
    std::unique_ptr<SceneRenderer> scene;
    std::unique_ptr<StatsOverlay> overlay;
    StartupTimes startup;
    std::uint64_t contextReady = 0; // performance counter when the GL context existed
    std::uint64_t lastFrame = 0;    // performance counter at the start of the last frame
    std::uint64_t frameStart = 0;   // and of this one
    std::int64_t fingerId = 0;      // the finger that acts as the pointer, while `finger`
    bool finger = false;
    bool paused = false;
    bool hidden = false;     // hidden or minimised
    bool background = false; // the system sent the app to the background
    bool started = false;
    bool screenshotWanted = false;
    bool profilingForOverlay = false; // the readout turned the engine's profiler on, and turns it off
    double lastSeconds = 0.0;         // the frame time frameSeconds() gave last
    int screenshots = 0;
};

} // namespace hr

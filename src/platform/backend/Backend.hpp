#pragma once

namespace hr {

class Engine;

/// What the engine's frames come from and go to: a window with its event loop (backend/sdl) or fixed steps
/// fed by scripted input (backend/headless). The app drives either the same way:
///     backend.attach(engine);
///     while (backend.pumpEvents(engine)) {
///         engine.frame(backend.frameSeconds());
///         backend.present(engine);
///     }
class Backend {
public:
    Backend() = default;
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;
    virtual ~Backend() = default;

    /// Gives the engine what this backend has: Engine::drawing() set to drawsFrames(), and for a window its
    /// sound device, rumble and link opener. Once, before the first frame; the backend outlives the engine's
    /// frames.
    virtual void attach(Engine& engine) = 0;
    /// Feeds what happened since the last frame into engine.input() (pointer, axes) and the engine's pause
    /// notices; false once the run should end (the window was closed).
    virtual bool pumpEvents(Engine& engine) = 0;
    /// Real (unscaled) seconds the coming frame covers.
    virtual double frameSeconds() = 0;
    /// Whether frames are drawn.
    virtual bool drawsFrames() const = 0;
    /// Finishes the frame the engine just ran: draws and shows it, or counts it.
    virtual void present(Engine& engine) = 0;
};

} // namespace hr

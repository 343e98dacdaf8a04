#pragma once

#include "platform/backend/Backend.hpp"
#include "platform/backend/headless/InputFeed.hpp"

#include <cstdint>
#include <utility>
#include <vector>

namespace hr {

/// Runs without a window: frames of exactly 1 / fps seconds, input from a script, no sound device and no
/// link opener, so nothing leaves the process (sim, soak, shot, tests).
class HeadlessBackend final : public Backend {
public:
    /// `drawn` when something renders the frames (an offscreen shot); fps must be positive.
    HeadlessBackend(int fps, bool drawn) : step(1.0 / fps), drawn(drawn) {}

    /// The scripted input, sorted by time (real seconds since the first frame).
    void setInput(std::vector<InputEvent> events) { feed = InputFeed(std::move(events)); }

    /// Sets Engine::drawing() to drawsFrames(); installs nothing else.
    void attach(Engine& engine) override;
    /// Feeds the scripted events due at realTime(); always true, a headless run ends by its own rule.
    bool pumpEvents(Engine& engine) override;
    double frameSeconds() override { return step; }
    bool drawsFrames() const override { return drawn; }
    /// Counts the frame and moves real time on by one step.
    void present(Engine& engine) override;

    /// Real seconds run so far (a sum of steps).
    double realTime() const { return elapsed; }
    /// Frames run so far.
    std::uint64_t frames() const { return frameCount; }

private:
    InputFeed feed;
    double step;
    double elapsed = 0.0;
    std::uint64_t frameCount = 0;
    bool drawn;
};

} // namespace hr

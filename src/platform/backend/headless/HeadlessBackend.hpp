#pragma once

#include "platform/backend/Backend.hpp"
#include "platform/backend/headless/InputFeed.hpp"

#include <cstdint>
#include <utility>
#include <vector>

namespace hr {

/// Runs without a window: frames of exactly 1 / fps seconds (or of given lengths, to replay a recorded
/// session), input from a script, no sound device and no link opener, so nothing leaves the process (sim,
/// soak, shot, tests).
class HeadlessBackend final : public Backend {
public:
    /// `drawn` when something renders the frames (an offscreen shot); fps must be positive.
    HeadlessBackend(int fps, bool drawn) : step(1.0 / fps), drawn(drawn) {}

    /// The scripted input, sorted by time (real seconds since the first frame).
    void setInput(std::vector<InputEvent> events) { feed = InputFeed(std::move(events)); }

    /// The frames to run instead of fixed ones: frame k lasts seconds[k] of real time. Once they are all
    /// run, pumpEvents() says stop. Before the first frame.
    void setFrameTimes(std::vector<double> seconds) { times = std::move(seconds); }
    /// True once frame times were given and every one of them has run.
    bool framesUsedUp() const { return !times.empty() && frameCount >= times.size(); }

    /// Sets Engine::drawing() to drawsFrames(); installs nothing else.
    void attach(Engine& engine) override;
    /// Feeds the scripted events due at realTime() or bound to the coming frame. True, unless the frame
    /// times given are used up: a headless run otherwise ends by its own rule.
    bool pumpEvents(Engine& engine) override;
    /// 1 / fps, or the given length of the coming frame.
    double frameSeconds() override;
    bool drawsFrames() const override { return drawn; }
    /// Counts the frame and moves real time on by one step.
    void present(Engine& engine) override;

    /// Real seconds run so far (a sum of steps).
    double realTime() const { return elapsed; }
    /// Frames run so far.
    std::uint64_t frames() const { return frameCount; }

private:
    InputFeed feed;
    std::vector<double> times;
    double step;
    double elapsed = 0.0;
    std::uint64_t frameCount = 0;
    bool drawn;
};

} // namespace hr

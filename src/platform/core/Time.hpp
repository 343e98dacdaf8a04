#pragma once

#include <cstdint>

namespace hr {

/// Frame time. Game time is scaled by the global time scale (0 freezes it) and kept in double
/// precision so that waits land on whole frames run after run.
class Time {
public:
    /// Scaled seconds of the current frame.
    float deltaTime() const { return static_cast<float>(scaledDelta); }
    /// Scaled seconds of the current frame in double precision, for sums over many frames.
    double preciseDeltaTime() const { return scaledDelta; }
    /// Scaled seconds since launch (the clock of waits and delayed removals).
    double gameTime() const { return scaledTotal; }
    /// Real seconds since launch.
    double realTime() const { return realTotal; }
    float timeScale() const { return scale; }
    /// Global multiplier of game time; 0 freezes frame time, waits and physics steps. Negative is taken as 0.
    void setTimeScale(float value) { scale = value < 0.0f ? 0.0f : value; }
    int targetFrameRate() const { return targetRate; }
    /// Frames per second that windowed play paces itself to.
    void setTargetFrameRate(int value) { targetRate = value; }
    std::uint64_t frameCount() const { return frames; }
    /// Length of one physics step in scaled seconds.
    static constexpr double kFixedStep = 0.02;

    /// Advances the clocks by one frame of `realSeconds` (called by the frame loop).
    void advance(double realSeconds) {
        scaledDelta = realSeconds * scale;
        realTotal += realSeconds;
        scaledTotal += scaledDelta;
        ++frames;
    }

private:
    double scaledDelta = 0.0;
    double scaledTotal = 0.0;
    double realTotal = 0.0;
    float scale = 1.0f;
    int targetRate = 60;
    std::uint64_t frames = 0;
};

} // namespace hr

#pragma once

#include <functional>
#include <span>

namespace hr {

/// A sound output that pulls the mix on a thread of its own; the window backend opens one for Audio. Until
/// start() it plays silence and never calls back.
class AudioDevice {
public:
    /// Fills every sample of `out` (mono, in [-1, 1], at sampleRate()); runs on the device's thread.
    using Pull = std::function<void(std::span<float> out)>;

    AudioDevice() = default;
    AudioDevice(const AudioDevice&) = delete;
    AudioDevice& operator=(const AudioDevice&) = delete;
    /// Stops pulling, waiting for a pull under way to return.
    virtual ~AudioDevice() = default;

    /// Samples per second the device plays; fixed for its lifetime.
    virtual int sampleRate() const = 0;
    /// Starts pulling through `pull`. Main thread, once.
    virtual void start(Pull pull) = 0;
    /// Keeps the device thread out of `pull` until unlock(), so the main thread can change what it reads.
    virtual void lock() = 0;
    /// Ends a lock().
    virtual void unlock() = 0;
};

} // namespace hr

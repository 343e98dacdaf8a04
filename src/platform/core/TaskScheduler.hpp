#pragma once

#include "platform/core/BlockPool.hpp"
#include "platform/core/Ref.hpp"
#include "platform/core/Task.hpp"
#include "platform/core/TaskHandle.hpp"

#include <coroutine>
#include <cstdint>
#include <vector>

namespace hr {

class Time;

/// Runs timed tasks. A task belongs to the component that started it: when that component's node
/// leaves the active hierarchy (or is removed) all its tasks stop. Stopping a task from inside its own
/// step lets the step finish; its frame is freed once it suspends.
///
/// Waits count scaled game time and resume in the first frame at or after their end. A task resumed from
/// a wait goes on from that wait's end, not from the frame it resumed in, so a loop of waits keeps its
/// pace at any frame rate (0.075 s at 60 fps resumes after 5 and 4 frames in turn). A frame in which the
/// next wait ends too resumes the task again, at most 8 times a frame. A task that starts counts from the
/// frame's time, also when another task's step starts it.
class TaskScheduler {
public:
    explicit TaskScheduler(const Time& time);
    ~TaskScheduler();
    TaskScheduler(const TaskScheduler&) = delete;
    TaskScheduler& operator=(const TaskScheduler&) = delete;

    /// Starts `task` owned by `owner` and runs it at once up to its first wait, inside this call.
    /// An owner whose node is not active in the hierarchy starts nothing (an empty handle comes back).
    TaskHandle start(Component& owner, Task task);
    /// Ends the task for good. Empty, ended and already stopped handles are ignored.
    void stop(TaskHandle handle);
    /// Stops every task owned by this component.
    void stopOwnedBy(const Component& owner);
    /// True while the task has neither ended nor been stopped.
    bool running(TaskHandle handle) const;
    /// Resumes every task whose wait is over (frame phase after update), and again for each later wait
    /// that ended by now too.
    void resumeDue();
    std::size_t activeCount() const { return active; }
    /// Tasks currently alive that this component owns.
    std::size_t countOwnedBy(const Component& owner) const;

    /// Where the frames of tasks of this engine's components come from.
    BlockPool& framePool() { return frames; }

    /// Called by the wait awaiter.
    void suspendFor(std::uint32_t slot, double seconds);

private:
    struct Slot {
        Task::Handle coroutine;
        std::uint32_t generation = 1;
        double wakeAt = 0.0;
        // Where the task's next wait counts from: the end of the wait it resumed from, or the frame it
        // started in.
        double scheduleBase = 0.0;
        ComponentRef owner;
        bool alive = false;
        bool running = false;
        bool stopped = false;
        bool waiting = false;
    };
    void resumeSlot(std::uint32_t index, double scheduleBase);
    void release(std::uint32_t index);

    static constexpr std::size_t kSmallFrameStep = 64;   // one size class of the pool
    static constexpr std::size_t kSmallFramesUpTo = 256; // frame and its tag
    static constexpr std::size_t kSmallFramesKept = 8;   // of each such size, free from the start
    // Declared first so that it goes last, after the frames of the tasks still alive.
    BlockPool frames;
    const Time& clock;
    std::vector<Slot> slots;
    std::vector<std::uint32_t> freeSlots;
    std::vector<std::uint32_t> releasedSlots;
    std::vector<std::uint32_t> order; // slots in start order; dead ones are compacted out
    std::size_t active = 0;
    bool orderDirty = false;
};

} // namespace hr

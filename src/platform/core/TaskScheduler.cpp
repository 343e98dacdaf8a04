#include "platform/core/TaskScheduler.hpp"

#include "platform/core/Engine.hpp"
#include "platform/core/Node.hpp"
#include "platform/core/Time.hpp"

#include <algorithm>
#include <cstddef>
#include <new>

namespace hr {

namespace {
// Waits end on whole frames: a wait is over when game time is within this of its end.
constexpr double kWaitTolerance = 1e-7;
// A frame longer than a task's waits resumes it once per wait that ended within it, up to this many times:
// a zero wait, or a long stall, cannot hold the frame; the waits left over resume in the frames after.
constexpr int kMaxResumesPerFrame = 8;
} // namespace

void* allocateTaskFrame(const Component* owner, std::size_t size) {
    return BlockPool::allocateTagged(
        owner && owner->attachedToNode() ? &owner->engine().tasks().framePool() : nullptr, size);
}

void freeTaskFrame(void* frame, std::size_t) noexcept {
    BlockPool::releaseTagged(frame);
}

void WaitSeconds::await_suspend(Task::Handle handle) const {
    auto& promise = handle.promise();
    promise.scheduler->suspendFor(promise.slot, seconds);
}

TaskScheduler::TaskScheduler(const Time& time) : clock(time) {
    slots.reserve(64);
    order.reserve(64);
    freeSlots.reserve(64);
    releasedSlots.reserve(64);
    // The game's tasks are small: room for a few of each small size lets the first count-down, finish or
    // power-up of a run start without allocating.
    std::vector<std::size_t> room;
    for (std::size_t bytes = kSmallFrameStep; bytes <= kSmallFramesUpTo; bytes += kSmallFrameStep)
        room.insert(room.end(), kSmallFramesKept, bytes);
    frames.keepFree(room);
    frames.refill(room.size());
}

TaskScheduler::~TaskScheduler() {
    for (Slot& s : slots)
        if (s.alive && s.coroutine) s.coroutine.destroy();
}

TaskHandle TaskScheduler::start(Component& owner, Task task) {
    Task::Handle coroutine = task.release();
    if (!coroutine) return {};
    // Like a routine of a switched-off object: it would never be resumed, so it never starts.
    if (!owner.node().activeInHierarchy()) {
        coroutine.destroy();
        return {};
    }
    std::uint32_t index;
    if (!freeSlots.empty()) {
        index = freeSlots.back();
        freeSlots.pop_back();
    } else {
        index = static_cast<std::uint32_t>(slots.size());
        slots.emplace_back();
    }
    Slot& slot = slots[index];
    slot.coroutine = coroutine;
    slot.owner = owner.selfRef();
    slot.alive = true;
    slot.running = false;
    slot.stopped = false;
    slot.waiting = false;
    slot.wakeAt = 0.0;
    coroutine.promise().scheduler = this;
    coroutine.promise().slot = index;
    ++active;
    order.push_back(index);
    const TaskHandle handle(index, slot.generation);
    resumeSlot(index, clock.gameTime());
    return handle;
}

void TaskScheduler::suspendFor(std::uint32_t index, double seconds) {
    Slot& slot = slots[index];
    slot.waiting = true;
    slot.wakeAt = slot.scheduleBase + (seconds > 0.0 ? seconds : 0.0);
}

void TaskScheduler::resumeSlot(std::uint32_t index, double scheduleBase) {
    {
        Slot& slot = slots[index];
        slot.running = true;
        slot.waiting = false;
        slot.scheduleBase = scheduleBase;
        Task::Handle h = slot.coroutine;
        h.resume();
    }
    // The slot vector may have grown while the step ran (it started other tasks): index again.
    Slot& slot = slots[index];
    slot.running = false;
    if (slot.stopped || slot.coroutine.done()) release(index);
}

void TaskScheduler::release(std::uint32_t index) {
    Slot& slot = slots[index];
    if (!slot.alive) return;
    Task::Handle h = slot.coroutine;
    slot.coroutine = {};
    slot.alive = false;
    slot.stopped = false;
    slot.waiting = false;
    ++slot.generation;
    // The slot is reused only after the start order has been compacted, so it never appears twice there.
    releasedSlots.push_back(index);
    --active;
    orderDirty = true;
    if (h) h.destroy();
}

void TaskScheduler::stop(TaskHandle handle) {
    if (!handle.isSet() || handle.slotIndex() >= slots.size()) return;
    Slot& slot = slots[handle.slotIndex()];
    if (!slot.alive || slot.generation != handle.generation() || slot.stopped) return;
    slot.stopped = true;
    // A running frame (this task's own step, or one further up the call chain) is freed once it suspends.
    if (!slot.running) release(handle.slotIndex());
}

void TaskScheduler::stopOwnedBy(const Component& owner) {
    const ComponentRef ref = owner.selfRef();
    for (std::uint32_t i = 0; i < slots.size(); ++i) {
        Slot& slot = slots[i];
        if (slot.alive && !slot.stopped && slot.owner == ref) stop(TaskHandle(i, slot.generation));
    }
}

bool TaskScheduler::running(TaskHandle handle) const {
    if (!handle.isSet() || handle.slotIndex() >= slots.size()) return false;
    const Slot& slot = slots[handle.slotIndex()];
    return slot.alive && !slot.stopped && slot.generation == handle.generation();
}

std::size_t TaskScheduler::countOwnedBy(const Component& owner) const {
    const ComponentRef ref = owner.selfRef();
    return static_cast<std::size_t>(std::count_if(slots.begin(), slots.end(), [&ref](const Slot& s) {
        return s.alive && !s.stopped && s.owner == ref;
    }));
}

void TaskScheduler::resumeDue() {
    const double due = clock.gameTime() + kWaitTolerance;
    // Index loop over the start order; tasks started during this walk are appended and checked too.
    for (std::size_t i = 0; i < order.size(); ++i) {
        const std::uint32_t index = order[i];
        for (int n = 0; n < kMaxResumesPerFrame; ++n) {
            // Indexed again each time: a step that starts tasks may grow the slot vector.
            const Slot& slot = slots[index];
            // Most tasks are still waiting: that test first.
            if (!slot.waiting || slot.wakeAt > due || !slot.alive || slot.stopped || slot.running) break;
            // A member task whose component was removed must never touch it again.
            const ComponentRef subject = slot.coroutine.promise().subject;
            if (subject.generation() != 0 && !subject) {
                release(index);
                break;
            }
            // The task goes on from the end of its wait, not from this frame: its next wait keeps the pace.
            resumeSlot(index, slot.wakeAt);
        }
    }
    if (orderDirty) {
        std::erase_if(order, [this](std::uint32_t index) { return !slots[index].alive; });
        freeSlots.insert(freeSlots.end(), releasedSlots.begin(), releasedSlots.end());
        releasedSlots.clear();
        orderDirty = false;
    }
}

} // namespace hr

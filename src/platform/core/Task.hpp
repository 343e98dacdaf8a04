#pragma once

#include "platform/core/Component.hpp"
#include "platform/core/Ref.hpp"

#include <concepts>
#include <coroutine>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <type_traits>
#include <utility>

namespace hr {

class TaskScheduler;

/// Coroutine frame memory for a task of `owner` (its engine's pool; the heap when null or not on a node).
void* allocateTaskFrame(const Component* owner, std::size_t size);
/// Gives back a frame from allocateTaskFrame, with the same size.
void freeTaskFrame(void* frame, std::size_t size) noexcept;

/// A timed task: a coroutine that runs across frames, written as `for (;;) { ...; co_await wait(0.05); }`.
/// Creating one runs nothing; TaskScheduler::start runs it at once up to its first wait.
/// A member coroutine of a component is bound to that component: if the component is removed,
/// the task never resumes again.
class Task {
public:
    struct promise_type {
        promise_type() = default;
        template <class Self, class... Args>
        requires std::derived_from<std::remove_cvref_t<Self>, Component>
        explicit promise_type(Self& self, Args&&...) : subject(self.selfRef()) {}

        // A component's tasks take their frames from its engine's pool (TaskScheduler::framePool): a
        // count-down started again and again allocates nothing after the first. Other coroutines use the
        // heap.
        template <class Self, class... Args>
        requires std::derived_from<std::remove_cvref_t<Self>, Component>
        static void* operator new(std::size_t size, Self& self, Args&&...) {
            return allocateTaskFrame(&self, size);
        }
        static void* operator new(std::size_t size) { return allocateTaskFrame(nullptr, size); }
        static void operator delete(void* frame, std::size_t size) noexcept { freeTaskFrame(frame, size); }

        Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() { std::terminate(); }

        TaskScheduler* scheduler = nullptr;
        std::uint32_t slot = 0;
        ComponentRef subject;
    };
    using Handle = std::coroutine_handle<promise_type>;

    Task() = default;
    Task(Task&& other) noexcept : handle(std::exchange(other.handle, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            reset();
            handle = std::exchange(other.handle, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { reset(); }

    bool valid() const { return static_cast<bool>(handle); }
    /// Hands the coroutine over (to the scheduler).
    Handle release() { return std::exchange(handle, {}); }

private:
    explicit Task(Handle h) : handle(h) {}
    void reset() {
        if (handle) handle.destroy();
        handle = {};
    }
    Handle handle;
};

/// Awaiter of a wait in scaled game time.
struct WaitSeconds {
    double seconds;
    bool await_ready() const noexcept { return false; }
    void await_suspend(Task::Handle handle) const;
    void await_resume() const noexcept {}
};

/// `co_await wait(s)`: resumes in the first frame at or after s seconds of scaled game time from when the
/// task's previous wait ended (or from the frame it started in), so waits in a row never drift.
inline WaitSeconds wait(double seconds) {
    return WaitSeconds{seconds};
}

} // namespace hr

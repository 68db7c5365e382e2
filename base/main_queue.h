#pragma once

#include <atomic>
#include <cassert>
#include <chrono>
#include <functional>
#include <memory>
#include <utility>

namespace brontel::base {

using Duration = std::chrono::nanoseconds;
using Task = std::function<void()>;

// Shared between a queue and the handle of one scheduled task. Cancellation only flips the flag:
// the queue checks it right before running, so cancelling from inside another task is safe.
struct TimerState {
    std::atomic<bool> cancelled{false};
    std::function<void()> onCancel;  // lets a backend release its own timer object
};

// Owns one scheduled task: destroying or reassigning the handle cancels it, so a timer kept as a
// member can never fire after its owner is gone, and re-arming cancels the previous timer.
class TimerHandle {
public:
    TimerHandle() = default;
    explicit TimerHandle(std::shared_ptr<TimerState> state) : state_(std::move(state)) {}
    TimerHandle(const TimerHandle&) = delete;
    TimerHandle& operator=(const TimerHandle&) = delete;
    TimerHandle(TimerHandle&& other) noexcept : state_(std::move(other.state_)) {}
    TimerHandle& operator=(TimerHandle&& other) noexcept {
        if (this != &other) {
            cancel();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~TimerHandle() { cancel(); }

    void cancel() {
        if (!state_) return;
        auto state = std::move(state_);
        if (!state->cancelled.exchange(true) && state->onCancel) state->onCancel();
    }
    bool active() const { return state_ && !state_->cancelled.load(); }

private:
    std::shared_ptr<TimerState> state_;
};

// The main thread's run loop as the core sees it.
class MainQueue {
public:
    virtual ~MainQueue() = default;

    // From any thread. Never runs the task inside the call; tasks posted for the same moment run
    // in the order they were posted.
    virtual void post(Task task) = 0;

    // Main thread only. The task runs once after `delay` unless the handle is gone first.
    [[nodiscard]] virtual TimerHandle postAfter(Duration delay, Task task) = 0;

    // Main thread only. The task runs every `interval` until the handle is gone.
    [[nodiscard]] virtual TimerHandle repeat(Duration interval, Task task) = 0;

    virtual bool isMainThread() const = 0;
};

// Debug builds check that main-thread-only operations are called where they must be.
#ifndef NDEBUG
#define BRONTEL_ASSERT_MAIN(queue) assert((queue).isMainThread())
#else
#define BRONTEL_ASSERT_MAIN(queue) ((void)0)
#endif

// Work posted to a thread or a timer that holds its owner weakly does nothing once the owner is
// gone.
template <class T, class F>
auto weakly(const std::shared_ptr<T>& owner, F fn) {
    return [weak = std::weak_ptr<T>(owner), fn = std::move(fn)]() mutable {
        if (auto strong = weak.lock()) fn(*strong);
    };
}

}  // namespace brontel::base

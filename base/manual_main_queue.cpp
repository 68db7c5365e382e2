/*
 * Simulated main queue: work lives in a map keyed by due time, then sequence number, so it runs
 * earliest first and, at equal times, in posting order. runNextDue takes one due item under the
 * lock, moves virtual time up to its due time, re-arms repeating work, then runs the task with the
 * lock released. runUntilIdle and advanceTo call it until nothing due is left.
 */
#include "base/manual_main_queue.h"

namespace brontel::base {

ManualMainQueue::ManualMainQueue(uint64_t startHostNs, WallTime startWall)
    : now_(startHostNs),
      startHost_(startHostNs),
      startWall_(startWall),
      mainThread_(std::this_thread::get_id()) {}

void ManualMainQueue::schedule(uint64_t dueNs, Item item) {
    std::lock_guard lock(mutex_);
    items_.emplace(Key{dueNs, seq_++}, std::move(item));
}

void ManualMainQueue::post(Task task) {
    uint64_t due;
    {
        std::lock_guard lock(mutex_);
        due = now_;
    }
    schedule(due, Item{std::move(task), nullptr, Duration{0}});
}

TimerHandle ManualMainQueue::postAfter(Duration delay, Task task) {
    auto state = std::make_shared<TimerState>();
    // Negative delays clamp to zero, making the task due now.
    const auto d = delay.count() < 0 ? 0 : static_cast<uint64_t>(delay.count());
    schedule(nowNs() + d, Item{std::move(task), state, Duration{0}});
    return TimerHandle(state);
}

TimerHandle ManualMainQueue::repeat(Duration interval, Task task) {
    auto state = std::make_shared<TimerState>();
    // A non-positive interval becomes 1 ns: zero would make the item one-shot in runNextDue, and
    // the step keeps runUntilIdle from looping on it forever.
    if (interval.count() <= 0) interval = Duration{1};
    schedule(nowNs() + static_cast<uint64_t>(interval.count()), Item{std::move(task), state, interval});
    return TimerHandle(state);
}

bool ManualMainQueue::isMainThread() const {
    std::lock_guard lock(mutex_);
    return std::this_thread::get_id() == mainThread_;
}

void ManualMainQueue::adoptCurrentThread() {
    std::lock_guard lock(mutex_);
    mainThread_ = std::this_thread::get_id();
}

bool ManualMainQueue::runNextDue(uint64_t limitNs) {
    Item item;
    uint64_t due = 0;
    {
        std::lock_guard lock(mutex_);
        // Cancelled work is dropped without running.
        while (!items_.empty()) {
            auto it = items_.begin();
            if (std::get<0>(it->first) > limitNs) return false;
            if (it->second.state && it->second.state->cancelled.load()) {
                items_.erase(it);
                continue;
            }
            due = std::get<0>(it->first);
            item = std::move(it->second);
            items_.erase(it);
            // Time never goes back: work due before now_ runs without moving the clock.
            if (due > now_) now_ = due;
            break;
        }
        if (!item.task) return false;
        // The next run counts from this run's due time, so a 300 ms repeat started at t runs at
        // t+300, t+600 and t+900 ms during advance(1s).
        if (item.interval.count() > 0) {
            // Re-arm before running, so the task may cancel its own handle.
            items_.emplace(Key{due + static_cast<uint64_t>(item.interval.count()), seq_++},
                           Item{item.task, item.state, item.interval});
        }
    }
    // Running outside the lock lets the task post or schedule more work; std::mutex is not
    // recursive.
    item.task();
    return true;
}

void ManualMainQueue::runUntilIdle() {
    while (runNextDue(nowNs())) {
    }
}

void ManualMainQueue::advance(Duration d) {
    const auto step = d.count() < 0 ? 0 : static_cast<uint64_t>(d.count());
    advanceTo(nowNs() + step);
}

void ManualMainQueue::advanceTo(uint64_t hostNs) {
    while (runNextDue(hostNs)) {
    }
    std::lock_guard lock(mutex_);
    // The clock ends at hostNs even when the last task was due earlier.
    if (hostNs > now_) now_ = hostNs;
}

uint64_t ManualMainQueue::nowNs() const {
    std::lock_guard lock(mutex_);
    return now_;
}

size_t ManualMainQueue::pendingCount() const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& [key, item] : items_) {
        // Plain posts have no state and always count.
        if (!item.state || !item.state->cancelled.load()) ++n;
    }
    return n;
}

WallTime ManualMainQueue::VirtualWall::now() const {
    // Wall time is startWall_ plus the host time elapsed since startHost_; advancing 5 s moves it
    // 5 s.
    const auto elapsed = std::chrono::nanoseconds(q_.nowNs() - q_.startHost_);
    return q_.startWall_ + std::chrono::duration_cast<WallTime::duration>(elapsed);
}

}  // namespace brontel::base

/*
 * Runs tasks one at a time, in the order they were submitted, on a single worker thread started by
 * the constructor. `async` appends to a locked deque and wakes the worker, `run` pops tasks from
 * the front, and the destructor sets the stop flag and then joins.
 */
#include "base/serial_queue.h"

#include <future>
#include <pthread.h>

namespace brontel::base {

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)) {
    worker_ = std::thread([this] { run(); });
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (worker_.joinable()) worker_.join();
}

void SerialQueue::async(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    cv_.notify_one();
}

void SerialQueue::drain() {
    // On the worker itself, the marker task could only run after this call returns, so waiting for
    // it would deadlock.
    if (isCurrent()) return;
    std::promise<void> done;
    auto future = done.get_future();
    async([&done] { done.set_value(); });
    future.wait();
}

void SerialQueue::run() {
    // Linux limits thread names to 15 characters; the tail of the label is the telling part.
    std::string name = label_.size() > 15 ? label_.substr(label_.size() - 15) : label_;
    pthread_setname_np(pthread_self(), name.c_str());
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            // Stopping takes effect only once the deque is empty.
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // Runs outside the lock, so a task may call `async` again.
        task();
    }
}

}  // namespace brontel::base

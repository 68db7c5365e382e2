#pragma once

#include <memory>
#include <mutex>

#include "base/main_queue.h"

namespace brontel::base {

// A way back to the main queue for threads that may outlive it: they hold the gate (shared), the
// owner closes it before the queue goes, and whatever is posted after that is dropped.
class QueueGate {
  public:
    explicit QueueGate(MainQueue* queue) : queue_(queue) {}

    // Any thread. False, and the task dropped, once closed.
    bool post(Task task) {
        std::lock_guard lock(mutex_);
        if (!queue_) return false;
        queue_->post(std::move(task));
        return true;
    }
    void close() {
        std::lock_guard lock(mutex_);
        queue_ = nullptr;
    }

  private:
    std::mutex mutex_;
    MainQueue* queue_;
};

}  // namespace brontel::base

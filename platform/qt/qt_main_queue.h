#pragma once

#include <QObject>
#include <memory>

#include "base/main_queue.h"

namespace brontel::platform {

// The main queue on Qt's event loop of the thread that makes it (QtCore only, so it also runs
// without a display).
class QtMainQueue final : public base::MainQueue {
public:
    QtMainQueue();
    ~QtMainQueue() override;

    void post(base::Task task) override;
    base::TimerHandle postAfter(base::Duration delay, base::Task task) override;
    base::TimerHandle repeat(base::Duration interval, base::Task task) override;
    bool isMainThread() const override;

private:
    std::unique_ptr<QObject> context_;
};

}  // namespace brontel::platform

/*
 * Runs tasks on the Qt event loop of the thread that built the queue, through a QObject context
 * living on that thread. post queues a call on that object. postAfter and repeat start timers
 * parented to it, whose TimerState lets a handle cancel them.
 */
#include "platform/qt/qt_main_queue.h"

#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <chrono>

namespace brontel::platform {

namespace {
std::chrono::milliseconds toTimerMs(base::Duration d) {
    // Qt timers count whole milliseconds; round up so work never runs early.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(d);
    return ms.count() < 0 ? std::chrono::milliseconds(0) : ms;
}
}  // namespace

QtMainQueue::QtMainQueue() : context_(std::make_unique<QObject>()) {}

QtMainQueue::~QtMainQueue() = default;

void QtMainQueue::post(base::Task task) {
    QMetaObject::invokeMethod(context_.get(), std::move(task), Qt::QueuedConnection);
}

base::TimerHandle QtMainQueue::postAfter(base::Duration delay, base::Task task) {
    auto state = std::make_shared<base::TimerState>();
    auto* timer = new QTimer(context_.get());
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QPointer<QTimer> guard(timer);
    // The one-shot timer deletes itself after firing. The cancelled flag is checked at fire time,
    // so a cancel whose queued stop has not yet run still suppresses the task.
    QObject::connect(timer, &QTimer::timeout, timer, [state, task = std::move(task), timer] {
        timer->deleteLater();
        if (!state->cancelled.load()) task();
    });
    // The stop is queued to the timer's own thread. The QPointer turns null once the timer is
    // deleted, so cancelling after it fired does nothing.
    state->onCancel = [guard] {
        if (guard) QMetaObject::invokeMethod(guard.data(), [g = guard] {
                if (g) {
                    g->stop();
                    g->deleteLater();
                }
            }, Qt::QueuedConnection);
    };
    timer->start(toTimerMs(delay));
    return base::TimerHandle(state);
}

base::TimerHandle QtMainQueue::repeat(base::Duration interval, base::Task task) {
    auto state = std::make_shared<base::TimerState>();
    auto* timer = new QTimer(context_.get());
    timer->setTimerType(Qt::PreciseTimer);
    QPointer<QTimer> guard(timer);
    QObject::connect(timer, &QTimer::timeout, timer, [state, task = std::move(task)] {
        if (!state->cancelled.load()) task();
    });
    state->onCancel = [guard] {
        if (guard) QMetaObject::invokeMethod(guard.data(), [g = guard] {
                if (g) {
                    g->stop();
                    g->deleteLater();
                }
            }, Qt::QueuedConnection);
    };
    auto ms = toTimerMs(interval);
    // A 0 ms Qt timer fires on every pass of the event loop, so a zero interval is raised to 1 ms.
    timer->start(ms.count() == 0 ? std::chrono::milliseconds(1) : ms);
    return base::TimerHandle(state);
}

bool QtMainQueue::isMainThread() const { return QThread::currentThread() == context_->thread(); }

}  // namespace brontel::platform

/*
 * Tests QtMainQueue by pumping the Qt event loop on the test thread, which the queue must report
 * as its main thread. Posted work must run later and in order, whichever thread posted it.
 * One-shot timers fire once, a timer whose handle is dropped never fires, a repeating timer can
 * cancel itself from inside its own callback, and a handle may be cancelled after its queue is
 * gone.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <thread>
#include <vector>

#include "platform/qt/qt_main_queue.h"

using namespace std::chrono_literals;
using brontel::platform::QtMainQueue;

namespace {
// Runs the event loop until `done` or a generous deadline; the deadline only guards a hang.
template <class F>
bool spinUntil(F done, std::chrono::milliseconds limit = 5s) {
    QDeadlineTimer deadline(limit);
    while (!done() && !deadline.hasExpired()) {
        // Each pass handles pending events for at most 10 ms, so the predicate is rechecked often.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // The predicate is checked again after the loop, so a success reached exactly at the deadline
    // still counts.
    return done();
}
}  // namespace

TEST(QtMainQueue, PostRunsLaterInOrderFromAnyThread) {
    QtMainQueue q;
    std::vector<int> order;
    q.post([&] { order.push_back(1); });
    // The thread is joined before the third post, which fixes the order of the three posts as 1,
    // 2, 3.
    std::thread([&] { q.post([&] { order.push_back(2); }); }).join();
    q.post([&] { order.push_back(3); });
    // Nothing runs inside `post`; the work waits for the event loop.
    EXPECT_TRUE(order.empty());
    ASSERT_TRUE(spinUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(q.isMainThread());
    bool other = true;
    std::thread([&] { other = q.isMainThread(); }).join();
    EXPECT_FALSE(other);
}

TEST(QtMainQueue, TimersFireOnceAndCancelledOnesNever) {
    QtMainQueue q;
    int fired = 0, cancelled = 0, repeats = 0;
    auto once = q.postAfter(20ms, [&] { ++fired; });
    {
        // The handle is destroyed at the end of this block, and that alone must keep the 10 ms
        // timer from firing.
        auto gone = q.postAfter(10ms, [&] { ++cancelled; });
    }
    brontel::base::TimerHandle rep;
    rep = q.repeat(5ms, [&] {
        // Cancelling from inside the callback must stop the repeat at exactly three calls.
        if (++repeats == 3) rep.cancel();
    });
    ASSERT_TRUE(spinUntil([&] { return fired == 1 && repeats >= 3; }));
    // Give any wrongly surviving timer the chance to misbehave.
    spinUntil([] { return false; }, 100ms);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(cancelled, 0);
    EXPECT_EQ(repeats, 3);
}

TEST(QtMainQueue, HandlesOutlivingTheQueueAreHarmless) {
    brontel::base::TimerHandle h;
    {
        QtMainQueue q;
        h = q.postAfter(1ms, [] {});
    }
    // The queue is already destroyed here; the cancel must do nothing and must not crash.
    h.cancel();
    SUCCEED();
}

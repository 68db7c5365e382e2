/*
 * Tests ManualMainQueue, a main queue whose tasks run only inside runUntilIdle() or advance() and
 * whose clocks move only when advance() is called, so timer tests finish at once with fixed
 * results. It also tests weakly(), which binds a task to an owner held through a weak reference,
 * and QueueGate, which lets other threads post until it is closed.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/manual_main_queue.h"
#include "base/queue_gate.h"

using namespace std::chrono_literals;
using brontel::base::ManualMainQueue;
using brontel::base::TimerHandle;

TEST(ManualMainQueue, PostNeverRunsInsideTheCallAndKeepsOrder) {
    ManualMainQueue q;
    std::vector<int> order;
    q.post([&] {
        order.push_back(1);
        q.post([&] { order.push_back(3); });  // posted while running: after the ones before it
    });
    q.post([&] { order.push_back(2); });
    EXPECT_TRUE(order.empty());
    q.runUntilIdle();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(ManualMainQueue, TimersRunInDueOrderWithTheClockAtTheirDueTime) {
    ManualMainQueue q;
    // t0 is taken as the baseline because the manual clock need not start at zero.
    const uint64_t t0 = q.nowNs();
    std::vector<std::pair<std::string, uint64_t>> runs;
    // The callbacks read hostClock() while running, which shows that the clock stands at each
    // timer's due time rather than at the end of the advance.
    auto a = q.postAfter(300ms, [&] { runs.push_back({"a", q.hostClock().nowNs() - t0}); });
    auto b = q.postAfter(100ms, [&] { runs.push_back({"b", q.hostClock().nowNs() - t0}); });
    auto c = q.postAfter(100ms, [&] { runs.push_back({"c", q.hostClock().nowNs() - t0}); });
    q.advance(99ms);
    EXPECT_TRUE(runs.empty());
    q.advance(1ms);
    ASSERT_EQ(runs.size(), 2u);  // same due time: posting order
    EXPECT_EQ(runs[0].first, "b");
    EXPECT_EQ(runs[1].first, "c");
    // 100 ms is 100,000,000 ns.
    EXPECT_EQ(runs[0].second, 100'000'000u);
    q.advance(1s);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[2], (std::pair<std::string, uint64_t>{"a", 300'000'000u}));
    // 99 ms, 1 ms and 1 s add up to 1.1 s; advance() leaves the clock at the end of the span, not
    // at the last due timer.
    EXPECT_EQ(q.nowNs() - t0, 1'100'000'000u);
}

TEST(ManualMainQueue, DestroyingOrReassigningAHandleCancels) {
    ManualMainQueue q;
    int fired = 0;
    {
        // h is destroyed at the end of this block, which cancels its timer.
        auto h = q.postAfter(10ms, [&] { ++fired; });
    }
    std::optional<TimerHandle> timer;
    timer = q.postAfter(10ms, [&] { fired += 10; });
    timer = q.postAfter(20ms, [&] { fired += 100; });  // re-arming cancels the previous one
    q.advance(1s);
    EXPECT_EQ(fired, 100);
    // Cancelled timers leave nothing pending behind them.
    EXPECT_EQ(q.pendingCount(), 0u);
}

TEST(ManualMainQueue, CancelFromInsideAnEarlierTaskAtTheSameTime) {
    ManualMainQueue q;
    int fired = 0;
    TimerHandle second;
    // Both timers are due at 50 ms, so first runs before second in posting order and cancels it
    // before its turn; second is assigned after first is posted.
    auto first = q.postAfter(50ms, [&] { second.cancel(); });
    second = q.postAfter(50ms, [&] { ++fired; });
    q.advance(50ms);
    EXPECT_EQ(fired, 0);
}

TEST(ManualMainQueue, RepeatRunsEveryIntervalUntilCancelledEvenFromItself) {
    ManualMainQueue q;
    int ticks = 0;
    TimerHandle h;
    // Cancelling from inside its own callback stops the repeat; without it, 10 s at 500 ms would
    // give 20 ticks.
    h = q.repeat(500ms, [&] {
        if (++ticks == 3) h.cancel();
    });
    q.advance(10s);
    EXPECT_EQ(ticks, 3);
}

TEST(ManualMainQueue, WorkPostedFromAnotherThreadRunsOnTheNextTurn) {
    ManualMainQueue q;
    int ran = 0;
    bool onMain = false;
    std::thread t([&] {
        // The test thread, which created q, counts as the main thread, and this one does not.
        EXPECT_FALSE(q.isMainThread());
        q.post([&] {
            ++ran;
            onMain = q.isMainThread();
        });
    });
    t.join();
    // After the join the task is only queued; it runs on the main thread's next turn.
    EXPECT_EQ(ran, 0);
    q.runUntilIdle();
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(onMain);
}

TEST(ManualMainQueue, WallClockMovesWithHostTime) {
    ManualMainQueue q;
    const auto w0 = q.wallClock().now();
    // The wall clock moves by exactly the advanced span.
    q.advance(1500ms);
    EXPECT_EQ(q.wallClock().now() - w0, std::chrono::milliseconds(1500));
}

TEST(Weakly, PostedWorkDoesNothingOnceTheOwnerIsGone) {
    ManualMainQueue q;
    // The count lives outside the owner, so a call that reaches an owner kept alive by the task
    // itself is counted too.
    int reached = 0;
    struct Owner {
        int* reached;
    };
    auto owner = std::make_shared<Owner>(Owner{&reached});
    // weakly() wraps the call so that it runs only while the owner is still alive when the task
    // comes up.
    q.post(brontel::base::weakly(owner, [](Owner& o) { ++*o.reached; }));
    q.runUntilIdle();
    EXPECT_EQ(reached, 1);
    std::weak_ptr<Owner> weak = owner;
    q.post(brontel::base::weakly(owner, [](Owner& o) { ++*o.reached; }));
    owner.reset();
    EXPECT_TRUE(weak.expired());  // the pending task does not keep it alive
    q.runUntilIdle();
    EXPECT_EQ(reached, 1);
}

TEST(QueueGate, ThreadsThatOutliveTheQueueHaveTheirWorkDropped) {
    auto queue = std::make_unique<ManualMainQueue>();
    auto gate = std::make_shared<brontel::base::QueueGate>(queue.get());
    int ran = 0;
    // While the gate is open, post() from another thread forwards the task to the queue and
    // returns true.
    std::thread([gate, &ran] { EXPECT_TRUE(gate->post([&ran] { ++ran; })); }).join();
    queue->runUntilIdle();
    EXPECT_EQ(ran, 1);
    // The gate is closed before the queue is destroyed, so later posts cannot reach the queue.
    gate->close();
    queue.reset();  // the queue is gone; a late worker must not touch it
    // After close(), post() returns false and the task never runs.
    std::thread([gate, &ran] { EXPECT_FALSE(gate->post([&ran] { ++ran; })); }).join();
    EXPECT_EQ(ran, 1);
}

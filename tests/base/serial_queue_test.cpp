/*
 * Checks that SerialQueue runs tasks one at a time, in submission order, on a thread other than
 * the caller's, and that its destructor runs work still queued.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "base/serial_queue.h"

using brontel::base::SerialQueue;

TEST(SerialQueue, RunsTasksOneAtATimeInSubmissionOrderOnItsOwnThread) {
    std::vector<int> order;
    std::atomic<int> running{0};
    bool overlapped = false;
    std::thread::id worker;
    {
        SerialQueue q("com.brontel.test");
        for (int i = 0; i < 200; ++i) {
            q.async([&, i] {
                // fetch_add returns the count before this task entered, so a nonzero value means
                // two tasks overlapped.
                if (running.fetch_add(1) != 0) overlapped = true;
                order.push_back(i);
                worker = std::this_thread::get_id();
                EXPECT_TRUE(q.isCurrent());
                running.fetch_sub(1);
            });
        }
        q.drain();
        EXPECT_EQ(order.size(), 200u);
        EXPECT_FALSE(q.isCurrent());
    }
    EXPECT_FALSE(overlapped);
    EXPECT_NE(worker, std::this_thread::get_id());
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
}

TEST(SerialQueue, DestructionFinishesQueuedWork) {
    std::atomic<int> done{0};
    {
        SerialQueue q("q");
        // No drain here: only the destructor can bring done to 50.
        for (int i = 0; i < 50; ++i) q.async([&] { ++done; });
    }
    EXPECT_EQ(done.load(), 50);
}

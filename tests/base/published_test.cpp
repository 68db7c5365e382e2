/*
 * Tests Published<T>, a value holder that calls subscribers on each assignment, and Subscription,
 * the handle that keeps a subscription alive until it is cancelled or replaced. SubscribeOptions
 * choose whether the current value is delivered at subscribe time, whether equal successive values
 * are dropped, and whether delivery happens at once or is posted to a queue.
 */
#include <gtest/gtest.h>

#include <vector>

#include "base/manual_main_queue.h"
#include "base/published.h"

using brontel::base::ManualMainQueue;
using brontel::base::Published;
using brontel::base::SubscribeOptions;

TEST(Published, DeliveryRules) {
    struct Case {
        const char* name;
        SubscribeOptions options;
        std::vector<double> expected;  // after subscribing to 1 and setting 1, 2, 2, 3
    };
    ManualMainQueue q;
    // With default options, subscribing delivers the current 1, and every assignment is delivered,
    // even one equal to the value before it.
    const Case cases[] = {
        {"all", {}, {1, 1, 2, 2, 3}},
        {"skip current", {.skipCurrent = true}, {1, 2, 2, 3}},
        {"drop duplicates", {.removeDuplicates = true}, {1, 2, 3}},
        // The current value still seeds the comparison when it is not delivered.
        {"skip and drop", {.skipCurrent = true, .removeDuplicates = true}, {2, 3}},
        {"later on main", {.skipCurrent = true, .deliverLaterOn = &q}, {1, 2, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Published<double> value(1);
        std::vector<double> got;
        // sub lives until the end of each loop pass, so each case subscribes to its own fresh
        // value.
        auto sub = value.subscribe([&](const double& v) { got.push_back(v); }, c.options);
        for (double v : {1.0, 2.0, 2.0, 3.0}) value = v;
        q.runUntilIdle();
        EXPECT_EQ(got, c.expected);
    }
}

TEST(Published, LaterDeliveryCarriesEachChangeAndRunsAfterWorkPostedBefore) {
    ManualMainQueue q;
    Published<int> value(0);
    std::vector<std::string> log;
    auto sub = value.subscribe([&](const int& v) { log.push_back("sub " + std::to_string(v)); },
                               {.skipCurrent = true, .deliverLaterOn = &q});
    // Each assignment posts its own delivery carrying that value, so both 1 and 2 reach the
    // subscriber, in the order they were posted among other work.
    value = 1;
    q.post([&] { log.push_back("posted"); });
    value = 2;
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(value.get(), 2);  // the value is stored at once
    q.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"sub 1", "posted", "sub 2"}));
}

TEST(Published, SubscribersSeeTheStoredValueAndRunInSubscriptionOrder) {
    Published<int> value(0);
    std::vector<std::string> log;
    // Handler a also prints value.get(), which shows that the new value is stored before any
    // subscriber is called.
    auto a = value.subscribe([&](const int& v) { log.push_back("a" + std::to_string(v) +
                                                               std::to_string(value.get())); },
                             {.skipCurrent = true});
    auto b = value.subscribe([&](const int& v) { log.push_back("b" + std::to_string(v)); },
                             {.skipCurrent = true});
    value = 7;
    EXPECT_EQ(log, (std::vector<std::string>{"a77", "b7"}));
}

TEST(Published, CancelledSubscriptionGetsNothingIncludingQueuedDeliveries) {
    ManualMainQueue q;
    Published<int> value(0);
    int now = 0, later = 0;
    brontel::base::Subscription direct =
        value.subscribe([&](const int&) { ++now; }, {.skipCurrent = true});
    brontel::base::Subscription queued =
        value.subscribe([&](const int&) { ++later; }, {.skipCurrent = true, .deliverLaterOn = &q});
    // The direct subscriber is called during this assignment, while the queued one only has a
    // delivery posted, and it is cancelled before the queue runs, so later stays 0.
    value = 1;
    direct.cancel();
    queued = brontel::base::Subscription();  // reassigning cancels too
    value = 2;
    q.runUntilIdle();
    EXPECT_EQ(now, 1);
    EXPECT_EQ(later, 0);
}

TEST(Published, AHandlerMaySetAnotherValueOrUnsubscribeItself) {
    Published<int> a(0), b(0);
    brontel::base::Subscription self;
    int calls = 0;
    // The handler assigns another Published and cancels its own subscription while it is running,
    // so the later assignment a = 2 reaches no one.
    self = a.subscribe(
        [&](const int& v) {
            ++calls;
            b = v * 10;
            self.cancel();
        },
        {.skipCurrent = true});
    a = 1;
    a = 2;
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(b.get(), 10);
}

/*
 * Drives FramePacer with synthetic display-link callbacks. The tests check how it learns the
 * refresh period, divides fast displays down, keeps a smoothed presentation clock and coalesces
 * callbacks while a draw is pending. IdleRule, which decides whether an idle tick draws, is
 * checked in virtual time. Link gives linkFired a target time and a host time 4 ms earlier, then
 * calls drawFinished whenever a draw was posted. Each test therefore controls only timing and
 * whether draws complete. All times are in nanoseconds, starting at kT0 = 5 s.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "log_fixture.h"
#include "render/cadence_stats.h"
#include "render/frame_pacing.h"

namespace brontel::render {
namespace {

// Refresh periods of 60 Hz and 120 Hz in nanoseconds, rounded to the nearest nanosecond.
constexpr double k60 = 16'666'667.0;
constexpr double k120 = 8'333'333.0;
constexpr double kT0 = 5e9;

// Callbacks of a regular link; each posted draw runs before the next callback unless told not to.
struct Link {
    FramePacer& pacer;
    double next = kT0;
    double period;
    bool drawsRun = true;

    // shift moves only this callback; next keeps advancing by whole periods, so later callbacks
    // return to the regular grid.
    FramePacer::Tick fire(double shift = 0) {
        const double target = next + shift;
        next += period;
        auto t = pacer.linkFired(target, static_cast<uint64_t>(target - 4e6));
        if (drawsRun && t.postDraw) pacer.drawFinished();
        return t;
    }
};

// At 60 Hz every callback is a frame tick. After ten callbacks the clock sits on the tenth target,
// kT0 + 9 periods.
TEST(FramePacing, SixtyHertzDrawsEveryCallbackOnWholeSteps) {
    FramePacer pacer;
    Link link{pacer, kT0, k60};
    for (int i = 0; i < 10; ++i) {
        const auto t = link.fire();
        EXPECT_TRUE(t.frameTick);
        EXPECT_TRUE(t.postDraw);
    }
    EXPECT_EQ(pacer.divider(), 1);
    EXPECT_NEAR(pacer.refreshPeriodNs(), k60, 1);
    EXPECT_NEAR(pacer.presentationClockNs(), kT0 + 9 * k60, 1);
    // The frame shows the moment it is presented.
    const auto p = pacer.pending();
    EXPECT_EQ(p.targetNs, p.sampleNs);
    EXPECT_NEAR(static_cast<double>(p.targetNs), kT0 + 9 * k60, 1);
}

// The first callback only seeds the period. From then on every second callback ticks, and
// successive clock values differ by two 120 Hz periods.
TEST(FramePacing, HundredTwentyHertzIsDividedByTwo) {
    FramePacer pacer;
    Link link{pacer, kT0, k120};
    link.fire();
    int ticks = 0;
    double prevClock = 0;
    for (int i = 0; i < 40; ++i) {
        const auto t = link.fire();
        EXPECT_EQ(t.frameTick, i % 2 == 0) << i;  // callbacks 2, 4, 6…
        if (t.frameTick) {
            ++ticks;
            // Whole steps, give or take the 2 % correction of the first ticks.
            if (prevClock != 0) {
                EXPECT_NEAR(pacer.presentationClockNs() - prevClock, 2 * k120, 200'000);
            }
            prevClock = pacer.presentationClockNs();
        }
    }
    EXPECT_EQ(ticks, 20);
    EXPECT_EQ(pacer.divider(), 2);
}

// Two callbacks are enough to learn the period. 144 Hz and 240 Hz are divided down to 72 and 60
// Hz, while 75, 50 and 30 Hz keep every callback.
TEST(FramePacing, DividerFollowsTheRefreshRate) {
    struct Case {
        double periodNs;
        int divider;
    } cases[] = {{k60, 1},      {k120, 2},     {1e9 / 144, 2}, {1e9 / 240, 4},
                 {1e9 / 30, 1}, {1e9 / 75, 1}, {1e9 / 50, 1}};
    for (const auto& c : cases) {
        FramePacer pacer;
        pacer.linkFired(kT0, 0);
        pacer.linkFired(kT0 + c.periodNs, 0);
        EXPECT_EQ(pacer.divider(), c.divider) << c.periodNs;
    }
}

// Steps of 0.5 ms and 200 ms are rejected. A plausible 17 ms step moves the period 5 % of the way:
// 16666667 + 333333 × 0.05 ≈ 16683334.
TEST(FramePacing, PeriodLearnsOnlyFromPlausibleSteps) {
    FramePacer pacer;
    pacer.linkFired(kT0, 0);
    pacer.linkFired(kT0 + k60, 0);
    EXPECT_NEAR(pacer.refreshPeriodNs(), k60, 1);
    pacer.linkFired(kT0 + k60 + 500'000, 0);  // 0.5 ms apart
    EXPECT_NEAR(pacer.refreshPeriodNs(), k60, 1);
    pacer.linkFired(kT0 + k60 + 500'000 + 2e8, 0);  // 200 ms apart
    EXPECT_NEAR(pacer.refreshPeriodNs(), k60, 1);
    pacer.linkFired(kT0 + k60 + 500'000 + 2e8 + 17e6, 0);  // smoothed toward 17 ms
    EXPECT_NEAR(pacer.refreshPeriodNs(), k60 + (17e6 - k60) * 0.05, 1);
}

TEST(FramePacing, SmallErrorsAreAbsorbedAndJumpsResynchronise) {
    FramePacer pacer;
    Link link{pacer, kT0, k60};
    for (int i = 0; i < 5; ++i) link.fire();
    const double clock = pacer.presentationClockNs();
    link.fire(1e6);  // 1 ms late: the period moves 5 % of it, the clock takes 2 % of the rest
    // For the 1 ms error, the period gains 50000 ns. The remaining 950000 ns contributes 2 % of
    // itself, 19000 ns, to the clock.
    const double period = k60 + 1e6 * 0.05;
    EXPECT_NEAR(pacer.presentationClockNs(), clock + period + (1e6 - 5e4) * 0.02, 2);

    const double before = pacer.presentationClockNs();
    link.next += 3 * k60;  // three vsyncs lost: more than two steps away
    link.fire();
    const double raw = link.next - k60;
    // A jump of more than two periods snaps the clock straight to the raw target instead of
    // smoothing toward it.
    EXPECT_NEAR(pacer.presentationClockNs(), raw, 1);
    EXPECT_GT(pacer.presentationClockNs() - before, 2 * k60);
}

// While a draw stays pending, the second callback neither posts nor is lost. It counts as
// coalesced and moves the pending target to kT0 + one period.
TEST(FramePacing, CallbacksDuringAPendingDrawAreCoalesced) {
    FramePacer pacer;
    Link link{pacer, kT0, k60};
    link.drawsRun = false;
    EXPECT_TRUE(link.fire().postDraw);
    const auto second = link.fire();
    EXPECT_FALSE(second.postDraw);
    EXPECT_TRUE(second.coalesced);
    // The pending draw will show the newest target.
    EXPECT_NEAR(static_cast<double>(pacer.pending().targetNs), kT0 + k60, 1);
    pacer.drawFinished();
    EXPECT_TRUE(link.fire().postDraw);
}

TEST(FramePacing, ScreenChangeLearnsAgainFromZero) {
    FramePacer pacer;
    Link link{pacer, kT0, k120};
    for (int i = 0; i < 6; ++i) link.fire();
    // retarget clears the learned period, the clock, the lead average and the divider.
    pacer.retarget();
    EXPECT_EQ(pacer.refreshPeriodNs(), 0);
    EXPECT_EQ(pacer.presentationClockNs(), 0);
    EXPECT_EQ(pacer.leadEmaNs(), 0);
    EXPECT_EQ(pacer.divider(), 1);
}

TEST(FramePacing, TargetsBeforeTheEpochAreNotPending) {
    FramePacer pacer;
    // A target before time zero leaves both pending times at 0.
    pacer.linkFired(-5.0, 0);
    EXPECT_EQ(pacer.pending().targetNs, 0u);
    EXPECT_EQ(pacer.pending().sampleNs, 0u);
}

class PacingLog : public testing::LogFixture {};

// Each target runs 5 ms ahead of its host time. 360 ticks at 60 Hz yield exactly two reports, and
// the first states 5.0 ms against a 16.67 ms period.
TEST_F(PacingLog, LeadIsReportedEvery180Ticks) {
    FramePacer pacer;
    for (int i = 0; i < 360; ++i) {
        const double target = kT0 + i * k60;
        pacer.linkFired(target, static_cast<uint64_t>(target - 5e6));
        pacer.drawFinished();
    }
    const auto lines = logLines("AVANCE");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0],
              "AVANCE d'affichage : 5.0 ms (période écran 16.67 ms) — n'est plus retranchée");
}

TEST_F(PacingLog, LinkCountersReachTheCadenceStatistics) {
    // The pacer forwards its counts to the statistics object given to its constructor. The summary
    // starts with four passing callbacks, one posted draw, none painted and three coalesced.
    CadenceStats stats(queue_.hostClock());
    FramePacer pacer(&stats);
    Link link{pacer, kT0, k120};
    link.drawsRun = false;
    for (int i = 0; i < 7; ++i) link.fire();
    // Callbacks 1, 2, 4, 6 pass the divider; the first posts, the others find it pending.
    EXPECT_EQ(stats.summary(1.0).rfind(
                  "CADENCE 1.0s | vsyncs=4 demandes=1 PEINTES=0 (0.0/s) fusionnees=3 |", 0),
              0u);
}

// The idle rule in virtual time: stop at 1000 ms.
TEST(IdleRule, DrawsFor400MsAfterPlaybackThenOnlyWhenDirty) {
    // Converts milliseconds after kT0 into the integer host time that shouldDraw takes.
    auto ms = [](double v) { return static_cast<uint64_t>(kT0 + v * 1e6); };
    IdleRule rule(true);
    EXPECT_TRUE(rule.shouldDraw(false, ms(0)));  // never drawn yet
    rule.noteCommitted();
    EXPECT_FALSE(rule.shouldDraw(false, ms(10)));  // nothing moves, nothing changed
    EXPECT_TRUE(rule.shouldDraw(true, ms(500)));
    rule.noteCommitted();
    EXPECT_TRUE(rule.shouldDraw(true, ms(1000)));
    rule.noteCommitted();
    struct Case {
        double at;
        bool draw;
    } afterStop[] = {{1016, true}, {1300, true}, {1400, true}, {1400.5, false}, {2000, false}};
    // With throttling on, drawing continues for 400 ms after the last playing frame at 1000 ms, up
    // to and including 1400 ms, and then stops.
    for (const auto& c : afterStop) EXPECT_EQ(rule.shouldDraw(false, ms(c.at)), c.draw) << c.at;
    rule.markDirty();  // a resize, a setting
    EXPECT_TRUE(rule.shouldDraw(false, ms(2100)));
    rule.noteCommitted();
    // One committed frame consumes the dirty mark, so the next idle tick draws nothing.
    EXPECT_FALSE(rule.shouldDraw(false, ms(2116)));
}

// Without throttling, shouldDraw ignores playback and elapsed time and draws on every tick, even a
// second apart.
TEST(IdleRule, WithoutThrottleEveryTickDraws) {
    IdleRule rule(false);
    rule.noteCommitted();
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(rule.shouldDraw(false, static_cast<uint64_t>(kT0 + i * 1e9)));
        rule.noteCommitted();
    }
}

}  // namespace
}  // namespace brontel::render

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

#include "clock_fixture.h"

namespace brontel::testing {
namespace {

using model::DataSource;

class TransportClockTest : public ClockFixture {
  protected:
    // A tick as sent by the plug-in and as received by the application.
    struct Delivered {
        double sentMs;
        double recvMs;
        double media;
        double rate = 1.0;
    };
    struct Frame {
        double ms;
        double shown;
    };
    // Delivers the ticks in order of arrival and draws a frame every 1/60 s until `toMs`, each
    // shown at its presentation time `leadMs` after it is drawn.
    std::vector<Frame> run(const std::vector<Delivered>& ticks, double toMs, double leadMs = 0.0) {
        std::vector<Frame> frames;
        size_t next = 0;
        for (double ms = ticks.front().recvMs; ms <= toMs; ms += 1000.0 / 60.0) {
            for (; next < ticks.size() && ticks[next].recvMs <= ms; ++next) {
                tickAt(ticks[next].recvMs, ticks[next].media, true, ticks[next].rate);
            }
            at(ms);
            const double s = shown(ms + leadMs);
            draw(s);
            frames.push_back({ms, s});
        }
        for (; next < ticks.size() && ticks[next].recvMs <= toMs; ++next) {
            tickAt(ticks[next].recvMs, ticks[next].media, true, ticks[next].rate);
        }
        return frames;
    }
    // Ticks every `stepMs` from `fromMs` to `toMs` of a transport at `rate` that was at
    // `media0` at 0 ms, each received `delayMs(k)` after it was sent.
    static std::vector<Delivered> sent(double fromMs, double toMs, double stepMs, double media0,
                                       double rate, const std::function<double(int)>& delayMs) {
        std::vector<Delivered> out;
        int k = 0;
        for (double ms = fromMs; ms <= toMs + 1e-9; ms += stepMs, ++k) {
            out.push_back({ms, ms + delayMs(k), media0 + rate * ms / 1000.0, rate});
        }
        return out;
    }
    // A stream delivers in order.
    static void inOrder(std::vector<Delivered>& ticks) {
        for (size_t k = 1; k < ticks.size(); ++k)
            ticks[k].recvMs = std::max(ticks[k].recvMs, ticks[k - 1].recvMs);
    }
    // The largest departure of any frame's advance from what the speed asks, in seconds.
    static double worstStep(const std::vector<Frame>& frames, double rate, double fromMs = 0) {
        double worst = 0;
        for (size_t k = 1; k < frames.size(); ++k) {
            if (frames[k].ms < fromMs) continue;
            const double due = rate * (frames[k].ms - frames[k - 1].ms) / 1000.0;
            worst = std::max(worst, std::abs(frames[k].shown - frames[k - 1].shown - due));
        }
        return worst;
    }

    // Regular ticks of a transport at `rate` that was at `media0` at 0 ms, every `stepMs` from
    // `fromMs` to `toMs` inclusive, each received on time.
    void playRegular(double fromMs, double toMs, double stepMs = 100.0, double media0 = 5.0,
                     double rate = 1.0) {
        for (double ms = fromMs; ms <= toMs + 1e-9; ms += stepMs) {
            tickAt(ms, media0 + rate * ms / 1000.0, true, rate);
        }
    }
};

TEST_F(TransportClockTest, TheLineIsAnchoredOnTheReceiveTimeNotOnTheHop) {
    tickAt(0, 10.0, true, 1.0, /*hopMs=*/30);
    EXPECT_TRUE(clock().clockLocked);
    EXPECT_TRUE(vm_->isPlaying());
    EXPECT_DOUBLE_EQ(shown(100), 10.13);
    EXPECT_DOUBLE_EQ(vm_->currentTime(), 10.03);
    EXPECT_EQ(logLinesStartingWith("HORLOGE"),
              std::vector<std::string>{"HORLOGE verrouillée | media=10.000 rate=1.00"});
}

TEST_F(TransportClockTest, JitteredTicksScrollSmoothlyWithABoundedSlew) {
    // 10 Hz ticks with ±20 ms of receive jitter, read at 60 Hz for 20 s.
    std::mt19937 rng(20240611);
    std::uniform_real_distribution<double> jitter(-20.0, 20.0);
    auto truth = [](double ms) { return 5.0 + ms / 1000.0; };
    struct Event {
        double ms;
        bool tick;
        double sentMs;
    };
    std::vector<Event> events;
    for (int k = 0; k < 200; ++k) {
        const double sent = 1000.0 + 100.0 * k;
        events.push_back({sent + jitter(rng), true, sent});
    }
    for (double ms = 1000.0; ms < 21000.0; ms += 1000.0 / 60.0) events.push_back({ms, false, 0});
    std::stable_sort(events.begin(), events.end(),
                     [](const Event& a, const Event& b) { return a.ms < b.ms; });

    std::optional<double> lastRecv, lastShown;
    double worstStep = 0, worstError = 0;
    for (const auto& e : events) {
        if (e.tick) {
            const double before = clock().clockOffsetSmoothed;
            tickAt(e.ms, truth(e.sentMs));
            if (lastRecv) {
                const double dt = (e.ms - *lastRecv) / 1000.0;
                // The slack covers the rounding of tick times to whole nanoseconds.
                EXPECT_LE(std::abs(clock().clockOffsetSmoothed - before),
                          0.02 * std::min(dt, 0.25) + 1e-10)
                    << "at " << e.ms;
            }
            lastRecv = e.ms;
            EXPECT_EQ(clock().pendingJumpTicks, 0);
            continue;
        }
        if (!lastRecv) continue;
        at(e.ms);
        const double s = shown(e.ms);
        if (lastShown) worstStep = std::max(worstStep, std::abs(s - *lastShown - 1.0 / 60.0));
        worstError = std::max(worstError, std::abs(s - truth(e.ms)));
        lastShown = s;
    }
    // A frame is off its due 16.7 ms by at most one tick's slew: 2 % of a tick interval of at
    // most 140 ms.
    EXPECT_LT(worstStep, 0.0029);
    EXPECT_LT(worstError, 0.04);
    EXPECT_DOUBLE_EQ(clock().clockRate, 1.0);
    EXPECT_FALSE(vm_->pluginPositionStalled());
    EXPECT_TRUE(logLinesStartingWith("PLL").empty());
}

TEST_F(TransportClockTest, AnOffsetAnchorIsSlewedOntoTheLeastDelayedTicks) {
    struct Case {
        double stepMs;
        double slewPerTick;  // 2 % of the interval, counted up to 250 ms
    };
    for (const Case c : {Case{100, 0.002}, Case{400, 0.005}}) {
        SCOPED_TRACE(c.stepMs);
        fresh();
        // The anchoring tick reported 47 ms behind; every later one is right, 47 ms ahead of the
        // line. The line moves onto them at the full slew rate while far off, then eases in,
        // never overshooting, and settles within a millisecond of them.
        tickAt(0, 4.953);
        double last = 0.0;
        for (int k = 1; k * c.stepMs <= 16'000; ++k) {
            tickAt(c.stepMs * k, 5.0 + c.stepMs * k / 1000.0);
            const double now = clock().clockOffsetSmoothed;
            EXPECT_GE(now, last - 1e-12) << k;
            EXPECT_LE(now, 0.047 + 1e-12) << k;
            EXPECT_LE(now - last, c.slewPerTick + 1e-10) << k;
            if (0.047 - last >= 0.04) EXPECT_NEAR(now - last, c.slewPerTick, 1e-9) << k;
            last = now;
        }
        EXPECT_NEAR(last, 0.047, 0.001);
    }
}

TEST_F(TransportClockTest, OneLateTickDoesNotMoveThePicture) {
    playRegular(0, 900);
    // The tick sent at 1000 ms arrives 80 ms late.
    at(1080);
    const double before = shown(1080);
    tickAt(1080, 6.0);
    EXPECT_EQ(clock().pendingJumpTicks, 1);
    EXPECT_DOUBLE_EQ(shown(1080), before);
    tickAt(1100, 6.1);
    EXPECT_FALSE(clock().pendingJumpOffset);
    EXPECT_EQ(clock().pendingJumpTicks, 0);
    EXPECT_DOUBLE_EQ(clock().clockOffsetSmoothed, 0.0);
    EXPECT_NEAR(shown(1150), 6.15, 1e-9);
    EXPECT_TRUE(logLinesStartingWith("PLL").empty());
}

TEST_F(TransportClockTest, ARelocationNeedsASecondTickAtLeast15MsLater) {
    struct Case {
        double secondAtMs;  // processing time of the second tick ahead
        double secondHopMs;
        double confirmAtMs;
        const char* dtText;
    };
    const Case cases[] = {
        {1200, 0, 1200, "100.0"},
        {1115, 0, 1115, "15.0"},
        // Bunched up behind the first: it cannot confirm; the next tick does.
        {1105, 0, 1200, "95.0"},
        // A receive time that runs backwards cannot be measured and lets the tick count.
        {1105, 10, 1105, "inf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.secondAtMs << " hop " << c.secondHopMs);
        fresh();
        playRegular(0, 1000);
        // The plug-in located 2 s ahead at 1100 ms.
        auto ahead = [](double recvMs) { return 7.0 + recvMs / 1000.0; };
        tickAt(1100, ahead(1100));
        EXPECT_NEAR(shown(1100), 6.1, 1e-9) << "one tick ahead does not move the picture";
        tickAt(c.secondAtMs, ahead(c.secondAtMs - c.secondHopMs), true, 1.0, c.secondHopMs);
        if (c.confirmAtMs > c.secondAtMs) {
            EXPECT_NEAR(shown(c.secondAtMs), 5.0 + c.secondAtMs / 1000.0, 1e-9);
            tickAt(c.confirmAtMs, ahead(c.confirmAtMs));
        }
        EXPECT_NEAR(shown(c.confirmAtMs + 50), ahead(c.confirmAtMs + 50), 1e-9);
        for (double ms = c.confirmAtMs + 100; ms <= 2500; ms += 100) tickAt(ms, ahead(ms));
        EXPECT_EQ(logLinesStartingWith("PLL"),
                  std::vector<std::string>{
                      std::string("PLL: RÉ-ANCRAGE (locate confirmé) | saut +2000.0 ms | "
                                  "rawOffset=+2000.0 ms | dt=") +
                      c.dtText + " ms"});
    }
}

TEST_F(TransportClockTest, ARateFlickerOfOneTickIsAbsorbed) {
    playRegular(0, 1000);
    tickAt(1100, 6.1, true, 2.0);
    EXPECT_EQ(clock().pendingRateTicks, 1);
    tickAt(1200, 6.2, true, 1.0);
    EXPECT_DOUBLE_EQ(clock().clockRate, 1.0);
    EXPECT_FALSE(clock().pendingRate);
    EXPECT_EQ(clock().pendingRateTicks, 0);
    EXPECT_NEAR(shown(1300), 6.3, 1e-9);
    EXPECT_EQ(logLinesStartingWith("PLL"),
              std::vector<std::string>{"PLL: flicker de rate absorbé (2.0 pendant 1 tick(s))"});
}

TEST_F(TransportClockTest, ASpeedChangePivotsOnItsFirstTickWithoutAStep) {
    struct Case {
        double stepMs;
        double residual;  // how far the old line ran on since the change, kept as offset
        const char* line;
    };
    const Case cases[] = {
        {25, 0.0125, "PLL: vitesse confirmée 0.5, résidu +12.5 ms conservé (aucune marche)"},
        // 10 Hz ticks: the old rule let the old line run on for a whole tick and then stepped
        // the picture back by 100 ms.
        {100, 0.05, "PLL: vitesse confirmée 0.5, résidu +50.0 ms conservé (aucune marche)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stepMs);
        fresh();
        playRegular(0, 1000, c.stepMs);
        // Half speed from 1000 ms on.
        auto slow = [](double ms) { return 6.0 + 0.5 * (ms - 1000.0) / 1000.0; };
        const double pivotMs = 1000 + c.stepMs;
        at(pivotMs);
        const double before = shown(pivotMs);
        tickAt(pivotMs, slow(pivotMs), true, 0.5);
        EXPECT_DOUBLE_EQ(clock().clockRate, 0.5);
        EXPECT_NEAR(clock().clockOffsetSmoothed, c.residual, 1e-9);
        EXPECT_NEAR(shown(pivotMs), before, 1e-9) << "no step at the pivot";
        EXPECT_NEAR(shown(pivotMs + 10) - shown(pivotMs), 0.005, 1e-9) << "already at 0.5";
        EXPECT_DOUBLE_EQ(clock().playStartAnchor->media, slow(pivotMs));

        const double confirmMs = pivotMs + c.stepMs;
        tickAt(confirmMs, slow(confirmMs), true, 0.5);
        EXPECT_EQ(logLinesStartingWith("PLL"), std::vector<std::string>{c.line});

        // The kept residual then fades at no more than 2 % of each tick interval.
        double last = clock().clockOffsetSmoothed;
        for (double ms = confirmMs + c.stepMs; ms <= confirmMs + 10'000; ms += c.stepMs) {
            tickAt(ms, slow(ms), true, 0.5);
            const double now = clock().clockOffsetSmoothed;
            EXPECT_LE(now, last + 1e-12);
            EXPECT_LE(last - now, 0.02 * c.stepMs / 1000.0 + 1e-10);
            last = now;
        }
        EXPECT_LT(std::abs(last), 0.001 + 1e-9);
    }
}

TEST_F(TransportClockTest, AOneTickSpeedFlickerAt40HzLeavesNoStep) {
    // One tick says 1.5 among ticks at 1.0: the line pivots, comes back a tick later 12.5 ms
    // ahead, and eases that out instead of stepping back.
    auto ticks = sent(0, 8000, 25, 5.0, 1.0, [](int k) { return 1.0 + (k % 3); });
    ticks[40].rate = 1.5;
    const auto frames = run(ticks, 8000);
    // Frames ran at 1.5 for that one tick, and never stepped back.
    EXPECT_LT(worstStep(frames, 1.0), 0.5 / 60.0 + 0.001);
    for (size_t k = 1; k < frames.size(); ++k) EXPECT_GT(frames[k].shown, frames[k - 1].shown);
    EXPECT_DOUBLE_EQ(clock().clockRate, 1.0);
    EXPECT_NEAR(shown(8000), 5.0 + 8.0 - 0.001, 0.002);
    EXPECT_EQ(logLinesStartingWith("PLL"),
              std::vector<std::string>{"PLL: flicker de rate absorbé (1.5 pendant 1 tick(s))"});
}

TEST_F(TransportClockTest, ASpeedChangeWithARelocationJumpsOnItsSecondTick) {
    playRegular(0, 1000);
    // The plug-in reports half speed 3 s further on: not a pivot, a new place.
    auto away = [](double ms) { return 9.0 + 0.5 * (ms - 1000.0) / 1000.0; };
    tickAt(1100, away(1100), true, 0.5);
    EXPECT_DOUBLE_EQ(clock().clockRate, 1.0);
    EXPECT_NEAR(shown(1100), 6.1, 1e-9);
    tickAt(1200, away(1200), true, 0.5);
    EXPECT_DOUBLE_EQ(clock().clockRate, 0.5);
    EXPECT_NEAR(shown(1250), away(1250), 1e-9);
    EXPECT_EQ(
        logLinesStartingWith("PLL"),
        std::vector<std::string>{
            "PLL: vitesse confirmée 0.5, résidu -2900.0 ms saut net (vrai repositionnement)"});
}

TEST_F(TransportClockTest, PlayingAgainAnchorsOnTheFirstTickWhereverItStarts) {
    playRegular(0, 1000);
    tickAt(1100, 6.1, false);
    // Play again from elsewhere, right after the stop.
    tickAt(1300, 3.0);
    EXPECT_TRUE(vm_->isPlaying());
    EXPECT_NEAR(shown(1400), 3.1, 1e-9);
    EXPECT_EQ(clock().pendingJumpTicks, 0);
    ASSERT_TRUE(clock().playStartAnchor);
    EXPECT_DOUBLE_EQ(clock().playStartAnchor->media, 3.0);
}

TEST_F(TransportClockTest, LateTicksAreNeverTakenForARelocation) {
    // Small delivery delays everywhere, and one bad moment per case.
    auto fewMs = [](int k) { return 1.0 + (k * 7 % 5) * 0.5; };
    struct Case {
        const char* name;
        double stepMs;
        double rate;
        std::function<void(std::vector<Delivered>&)> spoil;
    };
    const Case cases[] = {
        {"two late ticks in a row agree, as the old rule confirmed", 100, 1.0,
         [](std::vector<Delivered>& t) {
             t[15].recvMs = t[15].sentMs + 100;
             t[16].recvMs = t[16].sentMs + 80;
         }},
        {"the plug-in's sender stalls 120 ms, then sends its backlog", 25, 1.0,
         [](std::vector<Delivered>& t) {
             for (int k = 60; k <= 64; ++k) t[k].recvMs = t[60].sentMs + 120 + 0.1 * (k - 60);
         }},
        {"two such stalls a few ticks apart", 25, 1.0,
         [](std::vector<Delivered>& t) {
             for (int k = 60; k <= 64; ++k) t[k].recvMs = t[60].sentMs + 120 + 0.1 * (k - 60);
             for (int k = 66; k <= 69; ++k) t[k].recvMs = t[66].sentMs + 100 + 0.1 * (k - 66);
         }},
        {"speed 2: 30 ms of ordinary lateness is 60 ms of media", 100, 2.0,
         [](std::vector<Delivered>& t) {
             t[15].recvMs = t[15].sentMs + 30;
             t[16].recvMs = t[16].sentMs + 28;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        auto ticks = sent(0, 4000, c.stepMs, 5.0, c.rate, fewMs);
        c.spoil(ticks);
        inOrder(ticks);
        const auto frames = run(ticks, 4000);
        const double epoch = clock().clockEpochS;
        EXPECT_DOUBLE_EQ(epoch, static_cast<double>(ns(ticks.front().recvMs)) / 1e9);
        EXPECT_TRUE(logLinesStartingWith("PLL").empty());
        // No frame steps: each advances by its due within the slew of one tick.
        EXPECT_LT(worstStep(frames, c.rate), 0.003);
    }
}

TEST_F(TransportClockTest, EveryPlaySettlesAtTheSamePlace) {
    // Twenty plays whose first tick took 0 to 26 ms to arrive, the others a few milliseconds
    // and now and then 20: where the picture settles differs by no more than 5 ms.
    double lo = 1e9, hi = -1e9;
    for (int play = 0; play < 20; ++play) {
        fresh();
        auto delay = [play](int k) {
            if (k == 0) return 1.3 * play;
            return k % 9 == 0 ? 20.0 : 0.5 * ((k * 7 + play) % 5);
        };
        const auto ticks = sent(0, 12'000, 100, 5.0, 1.0, delay);
        run(ticks, 12'000);
        const double settled = shown(12'000) - (5.0 + 12.0);
        lo = std::min(lo, settled);
        hi = std::max(hi, settled);
    }
    EXPECT_LE(hi - lo, 0.005);
    EXPECT_LT(std::abs(lo), 0.005) << "settled on the least-delayed ticks";
}

TEST_F(TransportClockTest, AStalledPositionNeitherStuttersNorLeaps) {
    // 40 Hz ticks; after 1 s the plug-in says "playing" while its position stays at 6 s,
    // wobbling by 2 ms. Frames are shown 30 ms after they are drawn.
    std::vector<Delivered> ticks;
    for (int k = 0; k <= 160; ++k) {
        const double ms = 25.0 * k;
        const double media = ms <= 1000 ? 5.0 + ms / 1000.0 : 6.0 + (k % 2 ? 0.002 : 0.0);
        ticks.push_back({ms, ms + 1, media});
    }
    const auto frames = run(ticks, 4000, 30);
    EXPECT_TRUE(vm_->pluginPositionStalled());
    EXPECT_EQ(logLinesStartingWith("POSITION").size(), 1u);
    EXPECT_TRUE(logLinesStartingWith("PLL").empty()) << "no relocation back to the dead point";
    // The picture scrolls on at the transport's speed through the stall and its detection.
    EXPECT_LT(worstStep(frames, 1.0), 1e-6);
    EXPECT_NEAR(frames.back().shown, 5.0 + (frames.back().ms + 30 - 1) / 1000.0, 1e-6);
    // Extrapolated to each frame's own presentation time, not to the present.
    EXPECT_NEAR(shown(4030) - shown(4000), 0.030, 1e-9);
}

TEST_F(TransportClockTest, EveryRelocationAndSpeedChangeMovesThePlayStartAnchor) {
    // Play from 10 s, locate to 100 s a second later, and the position dies at 103 s.
    std::vector<Delivered> ticks;
    for (double ms = 0; ms <= 6000; ms += 25) {
        double media = 10.0 + ms / 1000.0;
        if (ms >= 1000) media = 100.0 + std::min(ms - 1000.0, 3000.0) / 1000.0;
        ticks.push_back({ms, ms + 1, media});
    }
    std::optional<double> anchorAfterLocate;
    std::vector<Delivered> first(ticks.begin(), ticks.begin() + 45);
    run(first, 1100);
    ASSERT_TRUE(clock().playStartAnchor);
    EXPECT_NEAR(clock().playStartAnchor->media, 100.025, 1e-9);
    std::vector<Delivered> rest(ticks.begin() + 45, ticks.end());
    const auto frames = run(rest, 6000);
    EXPECT_TRUE(vm_->pluginPositionStalled());
    // The old anchor at 10 s would have shown 16 s here.
    EXPECT_NEAR(shown(6000), 105.0, 0.005);
    EXPECT_LT(worstStep(frames, 1.0), 1e-6);
}

TEST_F(TransportClockTest, ASlowSpeedIsNotAStall) {
    // At speed 0.05 the position advances 75 ms in 1.5 s: it is moving.
    const auto ticks = sent(0, 5000, 100, 10.0, 0.05, [](int) { return 1.0; });
    const auto frames = run(ticks, 5000);
    EXPECT_FALSE(vm_->pluginPositionStalled());
    EXPECT_TRUE(logLinesStartingWith("POSITION").empty());
    EXPECT_NEAR(shown(5000), 10.25, 0.002);
    EXPECT_LT(worstStep(frames, 0.05), 1e-6);
}

TEST_F(TransportClockTest, GenuineLocatesLoopsAndPreRollAreShownWithinTwoTicks) {
    struct Case {
        const char* name;
        std::function<double(double)> media;  // the transport at each send time
        double changeMs;                      // the first tick at the new place
    };
    const Case cases[] = {
        {"locate 2 s ahead", [](double ms) { return 5.0 + ms / 1000.0 + (ms >= 1000 ? 2 : 0); },
         1000},
        {"locate 2 s back", [](double ms) { return 5.0 + ms / 1000.0 - (ms >= 1000 ? 2 : 0); },
         1000},
        {"locate 120 ms ahead",
         [](double ms) { return 5.0 + ms / 1000.0 + (ms >= 1000 ? 0.12 : 0); }, 1000},
        {"loop restart from 11 s to 10 s",
         [](double ms) { return 10.0 + std::fmod(ms + 600.0, 1000.0) / 1000.0; }, 400},
        {"pre-roll: the cursor first, then 2 s before it",
         [](double ms) { return ms < 25 ? 20.0 : 18.0 + ms / 1000.0; }, 25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        std::vector<Delivered> ticks;
        int k = 0;
        for (double ms = 0; ms <= 2000; ms += 25, ++k) {
            ticks.push_back({ms, ms + 1.0 + (k % 3), c.media(ms)});
        }
        // Up to the second tick at the new place, then one frame.
        const double secondMs = c.changeMs + 25;
        std::vector<Delivered> upTo;
        for (const auto& t : ticks)
            if (t.sentMs <= secondMs) upTo.push_back(t);
        run(upTo, upTo.back().recvMs);
        const double truth = c.media(secondMs) + (nowMs() - secondMs) / 1000.0;
        EXPECT_NEAR(shown(nowMs()), truth, 0.005);
        EXPECT_EQ(logLinesStartingWith("PLL: RÉ-ANCRAGE").size(), 1u);
    }
}

TEST_F(TransportClockTest, TheSimulationStandsStillAt2sWhateverTheOffset) {
    vm_->dataSource = DataSource::simulation;
    for (double offset : {0.0, 40.0, -200.0, 500.0}) {
        vm_->syncOffsetMs = offset;
        EXPECT_EQ(vm_->currentTime(), 2.0);
        tickAt(nowMs() + 100, 30.0);
        EXPECT_EQ(shown(10'000), 2.0) << offset;
    }
}

TEST_F(TransportClockTest, TheSyncOffsetShowsTheWaveformLaterButNeverMovesAFrozenPicture) {
    struct Case {
        std::optional<double> drawnAgeMs;
        double frozenShown;
    };
    // The renderer last drew 5.990 (the clock itself stood at 6.010 shown at the stop).
    const Case cases[] = {
        {50.0, 5.990},
        {99.999999, 5.990},
        {100.0, 6.010},
        {std::nullopt, 6.010},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.drawnAgeMs.value_or(-1));
        fresh();
        vm_->syncOffsetMs = 40.0;
        playRegular(0, 900);
        EXPECT_NEAR(shown(950), 5.95 - 0.04, 1e-9);
        if (c.drawnAgeMs) {
            at(1050 - *c.drawnAgeMs);
            draw(5.990);
        }
        tickAt(1050, 6.3, false);
        EXPECT_FALSE(vm_->isPlaying());
        EXPECT_NEAR(shown(5000), c.frozenShown, 1e-12);
        EXPECT_NEAR(vm_->pluginTime, c.frozenShown + 0.04, 1e-12);
        ASSERT_TRUE(vm_->stopFrozenAt);
        EXPECT_DOUBLE_EQ(*vm_->stopFrozenAt, vm_->pluginTime);
        ASSERT_TRUE(vm_->stopOutcome);
        EXPECT_DOUBLE_EQ(vm_->stopOutcome->firstReported, 6.3);

        // A later report within 50 ms of the frozen point keeps it; another position moves it.
        tickAt(1100, vm_->pluginTime + 0.03, false);
        EXPECT_NEAR(shown(5000), c.frozenShown, 1e-12);
        tickAt(1200, 3.0, false);
        EXPECT_NEAR(shown(5000), 2.96, 1e-12);
        EXPECT_FALSE(clock().clockLocked);
        EXPECT_EQ(logLinesStartingWith("HORLOGE relâchée"),
                  std::vector<std::string>{"HORLOGE relâchée (playing=non) | time=3.000"});

        // Playing again clears the freeze.
        tickAt(1300, 3.0);
        EXPECT_FALSE(vm_->stopFrozenAt);
        EXPECT_FALSE(vm_->stopOutcome);
        EXPECT_NEAR(shown(1400), 3.1 - 0.04, 1e-9);
    }
}

TEST_F(TransportClockTest, AStalledPositionIsExtrapolatedAtTheTransportSpeed) {
    for (const double rate : {1.0, 0.1}) {
        SCOPED_TRACE(rate);
        fresh();
        // Playing, but the position only wobbles around 10 s.
        for (int k = 0; k <= 12; ++k) tickAt(100.0 * k, k % 2 ? 10.004 : 10.0, true, rate);
        EXPECT_FALSE(vm_->pluginPositionStalled());
        tickAt(1300, 10.004, true, rate);
        EXPECT_TRUE(vm_->pluginPositionStalled());
        EXPECT_EQ(logLinesStartingWith("POSITION"),
                  std::vector<std::string>{
                      "POSITION FIGÉE : 0.004 s d'avance nette en 1.3 s de lecture (transport « "
                      "playing », position morte qui gigote)."});
        // The dead position never pulled the line back: it still runs from the play start, at
        // the transport's own speed (a slow one is not raised to 0.25 any more).
        at(2000);
        EXPECT_NEAR(vm_->currentTime(), 10.0 + 2.0 * rate, 0.01);
        EXPECT_NEAR(shown(2500) - shown(2000), 0.5 * rate, 1e-9);
        ASSERT_TRUE(vm_->reconstructedTime(queue_->wallClock().now()));

        // A stopped tick ends it.
        tickAt(2100, 10.0, false);
        EXPECT_FALSE(vm_->pluginPositionStalled());
        EXPECT_FALSE(vm_->reconstructedTime(queue_->wallClock().now()));
    }
}

TEST_F(TransportClockTest, AStallEndsWhenThePositionMovesOnOrJumpsBack) {
    for (int k = 0; k <= 14; ++k) tickAt(100.0 * k, 20.0);
    ASSERT_TRUE(vm_->pluginPositionStalled());
    // Moving again: cleared once the last 1.5 s show enough progress.
    double ms = 1400;
    for (int k = 1; k <= 15 && vm_->pluginPositionStalled(); ++k) {
        ms += 100;
        tickAt(ms, 20.0 + 0.1 * k);
    }
    EXPECT_FALSE(vm_->pluginPositionStalled());
    EXPECT_LE(ms, 1700);

    for (int k = 1; k <= 17; ++k) tickAt(ms + 100.0 * k, 30.0);
    ASSERT_TRUE(vm_->pluginPositionStalled());
    // A relocation backwards starts the window again, and the anchor with it.
    tickAt(ms + 1800, 12.0);
    EXPECT_FALSE(vm_->pluginPositionStalled());
    ASSERT_TRUE(clock().playStartAnchor);
    EXPECT_DOUBLE_EQ(clock().playStartAnchor->media, 12.0);
    // Each episode is reported when it starts, not when it ends.
    EXPECT_EQ(logLinesStartingWith("POSITION").size(), 2u);
}

TEST_F(TransportClockTest, AStallIsJudgedOverTheLastSecondAndAHalf) {
    // Plays normally for 1 s, then the position freezes at 6 s.
    auto position = [](double ms) { return 5.0 + std::min(ms, 1000.0) / 1000.0; };
    for (double ms = 0; ms <= 2300; ms += 100) tickAt(ms, position(ms));
    // From 800 ms on, 0.2 s of progress over 1.5 s: not stalled yet.
    EXPECT_FALSE(vm_->pluginPositionStalled());
    tickAt(2400, position(2400));
    EXPECT_TRUE(vm_->pluginPositionStalled());
    EXPECT_EQ(logLinesStartingWith("POSITION"),
              std::vector<std::string>{
                  "POSITION FIGÉE : 0.100 s d'avance nette en 1.5 s de lecture (transport « "
                  "playing », position morte qui gigote)."});
}

TEST_F(TransportClockTest, ScanningTicksOnlyRaiseTheLearnProgress) {
    vm_->learnStartedAt = queue_->wallClock().now();
    vm_->pluginState = std::string("scanning");

    // Without the selection's bounds nothing is known.
    tickAt(0, 15.0);
    EXPECT_FALSE(vm_->learnProgressPct());

    vm_->learnBoundsSeconds = model::LearnBounds{10.0, 20.0};
    struct Step {
        double time;
        int pct;
    };
    for (const Step s :
         {Step{15.0, 50}, Step{12.0, 50}, Step{17.46, 75}, Step{25.0, 100}, Step{11.0, 100}}) {
        tickAt(nowMs() + 100, s.time);
        ASSERT_TRUE(vm_->learnProgressPct());
        EXPECT_EQ(*vm_->learnProgressPct(), s.pct) << s.time;
    }
    // The transport is not touched; the plug-in is known to be there.
    EXPECT_FALSE(clock().clockLocked);
    EXPECT_FALSE(vm_->isPlaying());
    EXPECT_DOUBLE_EQ(vm_->pluginTime, 0.0);
    EXPECT_TRUE(vm_->pluginConnected());

    // Empty bounds give no figure.
    vm_->learnProgressPct = std::nullopt;
    vm_->learnBoundsSeconds = model::LearnBounds{10.0, 10.0};
    tickAt(2000, 10.0);
    EXPECT_FALSE(vm_->learnProgressPct());

    // Any other state: a transport tick again.
    vm_->pluginState = std::string("ready");
    tickAt(2100, 10.0);
    EXPECT_TRUE(clock().clockLocked);
    EXPECT_TRUE(vm_->isPlaying());
}

TEST_F(TransportClockTest, MainThreadHopsAreSummedUpEvery300Ticks) {
    // Hops in ms: the 10 and 20 ms ones sit exactly on the thresholds and do not count above them.
    std::vector<double> hops;
    hops.insert(hops.end(), 160, 5.0);
    hops.insert(hops.end(), 20, 10.0);
    hops.insert(hops.end(), 20, 20.0);
    hops.insert(hops.end(), 60, 15.0);
    hops.insert(hops.end(), 40, 25.0);
    double ms = 100;
    for (double hop : hops) {
        tickAt(ms, 5.0 + ms / 1000.0, true, 1.0, hop);
        ms += 100;
    }
    // Stopped ticks are not measured.
    tickAt(ms, 40.0, false, 1.0, 50.0);
    for (int k = 0; k < 299; ++k, ms += 100) tickAt(ms + 100, 5.0 + ms / 1000.0, true, 1.0, 90.0);
    EXPECT_EQ(logLinesStartingWith("IPC"),
              std::vector<std::string>{"IPC → thread principal | 300 ticks | saut moyen 11.00 ms | "
                                       "pire 25.0 ms | >10 ms : 120 | >20 ms : 40"});
}

TEST_F(TransportClockTest, RawTickAnomaliesAreLoggedWithTheirWallClockTime) {
    tickAt(0, 5.0);
    tickAt(100, 5.1);
    tickAt(200, 5.3);                                    // 100 ms ahead of its pace
    tickAt(300, 5.4, true, 2.0, 0, std::nullopt, true);  // speed change while looping
    tickAt(400, 5.42, false, 2.0, 0, 5.0);               // stop: the burst opens for 600 ms
    tickAt(700, 5.5, false, 2.0);
    tickAt(1100, 5.5, false, 2.0);  // burst over
    tickAt(1200, 5.5, true, 1.0);

    EXPECT_EQ(
        logLinesStartingWith("TICK"),
        (std::vector<std::string>{
            "TICK BRUT discontinuité à 09:00:00.200 | avance=+200.0 ms sur dt=100.0 ms (écart "
            "+100.0 ms) | rate=1.0 | time=5.300 | boucle=non",
            "TICK BRUT rate à 09:00:00.300 | 1.0 -> 2.0 | time=5.400",
            "TICK BRUT discontinuité à 09:00:00.300 | avance=+100.0 ms sur dt=100.0 ms (écart "
            "-100.0 ms) | rate=2.0 | time=5.400 | boucle=OUI",
            // The speed pivoted at 300 ms, keeping the 100 ms the tick was ahead as offset.
            "TICK ARRÊT à 09:00:00.400 | time=5.420 | pluginTime=5.400 | affiché=5.500 | "
            "insertion=5.000",
            "TICK BRUT transport à 09:00:00.400 | playing oui -> non | time=5.420 | boucle=non",
            "TICK ARRÊT à 09:00:00.700 | time=5.500 | pluginTime=5.500 | affiché=5.500 | "
            "insertion=inconnue",
            "TICK BRUT transport à 09:00:01.200 | playing non -> oui | time=5.500 | boucle=non",
            "TICK BRUT rate à 09:00:01.200 | 2.0 -> 1.0 | time=5.500",
        }));
    // The transport stopped between 5.4 (at 300 ms) and 5.6 (at 400 ms, at speed 2): every
    // report on that stretch keeps the frozen picture, so the clock is never let go.
    EXPECT_EQ(logLinesStartingWith("HORLOGE"),
              (std::vector<std::string>{"HORLOGE verrouillée | media=5.000 rate=1.00"}));
    ASSERT_EQ(clock().tickTrail.size(), 1u);
    EXPECT_DOUBLE_EQ(clock().tickTrail.back().time, 5.5);
}

TEST_F(TransportClockTest, APictureThatScrollsWhileStoppedIsReportedOnceAndItsEnd) {
    playRegular(0, 900);
    tickAt(1000, 6.0, false);
    ASSERT_NEAR(vm_->pluginTime, 6.0, 1e-9);
    const double drawn[] = {6.000, 6.020, 6.040, 6.060, 6.080, 6.080, 6.080};
    double ms = 1100;
    for (double t : drawn) {
        at(ms);
        draw(t);
        ms += 20;
    }
    EXPECT_EQ(
        logLinesStartingWith("⚠️"),
        (std::vector<std::string>{
            "⚠️ DÉFILEMENT À L'ARRÊT | 3 images | média 6.000 -> 6.060 (+60 ms) | vitesse "
            "1.00x | pluginTime=6.000 | gelé à 6.000 | fenêtre d'arrêt fermée | "
            "source=plugin",
            "⚠️ FIN DU DÉFILEMENT À L'ARRÊT | 4 images | total +80 ms | média finale 6.080",
        }));
    ASSERT_TRUE(clock().drawnMedia);
    EXPECT_EQ(clock().drawnMedia->atNs, ns(1220));
    EXPECT_EQ(clock().drawnRing.size(), 7u);
}

TEST_F(TransportClockTest, ExtrapolatingWithoutTicksIsReportedOncePerEpisode) {
    playRegular(0, 1000);
    for (double ms : {1200.0, 1300.0, 1400.0}) {
        at(ms);
        draw(shown(ms));
    }
    tickAt(1500, 6.5);
    for (double ms : {1600.0, 1900.0, 2000.0}) {
        at(ms);
        draw(shown(ms));
    }
    EXPECT_EQ(
        logLinesStartingWith("⚠️"),
        (std::vector<std::string>{
            "⚠️ LECTURE SANS TICK | l'app extrapole depuis 300 ms sans nouvelle du plugin | "
            "pluginTime=6.000 | affiché=6.300 | connecté=oui",
            "⚠️ LECTURE SANS TICK | l'app extrapole depuis 400 ms sans nouvelle du plugin | "
            "pluginTime=6.500 | affiché=6.900 | connecté=oui",
        }));
}

TEST_F(TransportClockTest, DrawnMediaIsNotedOnTheMainQueueAndNotAfterTheModelIsGone) {
    vm_->noteDrawnMedia(4.0);
    EXPECT_FALSE(clock().drawnMedia);
    queue_->runUntilIdle();
    ASSERT_TRUE(clock().drawnMedia);
    EXPECT_DOUBLE_EQ(clock().drawnMedia->time, 4.0);

    vm_->noteDrawnMedia(5.0);
    vm_.reset();
    queue_->runUntilIdle();  // must not touch the destroyed model
}

TEST_F(TransportClockTest, NothingIsWrittenWhenTheLogIsOff) {
    prefs_->setBool("diagnosticLoggingEnabled", false);
    tickAt(0, 5.0, true, 1.0, 30);
    tickAt(100, 9.0);
    tickAt(200, 9.1);
    tickAt(300, 9.2, false);
    EXPECT_FALSE(std::filesystem::exists(logFile()));
    EXPECT_TRUE(clock().tickTrail.empty());
}

}  // namespace
}  // namespace brontel::testing

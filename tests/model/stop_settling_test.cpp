/*
 * Tests how the view model settles the picture after playback stops, and how it learns whether
 * insertion follows playback. At a stop the picture freezes where it was last drawn. For 300 ms
 * after the first stopped tick, later stopped ticks decide whether it stays there or jumps to the
 * reported position. Each outcome is logged as STOP and ARRÊT lines, and a learned answer is
 * stored under kLearnedKey. A query installed on the model is asked when playback starts, at most
 * once per second, and its answer replaces what was learned, applied on the main queue. Time,
 * ticks and frames are driven through ClockFixture's at, tickAt, draw and fresh.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "clock_fixture.h"

namespace brontel::testing {
namespace {

// Preference key for the learned answer. When the key is absent, the answer is unknown.
constexpr const char* kLearnedKey = "insertionFollowsPlaybackLearned";

class StopSettlingTest : public ClockFixture {
  protected:
    // Plays from 5 s for 1 s at 10 Hz; the renderer draws 6.040 at 1040 ms, which is where the
    // picture freezes; the first stopped tick arrives at 1050 ms.
    void stopAfterPlaying(double firstReported, std::optional<double> sel = std::nullopt) {
        // Eleven playing ticks, at 0, 100 … 1000 ms, with media times 5.0 to 6.0.
        for (double ms = 0; ms <= 1000; ms += 100) tickAt(ms, 5.0 + ms / 1000.0);
        at(1040);
        draw(6.040);
        // The first stopped tick carries firstReported and, when given, sel, which the cases treat
        // as the selection start.
        tickAt(1050, firstReported, false, 1.0, 0.0, sel);
    }

    void setLearned(std::optional<bool> v) {
        // Builds a fresh model. When v is nullopt the key stays absent, so the model starts with
        // the answer unknown.
        fresh([v](base::Preferences& p) {
            if (v) p.setBool(kLearnedKey, *v);
        });
    }
    // nullopt when the key is absent.
    std::optional<base::PreferenceValue> stored() const { return prefs_->value(kLearnedKey); }
};

TEST_F(StopSettlingTest, HowAStopSettles) {
    struct Later {
        double ms;
        double time;
    };
    struct Case {
        const char* name;
        std::optional<bool> learned;
        double firstReported;
        std::optional<double> sel;
        std::vector<Later> later;
        double shownBeforeEnd;  // at 1340 ms, just before the window ends
        double shownAfter;
        std::vector<std::string> lines;  // "STOP" and "ARRÊT" lines
        std::optional<bool> learnedAfter;
    };
    // For reference, the frozen point is 6.04 and the window ends at 1350 ms. Reports within 50 ms
    // of the frozen point, such as 6.06, 6.05 or a selection at 6.07, hold the picture there. A
    // report of 4.04 that is never revised jumps after 300 ms by 4.04 − 6.04 = −2000 ms and learns
    // off. A wandering report ends at 4.05, jumps by −1990 ms and learns nothing. When the answer
    // is already learned as off, a report of 2.0 is taken at once.
    const Case cases[] = {
        {"first report at the frozen point",
         std::nullopt,
         6.06,
         std::nullopt,
         {},
         6.04,
         6.04,
         {"STOP : figé sur place après 0 ms (fin annoncée au point gelé)"},
         std::nullopt},
        {"insertion known to follow, yet the plug-in reports the start",
         true,
         2.0,
         std::nullopt,
         {{1150, 2.0}, {1250, 2.0}},
         6.04,
         2.0,
         {"STOP : recalé après 300 ms (fenêtre écoulée), saut -4040 ms",
          "ARRÊT : préférence « Insertion Follows Playback » apprise DÉSACTIVÉE (fenêtre "
          "écoulée)"},
         false},
        {"insertion known not to follow",
         false,
         2.0,
         std::nullopt,
         {},
         2.0,
         2.0,
         {"STOP : recalé après 0 ms (retour au départ, préférence apprise désactivée), saut -4040 "
          "ms"},
         false},
        {"selection start at the frozen point",
         std::nullopt,
         2.0,
         6.07,
         {},
         6.04,
         6.04,
         {"STOP : figé sur place après 0 ms (point d'insertion au point gelé)",
          "ARRÊT : préférence « Insertion Follows Playback » apprise ACTIVÉE (point d'insertion au "
          "point gelé)"},
         true},
        {"unknown preference, the plug-in stays on its first report",
         std::nullopt,
         4.04,
         std::nullopt,
         {},
         6.04,
         4.04,
         {"STOP : recalé après 300 ms (fenêtre écoulée), saut -2000 ms",
          "ARRÊT : préférence « Insertion Follows Playback » apprise DÉSACTIVÉE (fenêtre "
          "écoulée)"},
         false},
        {"unknown preference, the plug-in ends on the frozen point",
         std::nullopt,
         4.04,
         std::nullopt,
         {{1200, 6.05}},
         6.04,
         6.04,
         {"STOP : figé sur place après 150 ms (fin annoncée au point gelé)",
          "ARRÊT : préférence « Insertion Follows Playback » apprise ACTIVÉE (fin annoncée au "
          "point "
          "gelé)"},
         true},
        {"unknown preference, the plug-in wanders",
         std::nullopt,
         4.04,
         std::nullopt,
         {{1150, 4.5}, {1250, 4.05}},
         6.04,
         4.05,
         {"STOP : recalé après 300 ms (fenêtre écoulée), saut -1990 ms"},
         std::nullopt},
    };
    // setLearned builds a new model for each case, so no settling state carries over between
    // cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setLearned(c.learned);
        stopAfterPlaying(c.firstReported, c.sel);
        EXPECT_FALSE(vm_->isPlaying());
        for (const auto& l : c.later) tickAt(l.ms, l.time, false);
        // At 1340 ms the window, which ends at 1050 + 300 ms, is still open; at 1360 ms it has
        // closed.
        at(1340);
        EXPECT_NEAR(vm_->currentTime(), c.shownBeforeEnd, 1e-9);
        at(1360);
        EXPECT_FALSE(vm_->settlingStop());
        EXPECT_NEAR(vm_->currentTime(), c.shownAfter, 1e-9);
        // stopFrozenAt remains set after settling and holds the final shown position.
        ASSERT_TRUE(vm_->stopFrozenAt);
        EXPECT_NEAR(*vm_->stopFrozenAt, c.shownAfter, 1e-9);
        std::vector<std::string> lines;
        // Only STOP and ARRÊT lines are compared; every other log line is ignored.
        for (const auto& l : logLines())
            if (l.rfind("STOP", 0) == 0 || l.rfind("ARRÊT", 0) == 0) lines.push_back(l);
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(vm_->insertionFollowsPlayback(), c.learnedAfter);
        // A learned answer is also written to the store; no answer leaves the key absent.
        if (c.learnedAfter) {
            EXPECT_EQ(stored(), base::PreferenceValue(*c.learnedAfter));
        } else {
            EXPECT_FALSE(stored());
        }
    }
}

TEST_F(StopSettlingTest, ANormalStopIsJudgedWhereTheTransportWasNotWhereThePictureWas) {
    // 10 Hz ticks reach the application 20 ms after they are sent; frames are drawn every 1/60 s
    // and shown 30 ms later. The transport stops at 6.0 s (at 1000 ms), so the picture, which
    // learns it from the first stopped tick sent at 1100 ms, has run on to about 6.13 s.
    struct Case {
        const char* name;
        // later is the media time of the stopped ticks sent from 1500 ms on. A finalShown of −1
        // means the picture must never move.
        double later;  // what the stopped ticks after the first report
        double finalShown;
        std::vector<std::string> lines;  // "STOP" and "ARRÊT" lines
    };
    const Case cases[] = {
        // The old rule saw 6.0 as away from the frozen 6.13: it held 0.3 s, jumped back and
        // learned the preference as off.
        {"the stop stays where it is",
         6.0,
         -1,
         {"STOP : figé sur place après 0 ms (fin annoncée au point gelé)"}},
        // Pro Tools goes back to where playback started: the picture follows, once.
        {"then back to the start",
         5.0,
         5.0,
         {"STOP : figé sur place après 0 ms (fin annoncée au point gelé)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        struct Event {
            double ms;
            int kind;  // 0 frame, 1 playing tick, 2 stopped tick
            double media;
        };
        std::vector<Event> events;
        // Playing ticks arrive 20 ms after being sent. The first stopped tick arrives at 1120 ms,
        // and more follow every 100 ms. Frames come every 1/60 s starting at 30 ms.
        for (double sentMs = 0; sentMs <= 1000; sentMs += 100)
            events.push_back({sentMs + 20, 1, 5.0 + sentMs / 1000.0});
        events.push_back({1120, 2, 6.0});
        for (double sentMs = 1200; sentMs <= 2400; sentMs += 100)
            events.push_back({sentMs + 20, 2, sentMs < 1500 ? 6.0 : c.later});
        for (double ms = 30; ms <= 2500; ms += 1000.0 / 60.0) events.push_back({ms, 0, 0});
        // stable_sort keeps push order among events with equal times, so a tick is handled before
        // a frame at the same moment.
        std::stable_sort(events.begin(), events.end(),
                         [](const Event& a, const Event& b) { return a.ms < b.ms; });

        std::vector<double> shownAfterStop;
        for (const auto& e : events) {
            if (e.kind == 0) {
                at(e.ms);
                // Each frame draws what shown gives for its display time, 30 ms after the draw.
                const double s = shown(e.ms + 30);
                draw(s);
                // Only frames after the first stopped tick count as the picture after the stop.
                if (e.ms > 1120) shownAfterStop.push_back(s);
            } else {
                tickAt(e.ms, e.media, e.kind == 1);
            }
        }
        // The first of these frames is the frozen point. It should lie past 6.1 because the
        // picture ran on after the transport stopped.
        const double frozen = shownAfterStop.front();
        EXPECT_GT(frozen, 6.1);
        // The picture holds, and moves at most once, to where Pro Tools really went.
        int moves = 0;
        // Counts changes between consecutive frames after the stop.
        for (size_t k = 1; k < shownAfterStop.size(); ++k)
            if (shownAfterStop[k] != shownAfterStop[k - 1]) ++moves;
        EXPECT_EQ(moves, c.finalShown < 0 ? 0 : 1);
        EXPECT_NEAR(shownAfterStop.back(), c.finalShown < 0 ? frozen : c.finalShown, 1e-9);
        std::vector<std::string> lines;
        for (const auto& l : logLines())
            if (l.rfind("STOP", 0) == 0 || l.rfind("ARRÊT", 0) == 0) lines.push_back(l);
        EXPECT_EQ(lines, c.lines);
        // Neither case stores or learns an answer.
        EXPECT_FALSE(vm_->insertionFollowsPlayback()) << "a plain stop teaches nothing";
    }
}

TEST_F(StopSettlingTest, TheSyncOffsetDoesNotShiftTheSettledPicture) {
    vm_->syncOffsetMs = 40.0;
    stopAfterPlaying(4.04);
    // Frozen where it was drawn; positions are kept in plug-in time.
    EXPECT_NEAR(vm_->currentTime(), 6.04, 1e-9);
    EXPECT_NEAR(vm_->pluginTime, 6.08, 1e-9);
    // 6.10 is 20 ms from the frozen plug-in time of 6.08, so the stop settles in place and learns
    // that insertion follows.
    tickAt(1200, 6.10, false);  // within 50 ms of the frozen plug-in position
    EXPECT_FALSE(vm_->settlingStop());
    EXPECT_NEAR(vm_->currentTime(), 6.04, 1e-9);
    EXPECT_EQ(vm_->insertionFollowsPlayback(), std::optional<bool>(true));
}

TEST_F(StopSettlingTest, ALearnedOutcomeIsLoggedOnceAndRemembered) {
    // Unknown, first report 2 s before the frozen point, and that is where the stop ends.
    stopAfterPlaying(4.04);
    at(2000);
    tickAt(3000, 4.04);  // play again from there
    for (double ms = 3100; ms <= 4000; ms += 100) tickAt(ms, 4.04 + (ms - 3000) / 1000.0);
    at(4040);
    draw(5.08);
    tickAt(4050, 3.0, false);  // the same kind of stop: back to where playback started
    at(5000);
    EXPECT_NEAR(vm_->currentTime(), 3.0, 1e-9);
    EXPECT_EQ(logLinesStartingWith("ARRÊT"),
              std::vector<std::string>{"ARRÊT : préférence « Insertion Follows Playback » apprise "
                                       "DÉSACTIVÉE (fenêtre écoulée)"});
    EXPECT_EQ(logLinesStartingWith("STOP"),
              (std::vector<std::string>{
                  "STOP : recalé après 300 ms (fenêtre écoulée), saut -2000 ms",
                  "STOP : recalé après 0 ms (retour au départ, préférence apprise désactivée), "
                  "saut -2080 ms"}));
    EXPECT_EQ(stored(), base::PreferenceValue(false));

    // A new run starts from what was learned.
    fresh([](base::Preferences& p) { p.setBool(kLearnedKey, false); });
    EXPECT_EQ(vm_->insertionFollowsPlayback(), std::optional<bool>(false));
}

TEST_F(StopSettlingTest, TheStoredPreferenceIsReadAsABooleanOnly) {
    fresh([](base::Preferences& p) { p.setDouble(kLearnedKey, 1.0); });
    // A double is not read as a boolean, so the answer is unknown.
    EXPECT_FALSE(vm_->insertionFollowsPlayback());
    vm_->insertionFollowsPlayback = true;
    EXPECT_EQ(stored(), base::PreferenceValue(true));
    // Setting nullopt removes the key instead of storing a value.
    vm_->insertionFollowsPlayback = std::nullopt;
    EXPECT_FALSE(stored());
}

TEST_F(StopSettlingTest, APlayingTickDuringTheWindowKeepsThePictureWhereItPlays) {
    stopAfterPlaying(4.04);
    // Playing resumes from 4.1 at 1150 ms. At 1400 ms, 250 ms later, the picture shows 4.1 + 0.25
    // = 4.35. The stop is logged as held after the full 300 ms, nothing is learned, and
    // stopFrozenAt is cleared.
    tickAt(1150, 4.1);  // playback resumes from where the plug-in went
    at(1400);
    EXPECT_TRUE(vm_->isPlaying());
    EXPECT_NEAR(vm_->currentTime(), 4.35, 1e-9);
    EXPECT_EQ(logLinesStartingWith("STOP"),
              std::vector<std::string>{"STOP : figé sur place après 300 ms (fenêtre écoulée)"});
    EXPECT_TRUE(logLinesStartingWith("ARRÊT").empty());
    EXPECT_FALSE(vm_->stopFrozenAt);
}

TEST_F(StopSettlingTest, AFinalReportAfterTheConclusionStillTeaches) {
    struct Case {
        double lateMs;
        bool learnsFollowing;
    };
    // With off learned, the report of 2.0 is taken at once. A later report of the frozen point
    // still moves the picture in both cases. It teaches "follows" when it comes at 1400 ms, but
    // not at 1651 ms. stopOutcome is cleared in both cases.
    for (const Case c : {Case{1400, true}, Case{1651, false}}) {
        SCOPED_TRACE(c.lateMs);
        setLearned(false);
        stopAfterPlaying(2.0);  // taken at once as the return to start
        EXPECT_NEAR(vm_->currentTime(), 2.0, 1e-9);
        // ...but Pro Tools ends on the frozen point after all.
        tickAt(c.lateMs, 6.04, false);
        EXPECT_NEAR(vm_->currentTime(), 6.04, 1e-9);
        EXPECT_FALSE(vm_->stopOutcome);
        EXPECT_EQ(vm_->insertionFollowsPlayback(), std::optional<bool>(c.learnsFollowing));
        EXPECT_EQ(logLinesStartingWith("ARRÊT"),
                  c.learnsFollowing
                      ? std::vector<std::string>{"ARRÊT : préférence « Insertion Follows Playback "
                                                 "» apprise ACTIVÉE (fin livrée après conclusion)"}
                      : std::vector<std::string>{});
    }
}

// Stands in for the PTSL query: keeps each reply for the test to give.
struct QueryDouble {
    // One reply callback per question, in order; calling replies[i] answers the i-th question.
    std::vector<std::function<void(std::optional<bool>)>> replies;
    void install(model::WaveformViewModel& vm) {
        // Replaces the model's query with one that only records the callback. The test then
        // decides when, and from which thread, each answer arrives.
        vm.insertionFollowsPlaybackViaPTSL = [this](auto reply) {
            replies.push_back(std::move(reply));
        };
    }
};

TEST_F(StopSettlingTest, PlayStartsAskProToolsAtMostOncePerSecond) {
    QueryDouble query;
    query.install(*vm_);
    auto playAndStop = [&](double ms) {
        tickAt(ms, 5.0);
        queue_->runUntilIdle();
        tickAt(ms + 100, 5.1);
        tickAt(ms + 150, 5.1, false);
    };
    // Questions are asked at 0 and 1400 ms. At 1200 ms the first answer is still pending, so no
    // question is asked. A question at 2000 ms would come only 0.6 s after the previous one. The
    // question at 2400 ms, exactly 1 s later, is allowed.
    playAndStop(0);
    ASSERT_EQ(query.replies.size(), 1u);
    playAndStop(500);  // 0.5 s after the last question
    EXPECT_EQ(query.replies.size(), 1u);
    playAndStop(1200);  // still waiting for the answer
    EXPECT_EQ(query.replies.size(), 1u);
    query.replies[0](std::nullopt);
    queue_->runUntilIdle();
    playAndStop(1400);
    EXPECT_EQ(query.replies.size(), 2u);
    query.replies[1](true);
    queue_->runUntilIdle();
    playAndStop(2000);  // 0.6 s later
    EXPECT_EQ(query.replies.size(), 2u);
    playAndStop(2400);
    EXPECT_EQ(query.replies.size(), 3u);
}

TEST_F(StopSettlingTest, TheAnswerOfProToolsReplacesWhatWasLearned) {
    struct Case {
        std::optional<bool> learned;
        std::optional<bool> answer;
        std::vector<std::string> lines;
        std::optional<bool> after;
    };
    // The question goes out at 0 ms and the answer arrives at 250 ms, hence "0.25 s" in the log.
    // An answer equal to the learned one logs nothing. An unreadable answer keeps what was
    // learned.
    const Case cases[] = {
        {false,
         true,
         {"PTSL : préférence « Insertion Follows Playback » ACTIVÉE (lue en 0.25 s, remplace "
          "DÉSACTIVÉE apprise)"},
         true},
        {true,
         false,
         {"PTSL : préférence « Insertion Follows Playback » DÉSACTIVÉE (lue en 0.25 s, remplace "
          "ACTIVÉE apprise)"},
         false},
        {std::nullopt,
         false,
         {"PTSL : préférence « Insertion Follows Playback » DÉSACTIVÉE (lue en 0.25 s, remplace "
          "inconnue)"},
         false},
        {true, true, {}, true},
        {true,
         std::nullopt,
         {"PTSL : préférence « Insertion Follows Playback » illisible en 0.25 s, apprentissage "
          "conservé"},
         true},
        {std::nullopt,
         std::nullopt,
         {"PTSL : préférence « Insertion Follows Playback » illisible en 0.25 s, apprentissage "
          "conservé"},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.learned.value_or(-1) << "/" << c.answer.value_or(-1));
        setLearned(c.learned);
        QueryDouble query;
        query.install(*vm_);
        tickAt(0, 5.0);
        queue_->runUntilIdle();
        ASSERT_EQ(query.replies.size(), 1u);
        at(250);
        // The answer comes from the query's own thread.
        std::thread([&] { query.replies[0](c.answer); }).join();
        EXPECT_EQ(vm_->insertionFollowsPlayback(), c.learned) << "applied on the main queue";
        queue_->runUntilIdle();
        EXPECT_EQ(logLinesStartingWith("PTSL"), c.lines);
        EXPECT_EQ(vm_->insertionFollowsPlayback(), c.after);
        if (c.after) {
            EXPECT_EQ(stored(), base::PreferenceValue(*c.after));
        } else {
            EXPECT_FALSE(stored());
        }
    }
}

TEST_F(StopSettlingTest, AnAnswerAfterTheModelIsGoneIsDropped) {
    QueryDouble query;
    query.install(*vm_);
    tickAt(0, 5.0);
    queue_->runUntilIdle();
    ASSERT_EQ(query.replies.size(), 1u);
    vm_.reset();
    // Answering after vm_ is dropped must store nothing.
    query.replies[0](true);
    queue_->runUntilIdle();
    EXPECT_FALSE(prefs_->contains(kLearnedKey));
}

TEST_F(StopSettlingTest, TheFramesAroundAStopAreTracedOnce) {
    // Ticks every 100 ms up to 1000 ms, and frames every 20 ms from 850 to 1030 ms, with the media
    // time matching the clock.
    for (int ms = 0; ms <= 1030; ms += 10) {
        if (ms % 100 == 0) tickAt(ms, 5.0 + ms / 1000.0);
        if (ms >= 850 && (ms - 850) % 20 == 0) {
            at(ms);
            draw(5.0 + ms / 1000.0);
        }
    }
    tickAt(1050, 6.04, false);
    // Two frames after the stop both draw 6.03.
    for (double ms : {1070.0, 1090.0}) {
        at(ms);
        draw(6.03);
    }
    tickAt(1100, 6.04, false);
    // The trace is written between 1749 and 1750 ms, 700 ms after the first stopped tick at 1050
    // ms. It lists the nine frames from 870 to 1030 ms and the two after the stop. The frame at
    // 850 ms is not among them. Offsets are measured from 1050 ms and from the base media time
    // 5.870.
    at(1749);
    EXPECT_TRUE(logLinesStartingWith("TRACE").empty());
    at(1750);
    EXPECT_EQ(logLinesStartingWith("TRACE"),
              std::vector<std::string>{
                  "TRACE ÉCRAN autour du stop | 11 images | base média=5.870 | format « ms depuis "
                  "le stop / avance média ms » : -180/+0 -160/+20 -140/+40 -120/+60 -100/+80 "
                  "-80/+100 -60/+120 -40/+140 -20/+160 20/+160 40/+160"});
}

TEST_F(StopSettlingTest, TheLastPlayingTicksAreSummedUpAtTheStop) {
    // One tick missing at 700 ms, and the last ones lagging more and more.
    for (double ms = 0; ms <= 600; ms += 100) tickAt(ms, 5.0 + ms / 1000.0);
    tickAt(800, 5.78);
    tickAt(900, 5.86);
    tickAt(1000, 5.94);
    tickAt(1050, 6.04, false);
    EXPECT_EQ(
        logLinesStartingWith("TRAÎNE"),
        std::vector<std::string>{
            "TRAÎNE D'ARRÊT | n=10 sur 1000 ms | vitesse PT=0.94 (fin 0.91) | trou max=200 ms "
            "| dernier tick en lecture : time=5.940 il y a 50 ms | affiché=6.050 | "
            "dépassement=+110 ms | boucle=non"});
}

TEST_F(StopSettlingTest, NoTraceIsTakenWhenTheLogIsOff) {
    prefs_->setBool("diagnosticLoggingEnabled", false);
    // The log is off when the stop happens. Turning it on before the trace would fall due still
    // produces no trace.
    stopAfterPlaying(6.04);
    // Switched on before the trace would have been due.
    prefs_->setBool("diagnosticLoggingEnabled", true);
    at(2000);
    EXPECT_TRUE(logLinesStartingWith("TRACE").empty());
}

}  // namespace
}  // namespace brontel::testing

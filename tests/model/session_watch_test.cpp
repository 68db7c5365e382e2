// The session watch in virtual time: Pro Tools, its windows and its PTSL answers are played by a
// test double; one case runs the real probe against the PTSL helper stand-in.

#include "model/session_watch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <thread>

#include "model/settings_fixture.h"

namespace brontel::testing {
namespace {

using namespace std::chrono_literals;
using model::DataSource;
using model::SessionWatchServices;
using Sighting = SessionWatchServices::Sighting;

// Expected log line for reconnections that keep the learned state; it is shared by four of the
// Reconnection cases.
constexpr const char* kKept =
    "RECONNEXION pendant la veille : état conservé (waveform apprise, look)";

// Pro Tools as the watch sees it: whether it runs, what its windows say, how PTSL answers.
struct FakeProTools {
    // Keeps the queue by pointer rather than by reference, so tests can reassign `pt_ =
    // FakeProTools(queue_)` between cases; a reference member would delete copy assignment.
    explicit FakeProTools(const base::ManualMainQueue& q) : queue(&q) {}

    // Each callback captures `this`, so the double must outlive the view model holding them.
    // Reassigning `pt_` keeps the same address, so callbacks that were already installed still
    // reach the reset state.
    SessionWatchServices services(bool withTerminationNotices = false) {
        SessionWatchServices s;
        // Each read of the windows records the virtual time; the cadence test turns these into
        // seconds since the close.
        s.sight = [this] {
            sightAtNs.push_back(queue->nowNs());
            return windows;
        };
        // A query is answered synchronously from `ptslAnswers` while any remain; otherwise its
        // reply is parked in `pending` until answerPTSL. This lets a test stage either an instant
        // answer or a query that stays running across many ticks.
        s.sightViaPTSL = [this](std::function<void(Sighting)> reply) {
            ++ptslAsked;
            if (!ptslAnswers.empty()) {
                auto answer = ptslAnswers.front();
                ptslAnswers.pop_front();
                reply(answer);
            } else {
                pending.push_back(std::move(reply));
            }
        };
        s.proToolsRunning = [this] { return running; };
        if (withTerminationNotices) {
            // Records each registration and keeps the handler. The returned token's deleter only
            // clears `terminated` and never frees `this`, so dropping the token unregisters
            // without touching the double's lifetime.
            s.observeTerminations = [this](SessionWatchServices::TerminationHandler handler) {
                ++observersRegistered;
                terminated = std::move(handler);
                return std::shared_ptr<void>(this, [this](void*) { terminated = nullptr; });
            };
        }
        return s;
    }

    // Answers the oldest PTSL query still waiting.
    void answerPTSL(Sighting answer) {
        // ASSERT in a void function returns from this function only; the calling test goes on but
        // is marked failed.
        ASSERT_FALSE(pending.empty()) << "no PTSL query is waiting";
        auto reply = std::move(pending.front());
        // The reply is taken out before it is called, so a new query started from inside the reply
        // is appended to `pending` and not erased here.
        pending.erase(pending.begin());
        reply(std::move(answer));
    }

    const base::ManualMainQueue* queue;
    bool running = true;
    // By default the windows show "Reel 1", which becomes the name recorded at the close.
    Sighting windows = Sighting::session("Reel 1");
    std::vector<uint64_t> sightAtNs;
    // Answered at once, in order, while any are left; then queries wait in `pending`.
    std::deque<Sighting> ptslAnswers;
    std::vector<std::function<void(Sighting)>> pending;
    int ptslAsked = 0;
    SessionWatchServices::TerminationHandler terminated;
    int observersRegistered = 0;
};

// The fixture reuses `make()`, `queue_`, `vm_` and the log from SettingsFixture and adds a
// scripted host, helpers that check teardown or keeping, and timing since the last close.
class SessionWatch : public SettingsFixture {
  protected:
    // A view model holding what a connected plug-in brings: an open session and a waveform.
    model::WaveformViewModel& makeWithLearnedState(bool withTerminationNotices = false) {
        auto& vm = make();
        // Services are installed before the hello and the cache, so the state the watch protects
        // is an open session plus a three-sample waveform.
        vm.setSessionWatchServices(pt_.services(withTerminationNotices));
        vm.pluginHello("Dial 1");
        vm.loadPluginCache({0.2f, 0.4f, 0.6f}, 100, 10.0);
        EXPECT_EQ(vm.dataSource(), DataSource::plugin);
        // The waveform generation is noted here so the checks below can tell a teardown
        // (generation raised) from a keep (generation unchanged).
        generationBefore_ = vm.waveformGeneration;
        return vm;
    }

    // A teardown must do all five things at once: stop the watch, return to simulation, close the
    // session, clear the learned segments and raise the generation.
    void expectTornDown() const {
        EXPECT_FALSE(vm_->sessionWatchActive);
        EXPECT_EQ(vm_->dataSource(), DataSource::simulation);
        EXPECT_FALSE(vm_->sessionOpen());
        EXPECT_TRUE(vm_->learnedSegmentsMirror.empty());
        EXPECT_GT(vm_->waveformGeneration, generationBefore_);
    }

    // The single learned segment comes from the cache loaded in makeWithLearnedState.
    void expectKept() const {
        EXPECT_EQ(vm_->dataSource(), DataSource::plugin);
        EXPECT_TRUE(vm_->sessionOpen());
        EXPECT_EQ(vm_->learnedSegmentsMirror.size(), 1u);
        EXPECT_EQ(vm_->waveformGeneration, generationBefore_);
    }

    // The lines of the watch since the last startFreshLog(), without those of other concerns.
    std::vector<std::string> watchLines() const {
        std::vector<std::string> out;
        for (const auto& line : logLines()) {
            // Tags match only at the start of a line (rfind at position 0); the break stops a line
            // that matches several tags from being pushed twice.
            for (const char* tag : {"VEILLE", "FIN DE SESSION", "FILET", "PTSL", "RECONNEXION"}) {
                if (line.rfind(tag, 0) == 0) {
                    out.push_back(line);
                    break;
                }
            }
        }
        // Drops the lines counted at startFreshLog. The min guards against an offset larger than
        // the current count, for example after the log was cleared.
        out.erase(out.begin(),
                  out.begin() + static_cast<std::ptrdiff_t>(std::min(logStart_, out.size())));
        return out;
    }

    void startFreshLog() {
        // `logStart_` is zeroed first because watchLines itself skips `logStart_` lines; without
        // that, the new offset would be measured past the old one.
        logStart_ = 0;
        logStart_ = watchLines().size();
    }

    double secondsSinceStart() const {
        return static_cast<double>(queue_.nowNs() - startNs_) / 1e9;
    }

    void closeSocket() {
        // The close time is taken before the call, so any window read made during the call itself
        // counts as time 0.0.
        startNs_ = queue_.nowNs();
        vm_->sessionWatchSocketClosed();
    }

    // `queue_` belongs to the base class, so it is fully built before this member takes its
    // address.
    FakeProTools pt_{queue_};
    int64_t generationBefore_ = 0;
    uint64_t startNs_ = 0;
    size_t logStart_ = 0;
};

TEST_F(SessionWatch, TheSameSessionIsKeptIndefinitelyAtAThirtySecondCadence) {
    auto& vm = makeWithLearnedState();
    closeSocket();
    ASSERT_TRUE(vm.sessionWatchActive);
    EXPECT_EQ(vm.sessionNameAtDisconnect, "Reel 1");

    queue_.advance(1s);
    // After 1 s the interval is still 0.5 s; it has become 2 s by 6 s and 30 s within the hour.
    EXPECT_EQ(vm.sessionWatchInterval, 0.5);
    queue_.advance(5s);
    EXPECT_EQ(vm.sessionWatchInterval, 2.0);
    queue_.advance(3600s);
    EXPECT_EQ(vm.sessionWatchInterval, 30.0);
    EXPECT_TRUE(vm.sessionWatchActive);
    expectKept();

    // When the windows were read: at the close, every 0.5 s up to 5 s, every 2 s up to 31 s,
    // then every 30 s.
    std::vector<double> expected{0.0};
    // Steps of 0.5, 2 and 30 are exact in binary, so the summed doubles compare equal. The list is
    // 1 + 10 + 13 + 119 = 143 reads: 0.5–5.0, then 7–31, then 61–3601, the last read before 3606
    // s.
    for (double t = 0.5; t <= 5.0; t += 0.5) expected.push_back(t);
    for (double t = 7.0; t <= 31.0; t += 2.0) expected.push_back(t);
    for (double t = 61.0; t <= 3606.0; t += 30.0) expected.push_back(t);
    std::vector<double> seen;
    for (uint64_t ns : pt_.sightAtNs) seen.push_back(static_cast<double>(ns - startNs_) / 1e9);
    EXPECT_EQ(seen, expected);

    // One line in a whole hour: ticks that keep finding the same session log nothing more.
    EXPECT_EQ(watchLines(),
              std::vector<std::string>{"VEILLE : « Reel 1 » toujours ouverte — état conservé tant "
                                       "qu'elle l'est"});
}

TEST_F(SessionWatch, WindowTitleVerdicts) {
    const auto session = [](const char* name) { return Sighting::session(name); };
    const auto none = Sighting::noSession();
    struct Case {
        const char* name;
        Sighting atClose;
        // Each entry sets the windows before one 500 ms advance, so each tick reads exactly one
        // entry.
        std::vector<Sighting> ticks;  // one per 0.5 s tick
        std::vector<std::string> lines;
        bool tornDown;
    } cases[] = {
        {"a missing window for one tick is no verdict",
         session("A"),
         {none, session("A"), none, session("A"), session("A")},
         {"VEILLE : « A » toujours ouverte — état conservé tant qu'elle l'est"},
         false},
        {"two missing windows in a row close the session",
         session("A"),
         {session("A"), none, none},
         {"VEILLE : « A » toujours ouverte — état conservé tant qu'elle l'est",
          "FIN DE SESSION (session fermée)"},
         true},
        {"no window at the close counts as the first strike",
         none,
         {none},
         {"VEILLE : plus de fenêtre de session — confirmation au prochain sondage",
          "FIN DE SESSION (session fermée)"},
         true},
        {"a window seen while no name was recorded is a new session",
         none,
         {session("B")},
         {"VEILLE : plus de fenêtre de session — confirmation au prochain sondage",
          "FIN DE SESSION (la session « B » s'est ouverte)"},
         true},
        {"another name replaces the session",
         session("A"),
         {session("A"), session("B")},
         {"VEILLE : « A » toujours ouverte — état conservé tant qu'elle l'est",
          "FIN DE SESSION (« B » a remplacé « A »)"},
         true},
        {"an empty name is a name",
         session(""),
         {session(""), none, session(""), session("")},
         {"VEILLE : «  » toujours ouverte — état conservé tant qu'elle l'est"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Preferences, log offset and double are all reset, so each case starts like a fresh run
        // with no sightings or pending queries from the case before.
        clearPreferences();
        startFreshLog();
        pt_ = FakeProTools(queue_);
        pt_.windows = c.atClose;
        auto& vm = makeWithLearnedState();
        closeSocket();
        for (const auto& s : c.ticks) {
            pt_.windows = s;
            queue_.advance(500ms);
        }
        EXPECT_EQ(watchLines(), c.lines);
        if (c.tornDown) {
            expectTornDown();
        } else {
            EXPECT_TRUE(vm.sessionWatchActive);
            expectKept();
        }
        // Destroying the view model makes the next make() build a fresh one and drops the
        // callbacks captured from `pt_`.
        vm_.reset();
    }
}

TEST_F(SessionWatch, OneMissingWindowThenTheSessionResetsTheStrikes) {
    auto& vm = makeWithLearnedState();
    closeSocket();
    pt_.windows = Sighting::noSession();
    queue_.advance(500ms);
    EXPECT_EQ(vm.sessionMissingStrikes, 1);
    pt_.windows = Sighting::unavailable();  // no news: the strike stays, PTSL is asked
    // A mute window read hands over to the helper query. Its session answer is not a window
    // sighting, so the window strike stays at 1; only the real window at the next tick resets it
    // to 0. Two misses after that then tear down.
    pt_.ptslAnswers = {Sighting::session("")};
    queue_.advance(500ms);
    EXPECT_EQ(vm.sessionMissingStrikes, 1);
    pt_.windows = Sighting::session("Reel 1");
    queue_.advance(500ms);
    EXPECT_EQ(vm.sessionMissingStrikes, 0);
    pt_.windows = Sighting::noSession();
    queue_.advance(500ms);
    EXPECT_TRUE(vm.sessionWatchActive);
    queue_.advance(500ms);
    expectTornDown();
}

TEST_F(SessionWatch, ABlindWatchEndsAtTheSafetyNetWithItsLineFirst) {
    auto& vm = makeWithLearnedState();
    pt_.windows = Sighting::unavailable();
    // No helper: every query answers at once that it cannot tell.
    SessionWatchServices services = pt_.services();
    services.sightViaPTSL = nullptr;
    vm.setSessionWatchServices(std::move(services));
    closeSocket();
    EXPECT_TRUE(vm.sessionTeardownFallbackArmed());

    // Three ticks fall in 1.5 s, but the expected log has a "tick N" line only for the first two;
    // the third shows only its verdict.
    queue_.advance(1500ms);
    EXPECT_EQ(watchLines(), (std::vector<std::string>{
                                "VEILLE : sonde indisponible — filet de 45 s",
                                "VEILLE tick 1 : accessibilité muette, appel PTSL",
                                "PTSL : verdict unavailable en 0.00 s",
                                "VEILLE tick 2 : accessibilité muette, appel PTSL",
                                "PTSL : verdict unavailable en 0.00 s",
                                "PTSL : verdict unavailable en 0.00 s",
                            }));

    // The net runs 45 s from the close: one nanosecond before it the state is kept, and at exactly
    // 45 s it is torn down.
    queue_.advanceTo(startNs_ + 44'999'999'999ull);
    EXPECT_TRUE(vm.sessionWatchActive);
    expectKept();
    queue_.advance(1ns);
    expectTornDown();
    auto lines = watchLines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], "PTSL : verdict unavailable en 0.00 s");
    // The net's own line is logged before the end-of-session line.
    EXPECT_EQ(lines[lines.size() - 2], "FILET : 45 s sans verdict de sonde");
    EXPECT_EQ(lines[lines.size() - 1], "FIN DE SESSION (aucune reconnexion pendant le filet)");

    // Everything of the watch has stopped.
    const auto reads = pt_.sightAtNs.size();
    // No reads and no lines for 120 s after the teardown show that both the tick timer and the net
    // were cancelled.
    queue_.advance(120s);
    EXPECT_EQ(pt_.sightAtNs.size(), reads);
    EXPECT_EQ(watchLines().size(), lines.size());
}

TEST_F(SessionWatch, TheNetIsArmedWhenTheWindowsFallSilentNotAtTheClose) {
    auto& vm = makeWithLearnedState();
    closeSocket();
    EXPECT_FALSE(vm.sessionTeardownFallbackArmed());
    queue_.advance(10s);  // the same session all along
    pt_.windows = Sighting::unavailable();
    // Ticks after 5 s fall every 2 s (7, 9, 11), so the first mute read is at 11 s and the net
    // fires at 11 + 45 = 56 s, matching the two times checked below.
    queue_.advance(1s);  // the tick at 11 s arms the net; PTSL never answers
    EXPECT_TRUE(vm.sessionTeardownFallbackArmed());
    EXPECT_EQ(pt_.ptslAsked, 1);
    queue_.advanceTo(startNs_ + 55'999'999'999ull);
    EXPECT_TRUE(vm.sessionWatchActive);
    queue_.advance(1ns);
    expectTornDown();
    // Only one query ever starts: each later tick finds it still in flight and skips asking.
    EXPECT_EQ(pt_.ptslAsked, 1);  // later ticks found the query still running
}

TEST_F(SessionWatch, APTSLSessionAnswerCancelsTheNetAndTwoNoSessionAnswersTearDown) {
    auto& vm = makeWithLearnedState();
    pt_.windows = Sighting::unavailable();
    closeSocket();

    queue_.advance(20s);
    // The query started at the 0.5 s tick is still unanswered at 20 s, so its answer is logged as
    // taking 19.50 s.
    ASSERT_EQ(pt_.pending.size(), 1u);  // asked at the first tick, still running
    pt_.answerPTSL(Sighting::session(""));
    queue_.runUntilIdle();
    EXPECT_FALSE(vm.sessionTeardownFallbackArmed());
    EXPECT_FALSE(vm.ptslProbeInFlight);
    EXPECT_TRUE(vm.sessionWatchActive);

    // Answering clears the net and the in-flight flag, so the next mute tick asks again and
    // re-arms the net.
    queue_.advance(1s);  // tick at 21 s: the windows are still mute, so PTSL is asked again
    EXPECT_TRUE(vm.sessionTeardownFallbackArmed());
    pt_.answerPTSL(Sighting::noSession());
    queue_.runUntilIdle();
    EXPECT_EQ(vm.ptslMissingStrikes, 1);
    EXPECT_TRUE(vm.sessionWatchActive);

    // The second noSession answer in a row is the second strike; the teardown only takes effect
    // once the queue runs during the following advance.
    queue_.advance(2s);  // tick at 23 s
    pt_.answerPTSL(Sighting::noSession());
    queue_.advance(500ms);
    expectTornDown();

    std::vector<std::string> expected{
        "VEILLE : sonde indisponible — filet de 45 s",
        "VEILLE tick 1 : accessibilité muette, appel PTSL",
        "VEILLE tick 2 : accessibilité muette, appel PTSL",
    };
    // Ticks at 1 to 5 s every 0.5 s, then 7 to 19 s every 2 s, found the first query running.
    for (int i = 0; i < 9 + 7; ++i) expected.push_back("PTSL : sondage déjà en vol, tick ignoré");
    expected.push_back("PTSL : verdict session(\"\") en 19.50 s");
    expected.push_back("PTSL : verdict noSession en 0.00 s");
    expected.push_back("PTSL : verdict noSession en 0.00 s");
    expected.push_back("FIN DE SESSION (PTSL : aucune session ouverte)");
    EXPECT_EQ(watchLines(), expected);

    // A net re-armed at 21 s would fire at 66 s; 83 s is well past that and nothing new is logged.
    queue_.advance(60s);  // the net re-armed at 21 s went with the watch
    EXPECT_EQ(watchLines(), expected);
}

TEST_F(SessionWatch, PTSLAnswerSequences) {
    const auto session = Sighting::session("");
    const auto none = Sighting::noSession();
    const auto unknown = Sighting::unavailable();
    struct Case {
        std::deque<Sighting> answers;
        bool tornDown;
    } cases[] = {
        {{none, none}, true},
        {{none, session, none}, false},
        {{none, unknown, none}, true},
        {{unknown, unknown, unknown}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.answers.size()) + " answers, torn down " +
                     (c.tornDown ? "yes" : "no"));
        pt_ = FakeProTools(queue_);
        pt_.windows = Sighting::unavailable();
        pt_.ptslAnswers = c.answers;
        auto& vm = makeWithLearnedState();
        closeSocket();
        // Every tick is mute and each query answers at once, so n answers take exactly n ticks of
        // 0.5 s.
        queue_.advance(500ms * static_cast<int>(c.answers.size()));
        EXPECT_EQ(pt_.ptslAsked, static_cast<int>(c.answers.size()));
        if (c.tornDown) {
            expectTornDown();
        } else {
            EXPECT_TRUE(vm.sessionWatchActive);
            expectKept();
        }
        vm_.reset();
    }
}

TEST_F(SessionWatch, ProToolsQuittingIsNoticedAtTheNextTick) {
    auto& vm = makeWithLearnedState();
    pt_.windows = Sighting::unavailable();
    closeSocket();
    queue_.advance(500ms);
    ASSERT_EQ(pt_.pending.size(), 1u);
    pt_.running = false;
    const auto reads = pt_.sightAtNs.size();
    // Once the host is seen not running, the tick tears down without reading the windows, which is
    // why the read count stays the same.
    queue_.advance(500ms);
    expectTornDown();
    EXPECT_EQ(pt_.sightAtNs.size(), reads);
    // The query that was running answers after the watch is over.
    pt_.answerPTSL(Sighting::noSession());
    queue_.runUntilIdle();
    // A late answer is logged as ignored but still clears the in-flight flag.
    EXPECT_FALSE(vm.ptslProbeInFlight);
    auto lines = watchLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "FIN DE SESSION (Pro Tools s'est terminé)");
    EXPECT_EQ(lines[lines.size() - 1], "PTSL : réponse arrivée après la fin de la veille, ignorée");
}

TEST_F(SessionWatch, ProToolsQuittingIsImmediateWhereThePlatformTellsIt) {
    auto& vm = makeWithLearnedState(/*withTerminationNotices=*/true);
    // The observer is registered at the close, not when the services are installed.
    EXPECT_EQ(pt_.observersRegistered, 0);
    closeSocket();
    ASSERT_TRUE(pt_.terminated);

    // Notices are filtered by bundle identifier; any other application ending leaves the watch
    // running.
    pt_.terminated("com.example.Other");
    queue_.runUntilIdle();
    EXPECT_TRUE(vm.sessionWatchActive);

    // From another thread, as the platform may deliver it.
    std::thread([&] { pt_.terminated("com.avid.ProTools"); }).join();
    queue_.runUntilIdle();
    expectTornDown();
    EXPECT_EQ(watchLines().back(), "FIN DE SESSION (Pro Tools s'est terminé)");

    // Outside a watch the notice means nothing; the observer stays for the next watches.
    vm.pluginHello("Dial 2");
    pt_.terminated("com.avid.ProTools");
    queue_.runUntilIdle();
    EXPECT_TRUE(vm.sessionOpen());
    closeSocket();
    // The second close reuses the existing observer instead of registering again, so the count
    // stays at 1.
    EXPECT_EQ(pt_.observersRegistered, 1);
}

TEST_F(SessionWatch, ProToolsAlreadyGoneTearsDownWithoutAWatch) {
    auto& vm = makeWithLearnedState();
    pt_.running = false;
    // The host is already gone at the close, so the state is torn down at once without starting a
    // watch or reading any window.
    closeSocket();
    expectTornDown();
    EXPECT_EQ(watchLines(), std::vector<std::string>{"FIN DE SESSION (Pro Tools déjà absent)"});
    queue_.advance(60s);
    EXPECT_TRUE(pt_.sightAtNs.empty());
    EXPECT_FALSE(vm.sessionWatchActive);
}

TEST_F(SessionWatch, WithoutServicesNothingIsSeenRunning) {
    auto& vm = make();
    vm.pluginHello("Dial 1");
    // With no services installed, the host counts as not running and the close tears down
    // immediately.
    vm.sessionWatchSocketClosed();
    EXPECT_FALSE(vm.sessionWatchActive);
    EXPECT_FALSE(vm.sessionOpen());
    EXPECT_EQ(watchLines(), std::vector<std::string>{"FIN DE SESSION (Pro Tools déjà absent)"});
}

TEST_F(SessionWatch, Reconnection) {
    const auto session = [](const char* name) { return Sighting::session(name); };
    struct Case {
        const char* name;
        Sighting atClose;
        Sighting atReconnection;
        std::string line;
        bool tornDown;
    } cases[] = {
        {"from another session", session("A"), session("B"),
         "FIN DE SESSION (reconnexion depuis « B », pas « A »)", true},
        {"from the same session", session("A"), session("A"), kKept, false},
        {"the probe cannot tell", session("A"), Sighting::unavailable(), kKept, false},
        {"no session window", session("A"), Sighting::noSession(), kKept, false},
        {"no name was recorded", Sighting::unavailable(), session("B"), kKept, false},
        {"no window at the close", Sighting::noSession(), session("B"), kKept, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clearPreferences();
        startFreshLog();
        pt_ = FakeProTools(queue_);
        pt_.windows = c.atClose;
        auto& vm = makeWithLearnedState();
        closeSocket();
        // 250 ms is before the first tick, so no name can be adopted; the only windows read after
        // the close are read by the reconnection itself.
        queue_.advance(250ms);
        pt_.windows = c.atReconnection;
        vm.sessionWatchPluginReconnected();
        EXPECT_FALSE(vm.sessionWatchActive);
        EXPECT_FALSE(vm.sessionNameAtDisconnect);
        EXPECT_EQ(watchLines().back(), c.line);
        if (c.tornDown) {
            expectTornDown();
        } else {
            expectKept();
        }
        // Nothing of the watch runs on: no tick, no net.
        const auto reads = pt_.sightAtNs.size();
        const auto lines = watchLines().size();
        queue_.advance(60s);
        EXPECT_EQ(pt_.sightAtNs.size(), reads);
        EXPECT_EQ(watchLines().size(), lines);
        vm_.reset();
    }
}

TEST_F(SessionWatch, TheLearnedStateIsKeptWhileItsSessionsWindowsAreSeenAfterAMuteTick) {
    auto& vm = makeWithLearnedState();
    closeSocket();
    pt_.windows = Sighting::unavailable();
    queue_.advance(500ms);  // one failed read of the windows arms the net
    ASSERT_TRUE(vm.sessionTeardownFallbackArmed());
    pt_.windows = Sighting::session("Reel 1");
    queue_.advance(500ms);  // the same session seen again is a verdict
    EXPECT_FALSE(vm.sessionTeardownFallbackArmed());
    queue_.advance(120s);
    EXPECT_TRUE(vm.sessionWatchActive);
    expectKept();
    EXPECT_THAT(watchLines(), ::testing::Not(::testing::Contains(::testing::StartsWith("FILET"))));
}

TEST_F(SessionWatch, TheSameSessionSeenAfterABlindCloseIsNotTornDown) {
    auto& vm = makeWithLearnedState();
    // A blind close records no name; the first tick that sees a session adopts its name as the one
    // to guard.
    pt_.windows = Sighting::unavailable();  // the host is busy unloading the plug-in
    closeSocket();
    pt_.windows = Sighting::session("Reel 1");
    queue_.advance(500ms);
    EXPECT_TRUE(vm.sessionWatchActive);
    EXPECT_EQ(vm.sessionNameAtDisconnect, "Reel 1");
    EXPECT_FALSE(vm.sessionTeardownFallbackArmed());
    queue_.advance(60s);
    expectKept();
    EXPECT_EQ(watchLines(),
              (std::vector<std::string>{
                  "VEILLE : sonde indisponible — filet de 45 s",
                  "VEILLE : « Reel 1 » toujours ouverte — état conservé tant qu'elle l'est"}));

    // Adopted, the name still guards against a replacement...
    pt_.windows = Sighting::session("Reel 2");
    // By now ticks come every 30 s, so a single advance is enough to see the replacement.
    queue_.advance(30s);
    expectTornDown();
    EXPECT_EQ(watchLines().back(), "FIN DE SESSION (« Reel 2 » a remplacé « Reel 1 »)");

    // ...and only the first sighting is adopted: after "no session", a window is a new session.
    vm.pluginHello("Dial 1");
    vm.loadPluginCache({0.5f}, 100, 1.0);
    pt_.windows = Sighting::unavailable();
    closeSocket();
    pt_.windows = Sighting::noSession();
    queue_.advance(500ms);
    pt_.windows = Sighting::session("Reel 3");
    queue_.advance(500ms);
    EXPECT_FALSE(vm.sessionWatchActive);
    EXPECT_EQ(watchLines().back(), "FIN DE SESSION (la session « Reel 3 » s'est ouverte)");
}

TEST_F(SessionWatch, AnotherSessionsPluginIsNotGivenTheLearnedWaveformOrLook) {
    const auto session = [](const char* name) { return Sighting::session(name); };
    const auto blind = Sighting::unavailable();
    struct Case {
        const char* name;
        Sighting atClose;
        std::optional<Sighting> atTick;  // one tick before the reconnection
        Sighting atReconnection;
        // The waveform and look are sent back only when the same name was seen both at the close
        // and at the reconnection; an adopted name is not enough.
        bool sentBack;
    } cases[] = {
        {"the same session seen at the close and again", session("A"), std::nullopt, session("A"),
         true},
        {"blind at the close, another session at the reconnection", blind, std::nullopt,
         session("B"), false},
        {"blind at the close, the new session adopted, then seen", blind, session("B"),
         session("B"), false},
        {"blind at the close and at the reconnection", blind, std::nullopt, blind, false},
        {"the session seen at the close, nothing at the reconnection", session("A"), std::nullopt,
         blind, false},
        {"no window at the close", Sighting::noSession(), std::nullopt, session("B"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clearPreferences();
        pt_ = FakeProTools(queue_);
        pt_.windows = c.atClose;
        auto& vm = makeWithLearnedState();
        closeSocket();
        if (c.atTick) {
            pt_.windows = *c.atTick;
            queue_.advance(500ms);
        }
        pt_.windows = c.atReconnection;
        sent_.clear();
        vm.pluginConnectionEstablished();
        vm.pushLearnedStateToPlugins();
        // The worker is waited for before the queue is drained, so any messages it posts have been
        // run before the sent messages are counted.
        vm.waitForLearnedStateWorker();
        queue_.runUntilIdle();
        // Kept on screen either way; written into the plug-in only when it is positively its own.
        expectKept();
        EXPECT_EQ(sentOfType("store_waveform").size(), c.sentBack ? 1u : 0u);
        EXPECT_EQ(sentOfType("set_lite_settings").size(), c.sentBack ? 1u : 0u);
        vm_.reset();
    }
}

TEST_F(SessionWatch, AConnectionOutsideAWatchChangesNothing) {
    auto& vm = makeWithLearnedState();
    // Outside a watch, a reconnection reads no windows and logs nothing.
    vm.sessionWatchPluginReconnected();
    EXPECT_TRUE(pt_.sightAtNs.empty());
    EXPECT_TRUE(watchLines().empty());
    expectKept();
}

TEST_F(SessionWatch, AnAnswerAboutAnEarlierWatchIsIgnored) {
    auto& vm = makeWithLearnedState();
    pt_.windows = Sighting::unavailable();
    closeSocket();
    queue_.advance(500ms);
    ASSERT_EQ(pt_.pending.size(), 1u);
    vm.sessionWatchPluginReconnected();
    // The second watch starts while the first watch's query is still pending, so its first tick
    // finds a query in flight and skips asking.
    closeSocket();  // the plug-in goes again before the first query answered
    queue_.advance(500ms);
    EXPECT_EQ(watchLines().back(), "PTSL : sondage déjà en vol, tick ignoré");

    pt_.answerPTSL(Sighting::noSession());
    queue_.runUntilIdle();
    EXPECT_EQ(watchLines().back(), "PTSL : réponse arrivée après la fin de la veille, ignorée");
    // The late answer belongs to the earlier watch, so it adds no strike, yet it still frees the
    // in-flight slot for the next tick.
    EXPECT_EQ(vm.ptslMissingStrikes, 0);
    EXPECT_FALSE(vm.ptslProbeInFlight);

    queue_.advance(500ms);  // the next tick asks afresh
    EXPECT_EQ(pt_.pending.size(), 1u);
    EXPECT_TRUE(vm.sessionWatchActive);
}

TEST_F(SessionWatch, NothingRunsOnOnceTheViewModelIsGone) {
    makeWithLearnedState();
    pt_.windows = Sighting::unavailable();
    closeSocket();
    queue_.advance(500ms);
    ASSERT_EQ(pt_.pending.size(), 1u);
    const auto reads = pt_.sightAtNs.size();
    // After the view model is destroyed, a late answer and two minutes of ticks cause no more
    // window reads.
    vm_.reset();
    pt_.answerPTSL(Sighting::noSession());
    queue_.advance(120s);
    EXPECT_EQ(pt_.sightAtNs.size(), reads);
}

// Liveness only: waits for work a real child process must finish, failing after a long bound.
template <class F>
bool eventually(F condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The real probe over the PTSL helper stand-in: a Pro Tools whose windows cannot be read.
class SessionWatchWithTheRealProbe : public SessionWatch {
  protected:
    // Reports one running instance, with process id 4242, only for the watched bundle identifier,
    // and nothing for any other.
    struct OneProTools final : session::RunningApplications {
        std::vector<session::RunningApplication> runningApplications(
            std::string_view bundleIdentifier) const override {
            if (bundleIdentifier != session::kProToolsBundleIdentifier) return {};
            return {{4242, std::string(bundleIdentifier)}};
        }
    };
    // Reports the window access as not trusted while still offering a title; the expected log
    // below counts these windows as mute.
    struct NotTrusted final : session::WindowTitles {
        bool isTrusted() const override { return false; }
        std::optional<std::vector<std::optional<std::string>>> windowTitles(int) const override {
            return std::vector<std::optional<std::string>>{"Edit: Reel 1"};
        }
    };

    // Wires the probe to the fake applications, the windows, the queue and a helper script whose
    // path is fixed at build time.
    std::shared_ptr<const session::ProToolsSessionProbe> probe() {
        session::ProToolsSessionProbe::Services services;
        services.applications = applications_.get();
        services.windows = &windows_;
        services.mainQueue = &queue_;
        services.findHelper = [] {
            return std::optional(learn::PtslExecutable::script(BRONTEL_PTSL_SIM_SCRIPT));
        };
        return std::make_shared<session::ProToolsSessionProbe>(std::move(services));
    }

    // Kept in a shared_ptr because both the probe and makeSessionWatchServices use it.
    std::shared_ptr<OneProTools> applications_ = std::make_shared<OneProTools>();
    NotTrusted windows_;
};

TEST_F(SessionWatchWithTheRealProbe, TwoAnswersThatNoSessionIsOpenTearDown) {
    // Sets the helper's environment so that it answers that no session is open.
    ScopedEnv closed("BRONTEL_PTSL_SIM_OPEN", "0");
    auto& vm = makeWithLearnedState();
    vm.setSessionWatchServices(model::makeSessionWatchServices(probe(), applications_));
    closeSocket();
    // The first tick starts a real child process, so the test polls in real time while draining
    // the queue until its answer lands.
    queue_.advance(500ms);
    ASSERT_TRUE(vm.ptslProbeInFlight);
    ASSERT_TRUE(eventually([&] {
        queue_.runUntilIdle();
        return !vm.ptslProbeInFlight;
    }));
    // One noSession answer is the first strike; the next tick's answer ends the watch.
    EXPECT_EQ(vm.ptslMissingStrikes, 1);
    queue_.advance(500ms);
    ASSERT_TRUE(eventually([&] {
        queue_.runUntilIdle();
        return !vm.sessionWatchActive;
    }));
    expectTornDown();
    EXPECT_EQ(watchLines(), (std::vector<std::string>{
                                "VEILLE : sonde indisponible — filet de 45 s",
                                "VEILLE tick 1 : accessibilité muette, appel PTSL",
                                "PTSL : verdict noSession en 0.00 s",
                                "VEILLE tick 2 : accessibilité muette, appel PTSL",
                                "PTSL : verdict noSession en 0.00 s",
                                "FIN DE SESSION (PTSL : aucune session ouverte)",
                            }));
}

}  // namespace
}  // namespace brontel::testing

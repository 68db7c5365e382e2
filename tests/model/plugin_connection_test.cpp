/*
 * Tests how the view model tracks the plug-in connection under a driven clock. Ticks and state
 * messages mark the plug-in connected and start a 2.2 s connection flash. A heartbeat declares it
 * lost after 8 s without them, and the lost banner follows 1.5 s after a loss. A closed socket
 * freezes the picture where it stands. Each test starts with session watch services that report
 * Pro Tools running with a session open. The looping tests call open() per case to start over, and
 * recordConnection() to capture only the later values of pluginConnected.
 */
#include <gtest/gtest.h>

#include "clock_fixture.h"
#include "learn/learn_helper_run.h"
#include "model/plugin_connection.h"
#include "model/session_watch.h"

namespace brontel::testing {
namespace {

namespace texts = model::connection_texts;

class PluginConnectionTest : public ClockFixture {
  protected:
    // Installs the services before any test body runs, so a closed socket never looks like the end
    // of a session.
    void SetUp() override {
        ClockFixture::SetUp();
        withProTools();
    }
    // Pro Tools runs with one session open all along, so a closed socket only starts the watch.
    void withProTools() {
        model::SessionWatchServices services;
        // Both services answer the same way on every call, whatever the clock says.
        services.proToolsRunning = [] { return true; };
        services.sight = [] { return model::SessionWatchServices::Sighting::session("Reel 1"); };
        vm_->setSessionWatchServices(std::move(services));
    }
    void open() {
        // fresh() comes first, so the services are installed on whatever model it leaves in vm_.
        fresh();
        withProTools();
    }
    // Every value pluginConnected takes from now on.
    void recordConnection() {
        // Clearing first lets each case of a loop start with an empty record. skipCurrent keeps
        // the value at subscription time out of it.
        changes_.clear();
        sub_ = vm_->pluginConnected.subscribe([this](bool v) { changes_.push_back(v); },
                                              {.skipCurrent = true});
    }
    void playFor(double fromMs, double toMs, double media0 = 5.0) {
        // Ticks every 100 ms, both ends included. For example, playFor(100, 1000) makes ten ticks,
        // and the last one, at 1000 ms, carries media time 6.0 s.
        for (double ms = fromMs; ms <= toMs; ms += 100) tickAt(ms, media0 + ms / 1000.0);
    }

    std::vector<bool> changes_;
    // Holds the subscription made by recordConnection; each call replaces it.
    base::Subscription sub_;
};

TEST_F(PluginConnectionTest, AnAcceptedSocketAloneIsNotAConnection) {
    recordConnection();
    // The socket is accepted but no tick or state ever arrives. The plug-in was never connected,
    // so after 10 s there is still nothing to flash, nothing lost and no change recorded.
    vm_->pluginConnectionEstablished();
    at(10'000);
    EXPECT_FALSE(vm_->pluginConnected());
    EXPECT_FALSE(vm_->pluginConnectionFlash());
    EXPECT_FALSE(vm_->pluginLostBannerVisible());
    EXPECT_TRUE(changes_.empty());
    EXPECT_EQ(vm_->pluginStatusText(), texts::kStatusNotConnected);
}

TEST_F(PluginConnectionTest, TheHeartbeatDeclaresASilentPluginLostAfter8s) {
    struct Case {
        double silenceMs;
        bool lost;
    };
    // 7999 ms of silence still counts as alive and 8000 ms does not, so the limit is inclusive at
    // 8 s.
    for (const Case c : {Case{7000, false}, Case{7999, false}, Case{8000, true}}) {
        SCOPED_TRACE(c.silenceMs);
        open();
        recordConnection();
        tickAt(0, 5.0);
        EXPECT_TRUE(vm_->pluginConnectionFlash());
        // These later ticks do not lengthen the flash: it ends 2200 ms after the first tick at 0
        // ms, as the next checks show.
        playFor(100, 1000);
        at(2199);
        EXPECT_TRUE(vm_->pluginConnectionFlash());
        at(2200);
        EXPECT_FALSE(vm_->pluginConnectionFlash());

        const double lastTick = 1000;
        at(lastTick + c.silenceMs);
        EXPECT_EQ(vm_->pluginConnected(), !c.lost);
        if (!c.lost) {
            // A tick that comes in time keeps the connection, so the record still holds only the
            // first true and no new flash starts.
            tickAt(lastTick + c.silenceMs, 20.0);
            EXPECT_EQ(changes_, std::vector<bool>{true}) << "nothing changes when ticks resume";
            EXPECT_FALSE(vm_->pluginConnectionFlash());
            continue;
        }
        // Nothing says the transport still plays: the picture stops where it stood (6.0 s at
        // the last tick plus 8 s of extrapolation) instead of scrolling on.
        const double lostAt = lastTick + c.silenceMs;
        EXPECT_FALSE(vm_->isPlaying());
        EXPECT_NEAR(vm_->currentTime(), 14.0, 1e-9);
        // Two minutes after the loss, the shown time has still not moved from 14.0.
        EXPECT_NEAR(shown(lostAt + 120'000), 14.0, 1e-9);
        // The banner waits a full 1500 ms after the loss: at 1499 ms it is still hidden.
        at(lostAt + 1499);
        EXPECT_FALSE(vm_->pluginLostBannerVisible());
        at(lostAt + 1500);
        EXPECT_TRUE(vm_->pluginLostBannerVisible());
        EXPECT_EQ(vm_->pluginStatusText(), texts::kStatusNotConnected);

        // The returning tick reconnects at once. The clock anchors on its media time, so 100 ms
        // later the picture shows 20.1, and a fresh 2.2 s flash starts.
        tickAt(lostAt + 3000, 20.0);
        EXPECT_TRUE(vm_->pluginConnected());
        EXPECT_TRUE(vm_->isPlaying());
        EXPECT_NEAR(shown(lostAt + 3100), 20.1, 1e-9);
        EXPECT_FALSE(vm_->pluginLostBannerVisible());
        EXPECT_TRUE(vm_->pluginConnectionFlash());
        at(lostAt + 3000 + 2199);
        EXPECT_TRUE(vm_->pluginConnectionFlash());
        at(lostAt + 3000 + 2200);
        EXPECT_FALSE(vm_->pluginConnectionFlash());
        EXPECT_EQ(changes_, (std::vector<bool>{true, false, true}));
    }
}

TEST_F(PluginConnectionTest, StateMessagesConnectAndKeepTheHeartbeat) {
    recordConnection();
    int stateChanges = 0;
    auto stateSub = vm_->pluginState.subscribe([&](const std::string&) { ++stateChanges; },
                                               {.skipCurrent = true});
    at(0);
    // A state message alone connects the plug-in, flashes, and sets the status line from the state
    // string.
    vm_->updatePluginState("ready");
    EXPECT_TRUE(vm_->pluginConnected());
    EXPECT_TRUE(vm_->pluginConnectionFlash());
    EXPECT_EQ(vm_->pluginStatusText(), texts::kStatusReady);
    at(6000);
    // Repeating the same state does not notify pluginState again, but it does refresh the
    // heartbeat. The loss therefore comes at 14 s, which is 8 s after this message and not after
    // the first.
    vm_->updatePluginState("ready");
    EXPECT_EQ(stateChanges, 1);
    at(13'999);
    EXPECT_TRUE(vm_->pluginConnected());
    at(14'000);
    EXPECT_FALSE(vm_->pluginConnected());
    // Losing the heartbeat leaves the last state string in place.
    EXPECT_EQ(vm_->pluginState(), "ready");
    EXPECT_EQ(changes_, (std::vector<bool>{true, false}));
}

TEST_F(PluginConnectionTest, TheStatusLineFollowsTheStateString) {
    struct Case {
        const char* state;
        std::string_view text;
    };
    for (const Case c :
         {Case{"ready", texts::kStatusReady}, Case{"scanning", texts::kStatusLearning},
          Case{"idle", texts::kStatusConnected}, Case{"bouncing", texts::kStatusConnected}}) {
        vm_->updatePluginState(c.state);
        EXPECT_EQ(vm_->pluginStatusText(), c.text) << c.state;
    }
}

TEST_F(PluginConnectionTest, TheHintOverTheSimulationTellsWhatIsMissing) {
    vm_->dataSource = model::DataSource::simulation;
    // With no state ever received, the hint asks for the plug-in. Once any state arrives it asks
    // for a Learn, and over real data there is no hint at all.
    EXPECT_EQ(vm_->simulationHintText(), texts::kInsertPlugin);
    vm_->updatePluginState("idle");
    EXPECT_EQ(vm_->simulationHintText(), texts::kLearnNeeded);
    vm_->dataSource = model::DataSource::plugin;
    EXPECT_FALSE(vm_->simulationHintText());
}

TEST_F(PluginConnectionTest, ScanningTicksDoNotKeepThePluginAlive) {
    struct Case {
        bool learnRunning;
        int expiredLines;
    };
    for (const Case c : {Case{false, 0}, Case{true, 2}}) {
        SCOPED_TRACE(c.learnRunning);
        open();
        if (c.learnRunning) vm_->learnProcess = learn::LearnHelperRun::make();
        // Both cases set the learn start and bounds, so only the running helper process differs
        // between them.
        vm_->learnStartedAt = queue_->wallClock().now();
        vm_->learnBoundsSeconds = model::LearnBounds{10.0, 30.0};
        at(0);
        vm_->updatePluginState("scanning");
        // Progress every second, for 17 s.
        for (int s = 1; s <= 7; ++s) tickAt(s * 1000.0, 10.0 + s);
        at(8000);
        // Without a running learn the plug-in is lost at 8 s. With one, the expiry is logged and
        // ignored, and the expiry at 16 s adds the second log line.
        EXPECT_EQ(vm_->pluginConnected(), c.learnRunning);
        for (int s = 8; s <= 17; ++s) tickAt(s * 1000.0, 10.0 + s);
        // The last tick carries media 27 s inside bounds of 10 s to 30 s, so (27 − 10) / 20 gives
        // 85 %.
        EXPECT_EQ(vm_->learnProgressPct(), std::optional<int>(85));
        EXPECT_EQ(logLinesStartingWith("Battement").size(), static_cast<size_t>(c.expiredLines));
        if (c.expiredLines > 0) {
            EXPECT_EQ(logLinesStartingWith("Battement")[0],
                      "Battement de cœur expiré PENDANT un Learn : ignoré, le plugin bounce");
        }
    }
}

TEST_F(PluginConnectionTest, AShortSocketInterruptionShowsNoBanner) {
    struct Case {
        double backAfterMs;
        bool bannerShown;
    };
    // The banner needs 1500 ms of absence, so a return after 1499 ms hides it and one after 1600
    // ms shows it once.
    for (const Case c : {Case{1000, false}, Case{1499, false}, Case{1600, true}}) {
        SCOPED_TRACE(c.backAfterMs);
        open();
        int bannerShows = 0;
        auto bannerSub = vm_->pluginLostBannerVisible.subscribe(
            [&](bool v) { bannerShows += v ? 1 : 0; }, {.skipCurrent = true});
        vm_->updatePluginState("ready");
        at(500);
        vm_->handlePluginSocketDisconnected();
        EXPECT_FALSE(vm_->pluginConnected());
        // The second close logs nothing and changes nothing; the check of SOCKET lines below
        // relies on there being only one.
        vm_->handlePluginSocketDisconnected();  // already gone: nothing more to say
        at(500 + c.backAfterMs);
        vm_->pluginConnectionEstablished();
        vm_->updatePluginState("ready");
        EXPECT_TRUE(vm_->pluginConnected());
        at(2200);
        // This is 2.2 s after the first "ready". The flash is off even though the plug-in has come
        // back since then.
        EXPECT_FALSE(vm_->pluginConnectionFlash()) << "the flash of 0 ms is not extended";
        at(500 + c.backAfterMs + 5000);
        EXPECT_FALSE(vm_->pluginLostBannerVisible());
        EXPECT_EQ(bannerShows, c.bannerShown ? 1 : 0);
        EXPECT_EQ(logLinesStartingWith("SOCKET"),
                  std::vector<std::string>{"SOCKET fermé : pluginConnected -> false (veille de "
                                           "session démarre séparément)"});
    }
}

TEST_F(PluginConnectionTest, AClosedSocketStopsTheHeartbeat) {
    recordConnection();
    vm_->updatePluginState("ready");
    at(1000);
    vm_->handlePluginSocketDisconnected();
    at(30'000);
    // Once the socket is closed, nothing changes for the remaining 29 s, and the banner that
    // appeared 1.5 s after the close stays up.
    EXPECT_EQ(changes_, (std::vector<bool>{true, false}));
    EXPECT_TRUE(vm_->pluginLostBannerVisible());
}

TEST_F(PluginConnectionTest, AClosedSocketFreezesThePictureWhereItWasDrawn) {
    struct Case {
        double syncOffsetMs;
        bool drawnRecently;
        double frozenShown;
    };
    // At 1050 ms the clock stands at 6.050 − offset; the renderer last drew 6.020.
    const Case cases[] = {
        {0, true, 6.020},
        {40, true, 6.020},
        {0, false, 6.050},
        {40, false, 6.010},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.syncOffsetMs << " " << c.drawnRecently);
        open();
        vm_->syncOffsetMs = c.syncOffsetMs;
        playFor(0, 900);
        // Drawn right after the tick at 900 ms, 150 ms before the close. This draw is ignored, so
        // the freeze uses the clock's 6.050 − offset, which gives 6.050 or 6.010.
        if (!c.drawnRecently) draw(6.020);  // 150 ms before the close: too old to trust
        playFor(1000, 1000);
        // Drawn 50 ms before the close. The drawn 6.020 is used whatever the sync offset.
        if (c.drawnRecently) draw(6.020);
        at(1050);
        vm_->handlePluginSocketDisconnected();
        EXPECT_FALSE(vm_->isPlaying());
        EXPECT_NEAR(vm_->currentTime(), c.frozenShown, 1e-9);
        // The plug-in time is the shown time plus the offset. For example, with a 40 ms offset a
        // freeze at 6.020 gives 6.060.
        EXPECT_NEAR(vm_->pluginTime, c.frozenShown + c.syncOffsetMs / 1000.0, 1e-9);
        ASSERT_TRUE(vm_->stopFrozenAt);
        EXPECT_DOUBLE_EQ(*vm_->stopFrozenAt, vm_->pluginTime);
        EXPECT_FALSE(vm_->clockState().playStartAnchor);
        EXPECT_FALSE(vm_->settlingStop());
        at(5000);
        EXPECT_NEAR(vm_->currentTime(), c.frozenShown, 1e-9);
        // A freeze caused by a socket close writes no STOP line, only the single SOCKET line
        // checked next.
        EXPECT_TRUE(logLinesStartingWith("STOP").empty());
        EXPECT_EQ(
            logLinesStartingWith("SOCKET fermé pendant"),
            std::vector<std::string>{"SOCKET fermé pendant la lecture : waveform figée sur place"});

        // The plug-in comes back playing elsewhere: the clock anchors afresh.
        tickAt(6000, 30.0);
        EXPECT_TRUE(vm_->isPlaying());
        // The new anchor takes the tick's media time minus the sync offset.
        EXPECT_NEAR(vm_->currentTime(), 30.0 - c.syncOffsetMs / 1000.0, 1e-9);
    }
}

TEST_F(PluginConnectionTest, TheConnectionTimersDoNotOutliveTheModel) {
    vm_->updatePluginState("ready");
    vm_->handlePluginSocketDisconnected();
    vm_.reset();
    // The test passes if the timers left running after the close do nothing once the model is
    // gone.
    at(20'000);  // flash, banner and heartbeat work must find nothing to touch
}

}  // namespace
}  // namespace brontel::testing

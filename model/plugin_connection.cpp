// The plug-in connection lifecycle: whether the plug-in is talking to us (ticks and state
// messages keep an 8 s heartbeat alive), the short "connected" flash, the delayed "lost" banner,
// and the two socket events: a client accepted, a client gone.

#include "model/plugin_connection.h"

#include <chrono>

#include "model/waveform_view_model.h"
#include "support/diagnostic_log.h"

namespace brontel::model {

namespace {

using support::DiagnosticLog;
using namespace std::chrono_literals;

constexpr auto kHeartbeat = 8s;
// Short interruptions (Pro Tools reloading plug-ins) show no banner.
constexpr auto kLostBannerDelay = 1500ms;
constexpr auto kConnectionFlash = 2200ms;

constexpr uint64_t nanoseconds(std::chrono::nanoseconds d) {
    return static_cast<uint64_t>(d.count());
}

}  // namespace

void WaveformViewModel::setupConnectionLifecycle() {
    connectionSubscription_ = pluginConnected.subscribe(
        [this](bool connected) {
            pluginLostBannerTask.reset();
            if (connected) {
                if (pluginLostBannerVisible.get()) pluginLostBannerVisible = false;
                return;
            }
            pluginLostBannerTask =
                env_.mainQueue.postAfter(kLostBannerDelay, [weak = weak_from_this()] {
                    if (auto self = weak.lock()) self->pluginLostBannerVisible = true;
                });
        },
        {.skipCurrent = true, .removeDuplicates = true});
}

void WaveformViewModel::updatePluginState(const std::string& state) {
    if (!pluginConnected.get()) {
        triggerConnectionFlash();
        pluginConnected = true;
    }
    if (pluginState.get() != state) pluginState = state;
    refreshHeartbeat();
}

void WaveformViewModel::triggerConnectionFlash() {
    if (pluginConnectionFlash.get()) return;
    pluginConnectionFlash = true;
    connectionFlashTask_ = env_.mainQueue.postAfter(kConnectionFlash, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->pluginConnectionFlash = false;
    });
}

// Ticks arrive tens of times a second: rather than a new timer each time, the pending one moves
// its deadline and re-arms itself for what is left when it fires early.
void WaveformViewModel::refreshHeartbeat() {
    heartbeatDeadlineNs_ = env_.hostClock.nowNs() + nanoseconds(kHeartbeat);
    if (!disconnectTask) armHeartbeat(nanoseconds(kHeartbeat));
}

void WaveformViewModel::armHeartbeat(uint64_t delayNs) {
    disconnectTask =
        env_.mainQueue.postAfter(std::chrono::nanoseconds(delayNs), [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->heartbeatDue();
        });
}

void WaveformViewModel::heartbeatDue() {
    disconnectTask.reset();
    const uint64_t now = env_.hostClock.nowNs();
    if (now < heartbeatDeadlineNs_) {
        armHeartbeat(heartbeatDeadlineNs_ - now);
        return;
    }
    // The plug-in is silent while Pro Tools bounces offline.
    if (learnProcess) {
        DiagnosticLog::mark("Battement de cœur expiré PENDANT un Learn : ignoré, le plugin bounce");
        refreshHeartbeat();
        return;
    }
    // The socket stays open and the next message reconnects; meanwhile nothing says the
    // transport still plays, so the picture stops where it stands, as when the socket closes.
    pluginConnected = false;
    if (isPlaying.get()) freezePictureWhereItStands();
}

void WaveformViewModel::freezePictureWhereItStands() {
    const uint64_t now = env_.hostClock.nowNs();
    pluginTime = frozenDrawnPosition(now) + syncOffsetMs.get() / 1000.0;
    stopFrozenAt = pluginTime;
    stopLine.reset();
    clockChanged = clockChanged.get() + 1;
    armStopTrace();
    clock_.anchorWasPlaying = false;
    clock_.playStartAnchor.reset();
    isPlaying = false;
}

void WaveformViewModel::handlePluginSocketDisconnected() {
    BRONTEL_ASSERT_MAIN(env_.mainQueue);
    pluginLinkOpen_ = false;
    disconnectTask.reset();
    if (pluginConnected.get()) {
        pluginConnected = false;
        DiagnosticLog::mark(
            "SOCKET fermé : pluginConnected -> false (veille de session démarre séparément)");
    }
    if (isPlaying.get()) {
        // Keep the picture exactly where it stands, as at a stop, but with no settling: no more
        // reports will come.
        freezePictureWhereItStands();
        DiagnosticLog::mark("SOCKET fermé pendant la lecture : waveform figée sur place");
    }
    // Whether the learned state survives is the session watch's to decide.
    sessionWatchSocketClosed();
}

void WaveformViewModel::pluginConnectionEstablished() {
    BRONTEL_ASSERT_MAIN(env_.mainQueue);
    pluginLinkOpen_ = true;
    // A new connection may be a fresh instance of the plug-in: it holds only what it sends us.
    for (auto& segment : learnedSegmentsMirror) segment.heldByPlugin = false;
    learnedStateMatchesPlugin = true;
    forgetPluginLook();
    sessionWatchPluginReconnected();
}

std::string_view WaveformViewModel::pluginStatusText() const {
    namespace t = connection_texts;
    if (!pluginConnected.get()) return t::kStatusNotConnected;
    if (pluginState.get() == "ready") return t::kStatusReady;
    if (pluginState.get() == "scanning") return t::kStatusLearning;
    return t::kStatusConnected;
}

std::optional<std::string_view> WaveformViewModel::simulationHintText() const {
    if (dataSource.get() != DataSource::simulation) return std::nullopt;
    return pluginConnected.get() ? connection_texts::kLearnNeeded : connection_texts::kInsertPlugin;
}

bool WaveformViewModel::feedStalledWarningVisible() const {
    return pluginPositionStalled.get() && !reconstructedTime(env_.wallClock.now());
}

}  // namespace brontel::model

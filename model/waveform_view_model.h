#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/main_queue.h"
#include "base/preferences.h"
#include "base/published.h"
#include "link/plugin_endpoint.h"
#include "model/stop_settling.h"
#include "model/transport_clock.h"

namespace brontel::model {

// What the view model needs from the world; the application passes the real services, tests
// pass a ManualMainQueue's virtual clocks and an in-memory store.
struct ModelEnvironment {
    base::MainQueue& mainQueue;
    const base::HostClock& hostClock;
    const base::WallClock& wallClock;
    base::Preferences& preferences;
};

// The centre of the program: the waveform, the transport clock, the plug-in state, the learn
// and session-watch state and the settings, as published members. Main thread only.
// Its operations are spread over one source file per concern (see each section).
class WaveformViewModel final : public link::PluginEndpoint,
                                public std::enable_shared_from_this<WaveformViewModel> {
public:
    // Everything that holds the view model weakly needs it in a shared_ptr from the start.
    static std::shared_ptr<WaveformViewModel> create(ModelEnvironment env);
    ~WaveformViewModel() override;

    // Outgoing plug-in messages; set by the application to the socket server's sendToPlugin.
    std::function<void(const std::string&)> sendToPlugin;

    // ---- Plug-in link entry points (link::PluginEndpoint) ----
    void loadPluginCache(std::vector<float> samples, double rate, double startSeconds) override;
    void pluginHello(const std::string& trackName) override;
    void updateFromPlugin(double time, bool isPlaying, double rate, bool looping,
                          uint64_t receivedAtNs, std::optional<double> selectionStart) override;
    void updatePluginState(const std::string& state) override;
    void triggerOfflineLearn(std::optional<double> startSeconds,
                             std::optional<double> endSeconds) override;
    void cancelLearnFromPlugin() override;
    void handleWaveformCleared() override;
    void showSettingsFromPlugin() override;
    void applySessionLiteSettings(const link::SessionLiteSettings& settings) override;
    void pluginConnectionEstablished() override;
    void pushLearnedStateToPlugins() override;
    void handlePluginSocketDisconnected() override;

    // ---- Plug-in identity (waveform_view_model.cpp) ----
    base::Published<std::string> pluginTrackName{std::string()};
    base::Published<std::string> pluginState{std::string("idle")};
    base::Published<bool> sessionOpen{false};
    base::Published<bool> settingsVisible{false};

    // ---- Transport clock (transport_clock.cpp) ----
    // Last media time reported by a tick; after a stop, the position the picture is frozen at.
    double pluginTime = 0.0;
    base::Published<bool> isPlaying{false};
    // The plug-in says "playing" but its position does not advance.
    base::Published<bool> pluginPositionStalled{false};
    // Bumped when the shown position may move without any published member changing (a stop
    // freezes `pluginTime`), so that views redraw.
    base::Published<uint64_t> clockChanged{0};

    // Learn progress that "scanning" ticks feed while a learn runs (`learnStartedAt` is set).
    std::optional<LearnBounds> learnBoundsSeconds;
    base::Published<std::optional<int>> learnProgressPct{std::nullopt};

    // The media time to draw for a frame on screen at `atHostNs`; 0 means now.
    double displayTime(uint64_t atHostNs) const;
    double currentTime() const { return displayTime(0); }
    // From any thread: the renderer reports the media time it has just drawn.
    void noteDrawnMedia(double time);
    // While the plug-in's position is stalled, where playback should be by now.
    std::optional<double> reconstructedTime(base::WallTime now) const;
    const TransportClockState& clockState() const { return clock_; }

private:
    void lockClock(double media, uint64_t hostNs, double rate);
    void notePluginPositionFreshness(double time, bool playing);
    void noteMainHop(uint64_t receivedAtNs, bool playing);
    void logRawTickAnomaly(double time, bool playing, double rate, bool looping,
                           std::optional<double> sel);
    void noteStaleTickDrift(uint64_t atNs);
    void noteIdleDrift(double time, uint64_t atNs);
    void applyDrawnMedia(double time);
    bool applyLearnProgress(double time);
    double frozenDrawnPosition(uint64_t nowNs) const;

    TransportClockState clock_;

public:

    // ---- Stop settling (stop_settling.cpp) ----
    // The position (plug-in media time) the picture is frozen at after a stop; cleared by the
    // next playing tick.
    std::optional<double> stopFrozenAt;
    std::optional<StopOutcome> stopOutcome;
    // Pro Tools' "Insertion Follows Playback" as learned from stops or read through PTSL; absent
    // when unknown. Every change is stored in the preferences.
    base::Published<std::optional<bool>> insertionFollowsPlayback{std::nullopt};
    // Asks Pro Tools for "Insertion Follows Playback"; `reply` may be called from any thread with
    // true, false or nothing when it cannot tell. Installed by the application; without it
    // playback starts ask nothing.
    using InsertionPreferenceQuery =
        std::function<void(std::function<void(std::optional<bool>)> reply)>;
    InsertionPreferenceQuery insertionFollowsPlaybackViaPTSL;
    bool settlingStop() const { return stopSettleWork.has_value(); }

private:
    // At creation: the learned preference from the store, and its persistence.
    void setupStopSettling();
    void refreshInsertionPreferenceIfDue();
    void applyInsertionPreferenceAnswer(std::optional<bool> answer, uint64_t startedNs);
    void armStopTrace();
    void beginStopSettle(double time, double frozenAt);
    void concludeStopEarlyIfKnown(double time, std::optional<double> sel);
    void finishStopSettle(double applying, std::string_view cause);
    void learnInsertionPreference(double finalTime, std::string_view cause);
    void logStopTrail(uint64_t atNs, double stopTime, bool looping);

    double stopSettleFrozen = 0.0;
    std::optional<double> stopSettleTime;
    std::optional<base::WallTime> stopSettleStartedAt;
    // Present exactly while a settle window is open.
    std::optional<base::TimerHandle> stopSettleWork;
    bool insertionPreferenceProbeInFlight = false;
    std::optional<base::WallTime> insertionPreferenceProbedAt;
    bool stopTraceArmed = false;
    std::optional<base::TimerHandle> stopTraceWork;
    base::Subscription insertionPreferencePersistence_;

public:

    // ---- Plug-in connection lifecycle (plugin_connection.cpp) ----
    base::Published<bool> pluginConnected{false};

private:
    void triggerConnectionFlash();
    void refreshHeartbeat();

public:

    // ---- Settings and persistence (settings.cpp) ----

    // ---- Sampling and simulation (sampling.cpp) ----

    // ---- Learned waveform store (learned_store.cpp) ----

    const ModelEnvironment& environment() const { return env_; }

private:
    explicit WaveformViewModel(ModelEnvironment env);
    void send(const std::string& message) const {
        if (sendToPlugin) sendToPlugin(message);
    }

    ModelEnvironment env_;
};

}  // namespace brontel::model

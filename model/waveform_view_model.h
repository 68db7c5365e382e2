#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/main_queue.h"
#include "base/preferences.h"
#include "base/published.h"
#include "base/serial_queue.h"
#include "link/plugin_endpoint.h"
#include "learn/bounce_volume.h"
#include "learn/learn_helper_run.h"
#include "learn/ptsl_runner.h"
#include "model/preference_keys.h"
#include "model/learn_workflow.h"
#include "model/view_model_types.h"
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
    // Window commands the settings panel can give; filled by the application's windows.
    std::function<void()> snapToVideoAction;
    std::function<void()> resetWaveformAction;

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
    // The plug-in is considered present. Any change shows or cancels the delayed "lost" banner.
    base::Published<bool> pluginConnected{false};
    // True for 2.2 s after the plug-in comes (back).
    base::Published<bool> pluginConnectionFlash{false};
    base::Published<bool> pluginLostBannerVisible{false};

    // The status line of the settings panel.
    std::string_view pluginStatusText() const;
    // The hint over the simulated waveform; absent while real data is shown.
    std::optional<std::string_view> simulationHintText() const;
    // The plug-in stalled and its position cannot be extrapolated.
    bool feedStalledWarningVisible() const;

private:
    // At creation: the after-change action of pluginConnected.
    void setupConnectionLifecycle();
    void triggerConnectionFlash();
    void refreshHeartbeat();
    void armHeartbeat(uint64_t delayNs);
    void heartbeatDue();

    std::optional<base::TimerHandle> pluginLostBannerTask;
    // The pending heartbeat expiry; it fires at the last refresh plus 8 s.
    std::optional<base::TimerHandle> disconnectTask;
    uint64_t heartbeatDeadlineNs_ = 0;
    std::optional<base::TimerHandle> connectionFlashTask_;
    base::Subscription connectionSubscription_;

public:

    // ---- Settings and persistence (settings.cpp) ----
    // The look: the seven values that travel with the Pro Tools session. Keys, defaults and
    // load-time ranges are in preference_keys.h.
    base::Published<double> lookaheadSeconds{prefs::kDefaultLookaheadSeconds};
    base::Published<double> playheadRatio{prefs::kDefaultPlayheadRatio};
    base::Published<Color> waveformColor{prefs::kDefaultWaveformColor};
    base::Published<Color> playheadColor{prefs::kDefaultPlayheadColor};
    base::Published<double> backgroundOpacity{prefs::kDefaultBackgroundOpacity};
    base::Published<double> waveformOutline{prefs::kDefaultWaveformOutline};
    base::Published<double> manualGain{prefs::kDefaultManualGain};
    base::Published<bool> importSessionWaveformLook{prefs::kDefaultImportSessionWaveformLook};
    // Not part of the session look: saved in every state, never changed by the session.
    base::Published<double> syncOffsetMs{prefs::kDefaultSyncOffsetMs};
    // Written to the preferences on every change (pinnedToVideo unless suppressPinPersist).
    base::Published<bool> skipLearnSuccessConfirmation{false};
    base::Published<bool> pinnedToVideo{false};
    // Lets start-up switch docking off for this run only, keeping the stored "on".
    bool suppressPinPersist = false;
    // Set while a look received from the plug-in is applied, so that it is not echoed back.
    bool suppressLiteSettingsEcho = false;
    base::Published<std::optional<ColorTarget>> activeColorTarget{std::nullopt};
    base::Published<bool> helpVisible{false};
    base::Published<bool> debugPanelVisible{false};

    // Stored values over the defaults, clamped; writes nothing back.
    void loadPersistedSettings();
    // Save and send subscriptions, then the stored import switch.
    void setupPersistence();
    // "set_lite_settings" with the current look, only while a session is open with the import on.
    void pushLiteSettingsToSession();
    // The user's own stored look back in force (session closed or import switched off).
    void restoreIdleLook();
    // The current look in wire order (colours as device RGB).
    link::SessionLiteSettings currentLiteSettings() const;

private:
    // Construction step 1: the two switches read as stored, the suppress flags cleared.
    void loadStoredSwitches();
    // A session is open with the import on: its look is in force, the user's is not saved.
    bool sessionLookInForce() const;
    std::vector<base::Subscription> persistenceSubscriptions_;

public:

    // ---- Sampling and simulation (sampling.cpp) ----
    // Element k is the peak (1.0 = full height) of the column starting at media time
    // k / samplesPerSecond; everything outside the array is silence.
    std::vector<float> allSamples;
    double samplesPerSecond = 100.0;
    // Display gain that came with the learned data; 1.0 means none.
    double cacheAutoGain = 1.0;
    // Bumped whenever allSamples is replaced or changed; keys everything derived from it.
    int64_t waveformGeneration = 0;
    base::Published<DataSource> dataSource{DataSource::simulation};

    // The visible window around `now`, resampled to between 64 and `count` columns, gain applied.
    // Per frame: `out` keeps its capacity, so nothing is allocated once it is large enough.
    void visibleSamples(double now, int count, std::vector<float>& out) const;
    std::vector<float> visibleSamples(double now, int count) const;
    // `count` amplitudes on the grid start + j * step, gain applied and clamped to 1.
    void tileSlice(double start, double step, int count, std::vector<float>& out) const;
    std::vector<float> tileSlice(double start, double step, int count) const;
    // Key under which pre-rendered tiles stay valid; absent when tiles must not be drawn.
    std::optional<int64_t> waveformTileGeneration() const;
    bool needsContinuousRedraw() const;
    // The deterministic imitation of speech shown before any real data.
    static std::vector<float> generateSimulatedWaveform(double duration, double rate);
    // Back to the simulation after the session went away; the settings return to the user's own.
    void resetToSimulation();

    static constexpr double kSimulationSeconds = 120.0;
    static constexpr double kDefaultSamplesPerSecond = 100.0;

    // ---- Learned waveform store (learned_store.cpp) ----
    // Every segment installed since the list was last emptied, in installation order; a segment
    // at the same start replaces the earlier entry. The source of the re-sends to the plug-in.
    std::vector<LearnedSegment> learnedSegmentsMirror;
    // When a learn was last started in this run; set by the learn workflow, never emptied again.
    std::optional<base::WallTime> learnStartedAt;

    // Lifts quiet material so that its loudest column reaches `target`, by at most `maxGain`;
    // never reduces. 1.0 means none.
    static double autoGain(std::span<const float> samples, double target, double maxGain);
    static constexpr double kAutoGainTarget = 0.6375;
    static constexpr double kAutoGainMax = 4.5;
    // Blocks until the store_waveform texts being built have been posted to the main queue.
    void waitForLearnedStateWorker();

private:
    // Builds the store_waveform texts of a re-send; made on first use.
    std::unique_ptr<base::SerialQueue> learnedStateWorker_;

public:

    // ---- Session watch (session_watch.cpp) ----
    // After the plug-in's socket closes: keeps the learned state while the same Pro Tools session
    // stays open, tears it down (back to the simulation) once it is closed or replaced or Pro
    // Tools quits. Defined with the factory for the real probe in model/session_watch.h.
    struct SessionWatchServices;
    // Installed by the application (tests install doubles). Without it the watch sees nothing and
    // no Pro Tools running.
    void setSessionWatchServices(SessionWatchServices services);
    // The socket's loss hands over here: watch while Pro Tools runs, else tear down at once.
    void sessionWatchSocketClosed();
    // A plug-in connected: while a watch runs, end it, keeping the state unless another session
    // is open.
    void sessionWatchPluginReconnected();

    bool sessionWatchActive = false;
    // The session the first window-title probe of the watch saw.
    std::optional<std::string> sessionNameAtDisconnect;
    // Host time when the watch began (monotonic, so a clock change cannot stall the cadence).
    uint64_t sessionWatchStarted = 0;
    // The tick timer's interval in seconds; 0 when none.
    double sessionWatchInterval = 0.0;
    int sessionWatchTicks = 0;
    int sessionMissingStrikes = 0;
    bool ptslProbeInFlight = false;
    int ptslMissingStrikes = 0;
    bool sessionTeardownFallbackArmed() const { return sessionTeardownFallbackTask.has_value(); }

    static constexpr int kSessionTeardownFallbackSeconds = 45;

private:
    void beginSessionWatch();
    void sessionWatchTick();
    void askPTSLForSession();
    void applyWatchCadence();
    void armSessionTeardownFallback();
    void endSessionWatch();
    // endSessionWatch(), "FIN DE SESSION (" + reason + ")", resetToSimulation().
    void endSessionWatchAndTearDown(const std::string& reason);
    void observeProToolsTermination();
    void handleApplicationTerminated(const std::string& bundleIdentifier);

    std::optional<base::TimerHandle> sessionWatchTimer;
    std::optional<base::TimerHandle> sessionTeardownFallbackTask;
    // Registered by the first watch that can, kept for the rest of the run.
    std::optional<std::shared_ptr<void>> proToolsTerminationObserver;
    std::shared_ptr<const SessionWatchServices> sessionWatchServices_;
    // Tells a late PTSL answer from an answer about the watch that is running.
    uint64_t sessionWatchSerial_ = 0;

public:

    // ---- Learn workflow (learn_workflow.cpp) ----
    // A learn bounces the plug-in's track through the PTSL helper, watches the bounce grow, then
    // installs its envelope. Entry: triggerOfflineLearn (plug-in or settings panel); the plug-in
    // cancels with cancelLearnFromPlugin.

    // The running helper: present while a learn's helper runs (a cancel empties it at once).
    std::shared_ptr<learn::LearnHelperRun> learnProcess;
    // Set when the plug-in cancels the running learn; cleared when that helper has ended.
    bool learnCancelRequested = false;
    // How long the helper ran in the last successful learn.
    double learnBounceSeconds = 0.0;
    // The running progress watch.
    std::optional<base::TimerHandle> bounceFileWatch;
    // Raised when a learn starts, lowered when it ends; the learning overlay observes it.
    base::Published<bool> bounceWatchArmé{false};
    // The outcome to show; emptied when a learn starts.
    base::Published<std::optional<LearnSummary>> learnSummary{std::nullopt};

    // Where the helper is looked for: findPtslScript("ptsl_learn") unless a test says otherwise.
    std::function<std::optional<learn::PtslExecutable>()> findLearnHelper = [] {
        return learn::findPtslScript(learn::kPtslHelperName);
    };
    // The volume the bounce goes to: the system's, unless a test poses as a full disk.
    std::shared_ptr<const learn::BounceVolume> bounceVolume =
        std::make_shared<learn::SystemBounceVolume>();

    // The folder learns bounce into: the "bounceWorkDirectory" preference when it is usable, else
    // the user's temporary folder (an unusable choice is logged once).
    static std::filesystem::path bounceWorkDirectory(const base::Preferences& preferences);
    std::filesystem::path bounceWorkDirectory() const;
    // Why a learn of `selectionSeconds` (0 when unknown) does not fit on the bounce volume; empty
    // when it fits.
    std::optional<std::string> bounceDiskSpaceRefusal(double selectionSeconds) const;
    // For the debug window: "12.3 GB free on Scratch"; empty when unknown.
    std::optional<std::string> bounceVolumeFreeSpaceLine() const;
    // Reads a finished bounce on a worker, installs it, sends it to the plug-in and tells the
    // user; the folder is deleted whatever happens. Returns at once.
    void ingestBounce(std::filesystem::path directory, double startSeconds);
    // Blocks until the bounces handed to ingestBounce so far have been read and their outcome
    // posted to the main queue.
    void waitForLearnIngest();

    static constexpr base::Duration kBounceWatchInterval = std::chrono::milliseconds(400);

private:
    struct LearnRunContext;
    void startLearn(const std::string& track, std::optional<double> startSeconds,
                    std::optional<double> endSeconds);
    // Ends a learn that could not start its helper: the user and the plug-in are told why.
    void refuseLearn(const std::string& reason);
    void handleLearnEvent(const std::shared_ptr<LearnRunContext>& run,
                          learn::LearnOutputEvent event);
    void finishLearn(const std::shared_ptr<LearnRunContext>& run, learn::LearnHelperRun::End end);
    void completeIngest(std::optional<std::vector<float>> envelope,
                        std::optional<std::string> storeMessage, double startSeconds);
    void startBounceFileWatch(const std::filesystem::path& directory, double seconds);
    void noteBounceFraction(double fraction);
    const std::shared_ptr<LearnHelperPort>& learnPort();

    // The learn whose helper has not reported its end yet (a cancelled one included).
    std::shared_ptr<LearnRunContext> learnRun_;
    std::unique_ptr<LearnHelperPortOwner> learnPortOwner_;
    // Reads bounces; made on first use.
    std::unique_ptr<base::SerialQueue> learnIngestWorker_;

public:

    const ModelEnvironment& environment() const { return env_; }

private:
    explicit WaveformViewModel(ModelEnvironment env);
    void send(const std::string& message) const {
        if (sendToPlugin) sendToPlugin(message);
    }

    ModelEnvironment env_;
};

}  // namespace brontel::model

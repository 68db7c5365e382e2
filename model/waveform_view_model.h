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

    // ---- Stop settling (stop_settling.cpp) ----

    // ---- Plug-in connection lifecycle (plugin_connection.cpp) ----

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

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brontel::link {

// The thirteen look values exchanged with the plug-in's session, in wire order.
struct SessionLiteSettings {
    double r = 0, g = 0, b = 0, a = 1;
    double pr = 0, pg = 0, pb = 0, pa = 1;
    double bgop = 0.25;
    double outline = 0;
    double gain = 1;
    double look = 9.5;
    double phratio = 0.25;
    // Which of the thirteen values the message carried, one bit each in the order above
    // (r = bit 0 … phratio = bit 12); an absent one holds its wire default.
    uint16_t present = kAllPresent;
    static constexpr uint16_t kAllPresent = 0x1FFF;
    bool operator==(const SessionLiteSettings&) const = default;
};

// What the link asks of the application: every decoded plug-in message and the socket's
// connection events. All calls arrive on the main thread. The view model implements it; tests
// use a recording implementation.
class PluginEndpoint {
public:
    virtual ~PluginEndpoint() = default;

    // Incoming messages.
    virtual void loadPluginCache(std::vector<float> samples, double rate, double startSeconds) = 0;
    // "hello" with a non-empty track name.
    virtual void pluginHello(const std::string& trackName) = 0;
    virtual void updateFromPlugin(double time, bool isPlaying, double rate, bool looping,
                                  uint64_t receivedAtNs, std::optional<double> selectionStart) = 0;
    virtual void updatePluginState(const std::string& state) = 0;
    virtual void triggerOfflineLearn(std::optional<double> startSeconds,
                                     std::optional<double> endSeconds) = 0;
    // "learn_cancel": flag the cancel, terminate and forget the running helper.
    virtual void cancelLearnFromPlugin() = 0;
    virtual void handleWaveformCleared() = 0;
    // "show_ui": the settings panel opens.
    virtual void showSettingsFromPlugin() = 0;
    virtual void applySessionLiteSettings(const SessionLiteSettings& settings) = 0;

    // Socket events.
    virtual void pluginConnectionEstablished() = 0;
    virtual void pushLearnedStateToPlugins() = 0;
    virtual void handlePluginSocketDisconnected() = 0;
};

}  // namespace brontel::link

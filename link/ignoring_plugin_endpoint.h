#pragma once

#include "link/plugin_endpoint.h"

namespace brontel::link {

// An endpoint that accepts every call and does nothing: a base for endpoints that care about a
// few calls only, and the sink of benchmarks and fuzzing.
class IgnoringPluginEndpoint : public PluginEndpoint {
  public:
    void loadPluginCache(std::vector<float>, double, double) override {}
    void pluginHello(const std::string&) override {}
    void updateFromPlugin(double, bool, double, bool, uint64_t, std::optional<double>) override {}
    void updatePluginState(const std::string&) override {}
    void triggerOfflineLearn(std::optional<double>, std::optional<double>) override {}
    void cancelLearnFromPlugin() override {}
    void handleWaveformCleared() override {}
    void showSettingsFromPlugin() override {}
    void applySessionLiteSettings(const SessionLiteSettings&) override {}
    void pluginConnectionEstablished() override {}
    void pushLearnedStateToPlugins() override {}
    void handlePluginSocketDisconnected() override {}
};

}  // namespace brontel::link

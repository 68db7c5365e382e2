#include "model/waveform_view_model.h"

namespace brontel::model {

std::shared_ptr<WaveformViewModel> WaveformViewModel::create(ModelEnvironment env) {
    std::shared_ptr<WaveformViewModel> vm(new WaveformViewModel(env));
    vm->setupStopSettling();
    return vm;
}

WaveformViewModel::WaveformViewModel(ModelEnvironment env) : env_(env) {}

WaveformViewModel::~WaveformViewModel() = default;

void WaveformViewModel::pluginHello(const std::string& trackName) {
    if (trackName.empty()) return;
    pluginTrackName = trackName;
    sessionOpen = true;
}

void WaveformViewModel::showSettingsFromPlugin() { settingsVisible = true; }

// Operations whose concern has not landed yet accept the call and do nothing.
void WaveformViewModel::loadPluginCache(std::vector<float>, double, double) {}
void WaveformViewModel::updatePluginState(const std::string& state) { pluginState = state; }
void WaveformViewModel::triggerOfflineLearn(std::optional<double>, std::optional<double>) {}
void WaveformViewModel::cancelLearnFromPlugin() {}
void WaveformViewModel::handleWaveformCleared() {}
void WaveformViewModel::applySessionLiteSettings(const link::SessionLiteSettings&) {}
void WaveformViewModel::pluginConnectionEstablished() {}
void WaveformViewModel::pushLearnedStateToPlugins() {}
void WaveformViewModel::handlePluginSocketDisconnected() {}

}  // namespace brontel::model

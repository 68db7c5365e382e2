#include "model/waveform_view_model.h"

namespace brontel::model {

std::shared_ptr<WaveformViewModel> WaveformViewModel::create(ModelEnvironment env) {
    std::shared_ptr<WaveformViewModel> vm(new WaveformViewModel(env));
    // The order matters: loading happens before any subscription exists, so it writes nothing
    // back and sends nothing.
    vm->loadStoredSwitches();     // defaults come from the member initialisers
    vm->loadPersistedSettings();  // stored values over them, clamped
    vm->allSamples = generateSimulatedWaveform(kSimulationSeconds, vm->samplesPerSecond);
    vm->setupPersistence();
    vm->setupStopSettling();
    vm->setupConnectionLifecycle();
    return vm;
}

WaveformViewModel::WaveformViewModel(ModelEnvironment env) : env_(env) {}

WaveformViewModel::~WaveformViewModel() = default;

void WaveformViewModel::pluginHello(const std::string& trackName) {
    if (trackName.empty()) return;
    pluginTrackName = trackName;
    sessionOpen = true;
    applySessionLookAwaitingGreeting();
}

void WaveformViewModel::showSettingsFromPlugin() {
    settingsVisible = true;
}

// Operations whose concern has not landed yet accept the call and do nothing.

}  // namespace brontel::model

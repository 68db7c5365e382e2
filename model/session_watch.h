#pragma once

#include <functional>
#include <memory>
#include <string>

#include "model/waveform_view_model.h"
#include "session/pro_tools_session_probe.h"
#include "session/running_applications.h"

namespace brontel::model {

// What the session watch asks of the world. The application builds it over the real probe;
// tests drive every answer by hand.
struct WaveformViewModel::SessionWatchServices {
    using Sighting = session::ProToolsSessionProbe::Sighting;
    using TerminationHandler = std::function<void(const std::string& bundleIdentifier)>;

    // The window titles; synchronous, main thread.
    std::function<Sighting()> sight;
    // Asks Pro Tools through PTSL; `reply` may be called from any thread, later.
    std::function<void(std::function<void(Sighting)> reply)> sightViaPTSL;
    // Whether an application "com.avid.ProTools" is running; asked at every tick.
    std::function<bool()> proToolsRunning;
    // Optional: the platform's notice of a terminated application, from any thread. The returned
    // registration stops the notices when destroyed. Without it, the tick's poll notices.
    std::function<std::shared_ptr<void>(TerminationHandler)> observeTerminations;
};

using SessionWatchServices = WaveformViewModel::SessionWatchServices;

// The services over the real probe and the platform's running applications.
SessionWatchServices makeSessionWatchServices(
    std::shared_ptr<const session::ProToolsSessionProbe> probe,
    std::shared_ptr<const session::RunningApplications> applications);

}  // namespace brontel::model

#pragma once

#include <memory>

#include "link/ipc_server.h"
#include "link/plugin_protocol.h"
#include "model/waveform_view_model.h"
#include "platform/linux/proc_running_applications.h"
#include "platform/linux/single_instance.h"
#include "platform/linux/x11_window_titles.h"
#include "platform/qt/qsettings_preferences.h"
#include "platform/qt/qt_main_queue.h"
#include "session/pro_tools_session_probe.h"

namespace brontel::app {

// What the application owns for its whole run, wired as at launch but without any window: the
// view model, the plug-in protocol and the socket server. The windowed application builds on it.
// Needs a QCoreApplication; main thread only.
class ApplicationCore {
  public:
    // Makes the view model, so its settings are read from the user's store before anything else.
    ApplicationCore();
    ~ApplicationCore();
    ApplicationCore(const ApplicationCore&) = delete;
    ApplicationCore& operator=(const ApplicationCore&) = delete;

    // The launch steps this core has, in their fixed order: the broken-pipe signal ignored, the
    // PTSL helper warmed, a new diagnostic log, old bounce folders swept, the socket server
    // started and the view model's outgoing messages wired to it.
    void launch();
    // launch() in its two halves, for the windowed start-up that activates between them: the
    // steps before the socket server, then the server.
    void prepare();
    void startServer();
    // Termination: stops the socket server, which removes its socket file. Safe to repeat.
    void terminate();

    model::WaveformViewModel& viewModel() { return *viewModel_; }
    const model::WaveformViewModel& viewModel() const { return *viewModel_; }
    const std::shared_ptr<model::WaveformViewModel>& sharedViewModel() const { return viewModel_; }
    base::MainQueue& mainQueue() { return mainQueue_; }
    base::Preferences& preferences() { return preferences_; }

  private:
    platform::QtMainQueue mainQueue_;
    platform::QSettingsPreferences preferences_;
    // What the session watch and stop settling ask of Pro Tools: its process, its window titles
    // (X11; without a display the probe answers "unavailable") and PTSL queries.
    // Closed first at destruction: PTSL query threads may answer after the queue is gone.
    std::shared_ptr<base::QueueGate> queueGate_;
    std::shared_ptr<const session::RunningApplications> applications_;
    std::unique_ptr<session::WindowTitles> windowTitles_;
    std::shared_ptr<const session::ProToolsSessionProbe> sessionProbe_;
    std::shared_ptr<model::WaveformViewModel> viewModel_;
    std::unique_ptr<link::PluginProtocol> protocol_;
    // Destroyed first: its queues call into the protocol until they are joined.
    std::shared_ptr<link::IPCServer> server_;
};

// `brontel --headless`: serves the plug-in with no window until SIGINT or SIGTERM, then stops the
// server cleanly. Returns the process's exit status.
// `instance` holds the per-user lock; a later copy's request to come forward is answered (there is
// nothing to show without a window).
int runHeadless(int argc, char** argv, platform::SingleInstance& instance);

}  // namespace brontel::app

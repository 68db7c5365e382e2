/*
 * ApplicationCore builds and owns everything the application runs without a window: the diagnostic
 * log tied to the preference store, the view model, the session probe and its watch services, the
 * plug-in protocol and the IPC server, all wired together in the constructor. launch() runs
 * prepare() and then startServer(), and the windowed start-up calls those two halves itself with
 * work in between. terminate() only stops the server and may be called again. runHeadless makes a
 * QCoreApplication, installs the signal pipe, launches a core, answers single-instance requests
 * with nothing, and leaves its event loop when a termination signal arrives.
 */
#include "app/headless_app.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>

#include "app/termination_signals.h"
#include "base/clock.h"
#include "learn/bounced_waveform_analyzer.h"
#include "learn/ptsl_runner.h"
#include "link/peer_verifier.h"
#include "model/session_watch.h"
#include "platform/linux/pidfd_termination_notices.h"
#include "support/diagnostic_log.h"

namespace brontel::app {

using support::DiagnosticLog;

ApplicationCore::ApplicationCore() {
    // The log reads its switch from the user's store from the very first line.
    DiagnosticLog::configure({.preferences = &preferences_, .directory = {}});
    // Created before the objects that use it: the protocol holds it only weakly as its endpoint,
    // and the server is given it as its endpoint after both exist.
    viewModel_ = model::WaveformViewModel::create({
        .mainQueue = mainQueue_,
        .hostClock = base::SystemHostClock::instance(),
        .wallClock = base::SystemWallClock::instance(),
        .preferences = preferences_,
    });
    applications_ = std::make_shared<platform::ProcRunningApplications>();
    windowTitles_ = std::make_unique<platform::X11WindowTitles>();
    // Handed to the probe with the main queue, so the probe's callbacks can go through the gate
    // rather than straight to the queue.
    queueGate_ = std::make_shared<base::QueueGate>(&mainQueue_);
    session::ProToolsSessionProbe::Services probeServices;
    // Raw pointers: applications_ and windowTitles_ are declared before sessionProbe_ and
    // viewModel_, so they are destroyed after both.
    probeServices.applications = applications_.get();
    probeServices.windows = windowTitles_.get();
    probeServices.mainQueue = &mainQueue_;
    probeServices.gate = queueGate_;
    sessionProbe_ = std::make_shared<session::ProToolsSessionProbe>(std::move(probeServices));
    auto watchServices = model::makeSessionWatchServices(sessionProbe_, applications_);
    // Pro Tools quitting is seen at once through a pidfd; where there is none, the tick's poll.
    watchServices.observeTerminations = [apps = applications_](auto handler) {
        // The lambda holds the applications object by shared pointer, so each observer it creates
        // keeps it alive; only the one bundle identifier is watched.
        platform::PidfdTerminationNotices::Options options;
        options.bundleIdentifiers = {std::string(session::kProToolsBundleIdentifier)};
        return platform::PidfdTerminationNotices::observe(apps, std::move(handler),
                                                          std::move(options));
    };
    viewModel_->setSessionWatchServices(std::move(watchServices));
    // The probe is held weakly: once it is gone the reply is still called, with nullopt, so a
    // caller waiting for an answer always gets one.
    viewModel_->insertionFollowsPlaybackViaPTSL =
        [probe = std::weak_ptr<const session::ProToolsSessionProbe>(sessionProbe_)](
            std::function<void(std::optional<bool>)> reply) {
            if (auto strong = probe.lock()) {
                strong->insertionFollowsPlaybackViaPTSL(std::move(reply));
            } else {
                reply(std::nullopt);
            }
        };
    protocol_ =
        std::make_unique<link::PluginProtocol>(mainQueue_, base::SystemHostClock::instance(),
                                               std::weak_ptr<link::PluginEndpoint>(viewModel_));
    server_ = std::make_shared<link::IPCServer>(mainQueue_, preferences_,
                                                std::make_unique<link::PlatformPeerVerifier>());
    server_->setEndpoint(viewModel_);
    // The handler keeps a raw pointer to the protocol, so it is valid only while protocol_ lives;
    // the destructor releases the server before any member is destroyed.
    server_->setLineHandler(
        [protocol = protocol_.get()](std::string_view line) { protocol->parseAndDispatch(line); });
}

// Order: the gate is closed first, then the server is stopped and released while the protocol and
// view model still exist, and last the log is detached from the preference store.
ApplicationCore::~ApplicationCore() {
    queueGate_->close();
    terminate();
    server_.reset();
    // The log must not keep reading a store that is about to go.
    DiagnosticLog::configure({});
}

void ApplicationCore::launch() {
    prepare();
    startServer();
}

void ApplicationCore::prepare() {
    ::signal(SIGPIPE, SIG_IGN);
    learn::prewarmPtslExecutable();
    DiagnosticLog::reset("lancement de l'application");
    learn::BouncedWaveformAnalyzer::sweepLeftovers(3600, preferences_);
}

void ApplicationCore::startServer() {
    // Set only here, just before the server starts; the weak capture means nothing is sent once
    // the server has been released.
    viewModel_->sendToPlugin =
        [server = std::weak_ptr<link::IPCServer>(server_)](const std::string& message) {
            if (auto strong = server.lock()) strong->sendToPlugin(message);
        };
    server_->start();
}

void ApplicationCore::terminate() {
    // Does nothing once server_ is null, so the destructor can call it after runHeadless already
    // did.
    if (server_) server_->stop();
}

int runHeadless(int argc, char** argv, platform::SingleInstance& instance) {
    // The QCoreApplication must exist before the core and lives on this stack frame until return;
    // the core is destroyed first.
    QCoreApplication application(argc, argv);
    // Exit status 1, with nothing started, when the pipe or the handlers cannot be set up.
    if (!installTerminationSignals()) return 1;

    ApplicationCore core;
    core.launch();
    // A later copy's request to come forward gets an empty handler.
    instance.listen(core.mainQueue(), [] {});

    // Fires when a signal byte is in the pipe: the handler empties it, stops the server and makes
    // exec return 0.
    QSocketNotifier notifier(terminationSignalFd(), QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &application, [&] {
        drainTerminationSignals();
        core.terminate();
        QCoreApplication::exit(0);
    });
    const int status = QCoreApplication::exec();
    // Covers loop exits that did not come through the signal handler; a second call after that
    // path is harmless.
    core.terminate();
    return status;
}

}  // namespace brontel::app

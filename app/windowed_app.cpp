/*
 * AppDelegate runs the windowed application on top of an ApplicationCore: it creates the waveform
 * panel, the settings, help and debug panels, the tray menu and the support services, and hands
 * the waveform panel to a QtDockingShell driven by a DockingController. View-model flags
 * (settings, help and debug visibility, pinned to video) are subscribed to and drive showing,
 * placing and stacking the panels, while docking decisions are forwarded to the controller. The
 * constructor must run before applicationDidFinishLaunching, which performs the launch steps in
 * order; applicationWillTerminate stops the server once. runWindowed checks for a display, builds
 * the QApplication and the delegate, and quits on a termination signal or the quit action.
 */
#include "app/windowed_app.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMoveEvent>
#include <QShortcut>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <cstdio>

#include "app/docking_shell.h"
#include "app/termination_signals.h"
#include "base/clock.h"
#include "link/installed_plugin_probe.h"
#include "model/preference_keys.h"
#include "model/waveform_view_model.h"
#include "platform/qt/qt_http_client.h"
#include "render/gl/waveform_view.h"
#include "support/crash_handler.h"
#include "support/crash_reporter.h"
#include "support/diagnostic_log.h"
#include "support/service_endpoints.h"
#include "support/system_log.h"
#include "support/update_checker.h"
#include "ui/faq_window.h"
#include "ui/help_window_view.h"
#include "ui/learning_overlay.h"
#include "ui/settings_window_view.h"
#include "ui/support/debug_window.h"
#include "ui/support/support_alerts.h"
#include "windows/docking/docking_controller.h"
#include "windows/layout/window_geometry.h"
#include "windows/qt/hint_layer.h"
#include "windows/qt/menu_bar_icon.h"
#include "windows/qt/screen_space.h"
#include "windows/qt/waveform_panel.h"
#include "windows/qt/window_levels.h"

namespace brontel::app {

using support::DiagnosticLog;
using windows::ScreenSpace;
namespace layout = windows::layout;
namespace level = windows::level;

namespace {

constexpr char kTutorialAddress[] = "https://brontel.app/tutorial";

const char* boolText(bool value) {
    return value ? "true" : "false";
}

// A titled panel around its content that reports its moves and its closing.
class AuxPanel : public QWidget {
  public:
    // A top-level window with no parent and a fixed dark palette, sized to contentSize and holding
    // content edge to edge; the layout reparents content to this panel, which then owns it.
    AuxPanel(const QString& title, QSize contentSize, QWidget* content)
        : QWidget(nullptr, Qt::Window) {
        setWindowTitle(title);
        resize(contentSize);
        setAutoFillBackground(true);
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, QColor(30, 30, 30));
        palette.setColor(QPalette::WindowText, QColor(230, 230, 230));
        setPalette(palette);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(content);
    }

    // Either callback may be empty; each is checked before it is called.
    std::function<void()> moved;
    std::function<void()> closed;

  protected:
    // Called for every move, including ones made by code, so listeners must tell the user's drags
    // apart themselves, as auxPanelMoved does.
    void moveEvent(QMoveEvent*) override {
        if (moved) moved();
    }
    // The close is always accepted; the callback then clears the matching view-model flag, whose
    // subscription hides the panel.
    void closeEvent(QCloseEvent* e) override {
        e->accept();
        if (closed) closed();
    }
};

// The executable's absolute path followed by this run's arguments without argv[0], handed to the
// debug panel as the command to start again.
std::vector<std::string> ownCommandLine() {
    std::vector<std::string> command{QCoreApplication::applicationFilePath().toStdString()};
    const QStringList arguments = QCoreApplication::arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i) command.push_back(arguments[i].toStdString());
    return command;
}

}  // namespace

AppDelegate::AppDelegate() : hints_(core_.mainQueue(), base::SystemHostClock::instance()) {
    relaunchCommand = ownCommandLine();
    // The shell's video-window hook calls findProToolsVideoWindow, which by default calls back
    // into the shell's lookUpVideoWindow; replacing that member changes what the docking
    // controller sees.
    QtDockingShell::Hooks hooks;
    hooks.auxPanelVisible = [this] {
        // True while either the settings or the help panel exists and is visible; the debug panel
        // is not counted.
        return (settingsPanel_ && settingsPanel_->isVisible()) ||
               (helpPanel_ && helpPanel_->isVisible());
    };
    hooks.findVideoWindow = [this]() -> std::optional<session::VideoWindow> {
        // An unset finder or no match gives nullopt; a match is copied field by field into the
        // session's VideoWindow type.
        const auto found = findProToolsVideoWindow ? findProToolsVideoWindow() : std::nullopt;
        if (!found) return std::nullopt;
        return session::VideoWindow{found->rect, found->level, found->number};
    };
    hooks.alertVideoWindowNotFound = [this] { alertVideoWindowNotFound(); };
    dockingShell_ = std::make_unique<QtDockingShell>(std::move(hooks));
    // Assigned only after dockingShell_ exists, since each call dereferences it; the window number
    // is narrowed to 32 bits.
    findProToolsVideoWindow = [this]() -> std::optional<VideoWindow> {
        const auto found = dockingShell_->lookUpVideoWindow();
        if (!found) return std::nullopt;
        return VideoWindow{found->rect, found->level, static_cast<uint32_t>(found->number)};
    };
    // Made last, because it takes the shell, the view model, the preferences, the queue and the
    // clock by reference and all of them must already exist.
    docking_ = std::make_unique<windows::DockingController>(*dockingShell_, viewModel(),
                                                            core_.preferences(), core_.mainQueue(),
                                                            base::SystemHostClock::instance());
}

AppDelegate::~AppDelegate() {
    // Detaching first stops panel moves from reaching the controller, which is destroyed on the
    // next line.
    dockingShell_->attach(nullptr, nullptr);
    docking_.reset();
    // Stops the server if quit has not already; then subscriptions and delayed focus logs are
    // dropped before the objects they call into.
    applicationWillTerminate();
    cancellables_.clear();
    focusDiagnostics_.clear();
    crashReporter_.reset();
    updateChecker_.reset();
    learningOverlay_.reset();
    faqWindow_.reset();
    // These top-level widgets and the tray icon are deleted by hand in this order; deleting a null
    // QPointer's data is a no-op.
    delete waveformPanel_.data();
    delete settingsPanel_.data();
    delete helpPanel_.data();
    delete debugPanel_.data();
    delete statusItem_.data();
}

bool AppDelegate::applicationActive() const {
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

// Logs the prefix with the active state and the title of Qt's active window, or "?" when there is
// none.
void AppDelegate::logFocus(const std::string& prefix) {
    QWidget* front = QApplication::activeWindow();
    const std::string frontmost = front ? front->windowTitle().toStdString() : "?";
    DiagnosticLog::mark(prefix + " | NSApp.isActive=" + boolText(applicationActive()) +
                        " | frontmost=" + frontmost);
}

void AppDelegate::applicationDidFinishLaunching() {
    // Steps 1 to 4: broken pipe ignored, helper warmed, new log, leftovers swept. Single instance
    // was settled before anything else, in main. Process activity and the background-cursor
    // property have no Linux equivalent: a process here is never throttled and X11 shows our
    // cursors whoever is active.
    core_.prepare();
    logFocus("FOCUS diag : après activate() précoce");
    // The server starts only after prepare and the log line, and before any window exists.
    core_.startServer();

    // These must run before subscribe and before the shell is attached: the visibility handlers
    // dereference waveformPanel_, settingsPanel_ and helpPanel_ without checking the waveform.
    createWaveformPanel();
    createAuxPanels();
    createStatusBarItem();
    learningOverlay_ = std::make_unique<ui::LearningOverlayController>(viewModel());
    dockingShell_->attach(waveformPanel_, docking_.get());

    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
                applicationActivationChanged(state == Qt::ApplicationActive);
            });
    subscribe();

    auto& vm = viewModel();
    // QPointer guard: if the view model calls this after the delegate is gone, nothing happens.
    vm.snapToVideoAction = [self = QPointer<AppDelegate>(this)] {
        if (self) self->snapToProToolsVideoWindow();
    };
    vm.resetWaveformAction = [self = QPointer<AppDelegate>(this)] {
        if (self) self->resetWaveformWindow();
    };

    // Docking restored on, but no video window now: off for this run, still on in the store.
    docking_->restoreDockingAtLaunch();
    // With removeDuplicates only real changes reach setPinnedToVideo, and they are delivered later
    // on the main queue, not inside the set call.
    cancellables_.push_back(vm.pinnedToVideo.subscribe(
        [this](bool on) { setPinnedToVideo(on); },
        {.removeDuplicates = true, .deliverLaterOn = &core_.mainQueue()}));

    auto& prefs = core_.preferences();
    // First launch only: the flag is stored at once, both panels are opened, and the waveform
    // keeps its size but moves to the default origin computed from the main visible area and the
    // settings panel's top.
    if (!prefs.boolOr(model::prefs::kHasLaunchedBefore, false)) {
        prefs.setValue(model::prefs::kHasLaunchedBefore, true);
        vm.settingsVisible.set(true);
        vm.helpVisible.set(true);
        const ScreenSpace space = ScreenSpace::current();
        const base::Rect settings = space.fromQt(settingsPanel_->frameGeometry());
        const base::Size size{double(waveformPanel_->width()), double(waveformPanel_->height())};
        waveformPanel_->setFrameRect(base::Rect{
            layout::defaultWaveformOrigin(size, space.mainVisible(), settings.maxY()), size});
        // The panels were placed clear of the waveform where it stood before: place them again.
        placeAuxPanels(true, true);
    }
    startSupportServices();
    // The waveform is activated last, after the panels and services, so it ends up as the active
    // window.
    waveformPanel_->activateWindow();
}

void AppDelegate::startSupportServices() {
    // Any non-empty value of this variable skips both services; crashReporter_, updateChecker_ and
    // http_ then stay null.
    if (!qEnvironmentVariableIsEmpty(kNoServiceChecksVariable)) return;
    // Both only schedule work here: the scans run on their own queue, the request is
    // asynchronous, and the alerts come later on the main queue.
    http_ = std::make_unique<platform::QtHttpClient>();
    crashReporter_ = support::CrashReporter::create({
        .mainQueue = core_.mainQueue(),
        .preferences = core_.preferences(),
        .wallClock = base::SystemWallClock::instance(),
        .reportsDirectory = support::diagnosticReportsDirectory(),
        .http = http_.get(),
        .appVersion = kAppVersion,
        .endpoint = support::ServiceEndpoints::crashReportURL(),
        .systemLog = [](std::string_view line) { support::systemLog(line); },
    });
    crashReporter_->presenter = std::make_shared<ui::CrashPromptAlerts>();
    // Two scans are scheduled, one shortly after launch and one later; each only schedules work
    // now.
    crashReporter_->scheduleScan(1.5);
    crashReporter_->scheduleScan(25.0);

    updateChecker_ = support::UpdateChecker::create({
        .mainQueue = core_.mainQueue(),
        .preferences = core_.preferences(),
        .http = *http_,
        .appVersion = kAppVersion,
        .osVersion = support::currentOsVersion(),
        .proToolsVersion = [] { return link::installedProToolsVersion(); },
        .versionCheckURL = support::ServiceEndpoints::versionCheckURL(),
        .downloadPageURL = support::ServiceEndpoints::downloadPageURL(),
    });
    // Weak capture: the alert is not shown once the checker has been released.
    updateChecker_->promptForUpdate = [checker =
                                           std::weak_ptr<support::UpdateChecker>(updateChecker_)](
                                          const std::string& latest, const std::string& url) {
        if (const auto c = checker.lock()) ui::showUpdateAlert(*c, latest, url);
    };
    updateChecker_->checkOnLaunch();
}

void AppDelegate::applicationWillTerminate() {
    // terminated_ makes this stop the server once, although quit, runWindowed and the destructor
    // all call it.
    if (terminated_) return;
    terminated_ = true;
    core_.terminate();
}

void AppDelegate::quit() {
    applicationWillTerminate();
    // Only makes exec return; the remaining cleanup runs in runWindowed after that.
    QApplication::exit(0);
}

void AppDelegate::comeForward() {
    if (!waveformPanel_) return;
    waveformPanel_->show();
    // Shown at the raised level and activated; if the panel is still not visible afterwards,
    // settings are opened so the request shows something.
    waveformPanel_->setLevel(level::raisedWaveform);
    waveformPanel_->raise();
    waveformPanel_->activateWindow();
    if (!waveformPanel_->isVisible()) viewModel().settingsVisible.set(true);
}

void AppDelegate::createWaveformPanel() {
    windows::WaveformPanel::Actions actions;
    actions.snapToVideo = [this] { snapToProToolsVideoWindow(); };
    actions.resetWaveform = [this] { resetWaveformWindow(); };
    actions.userMovedOrResized = [this] { userMovedOrResizedWaveform(); };
    // Closing the waveform panel quits the whole application.
    actions.closed = [this] { quit(); };
    actions.pressed = [this] {
        if (waveformPanel_) waveformPanel_->activateWindow();
    };
    // Runs when the context menu opens, by which time createStatusBarItem has made statusMenu_;
    // the appended entries are the tray menu's own QAction objects.
    actions.extendContextMenu = [this](QMenu& menu) {
        // Without a tray, everything the tray offers stays one right-click away.
        if (statusItem_ && QSystemTrayIcon::isSystemTrayAvailable()) return;
        if (!statusMenu_) return;
        menu.addSeparator();
        for (QAction* action : statusMenu_->actions()) menu.addAction(action);
    };
    waveformPanel_ =
        new windows::WaveformPanel(viewModel(), hints_, core_.preferences(), std::move(actions));
    // The GL waveform view, drawn under the overlay.
    waveformPanel_->setWaveformView(new render::gl::WaveformView(core_.sharedViewModel()));
    waveformPanel_->restoreWindowFrame();
    waveformPanel_->show();
    // Starts at the status level, raised and active; docking sets other levels later.
    waveformPanel_->setLevel(level::status);
    waveformPanel_->raise();
    waveformPanel_->activateWindow();
    DiagnosticLog::mark(std::string("FOCUS diag : après activate() de createWaveformPanel | "
                                    "NSApp.isActive=") +
                        boolText(applicationActive()) + " | waveformPanel.isKeyWindow=" +
                        boolText(waveformPanel_->isActiveWindow()) + " | frontmost=" +
                        (QApplication::activeWindow()
                             ? QApplication::activeWindow()->windowTitle().toStdString()
                             : std::string("?")));
    // Four delayed focus logs at 200, 600, 1500 and 3000 ms; their handles go to focusDiagnostics_
    // so the destructor can drop them, and each returns early if the panel is gone.
    for (const int ms : {200, 600, 1500, 3000}) {
        focusDiagnostics_.push_back(
            core_.mainQueue().postAfter(std::chrono::milliseconds(ms), [this, ms] {
                if (!waveformPanel_) return;
                DiagnosticLog::mark("FOCUS diag : +" + std::to_string(ms) +
                                    " ms | NSApp.isActive=" + boolText(applicationActive()) +
                                    " | waveformPanel.isKeyWindow=" +
                                    boolText(waveformPanel_->isActiveWindow()) + " | frontmost=" +
                                    (QApplication::activeWindow()
                                         ? QApplication::activeWindow()->windowTitle().toStdString()
                                         : std::string("?")));
            }));
    }
    auto* settingsShortcut =
        new QShortcut(QKeySequence(QStringLiteral("Ctrl+,")), waveformPanel_.data());
    // Owned by the waveform panel but with application scope, so Ctrl+, opens settings from any of
    // the application's windows.
    settingsShortcut->setContext(Qt::ApplicationShortcut);
    connect(settingsShortcut, &QShortcut::activated, this,
            [this] { viewModel().settingsVisible.set(true); });
}

void AppDelegate::createAuxPanels() {
    // Settings and help share one content size; each panel reports its moves to auxPanelMoved and
    // turns its close button into clearing its own view-model flag.
    const QSize size(int(layout::kAuxPanelSize.width), int(layout::kAuxPanelSize.height));
    settingsView_ = new ui::SettingsWindowView(viewModel());
    auto* settings = new AuxPanel(QStringLiteral("Brontel: Settings"), size, settingsView_);
    settings->moved = [this] { auxPanelMoved(settingsPanel_); };
    settings->closed = [this] { viewModel().settingsVisible.set(false); };
    settingsPanel_ = settings;
    // The settings' hover hints share the waveform's coordinator: one bubble in the application.
    settingsHints_ = new windows::HintLayer(*settings, hints_);
    helpView_ = new ui::HelpWindowView(viewModel());
    auto* help = new AuxPanel(QStringLiteral("Brontel: Getting Started"), size, helpView_);
    help->moved = [this] { auxPanelMoved(helpPanel_); };
    help->closed = [this] { viewModel().helpVisible.set(false); };
    helpPanel_ = help;
}

void AppDelegate::showFaqWindow() {
    // Made on first use and kept for later calls.
    if (!faqWindow_) {
        faqWindow_ = std::make_unique<ui::FaqWindowController>(ui::applicationDataDirectory());
    }
    faqWindow_->show();
    // In front of the settings and help panels, which float while the application is active.
    if (QWidget* window = faqWindow_->window(); window && window->isVisible()) {
        // Levels are synced before raising, so the FAQ window gets the same level as the panels
        // and the raise puts it in front of them.
        syncAuxPanelLevelsToActivation();
        window->raise();
        window->activateWindow();
    }
}

void AppDelegate::createStatusBarItem() {
    // The menu is owned by statusMenu_, not by the tray icon; the icon is parented to the
    // delegate.
    statusMenu_ = std::make_unique<QMenu>();
    QAction* settings = statusMenu_->addAction(QStringLiteral("Settings…"));
    settings->setShortcut(QKeySequence(QStringLiteral("Ctrl+,")));
    connect(settings, &QAction::triggered, this, [this] {
        viewModel().settingsVisible.set(true);
        if (settingsPanel_) settingsPanel_->activateWindow();
    });
    QMenu* help = statusMenu_->addMenu(QStringLiteral("Help"));
    connect(help->addAction(QStringLiteral("Brontel Help")), &QAction::triggered, this,
            [this] { showFaqWindow(); });
    connect(help->addAction(QStringLiteral("Getting Started")), &QAction::triggered, this,
            [this] { viewModel().helpVisible.set(true); });
    connect(help->addAction(QStringLiteral("Video Tutorial")), &QAction::triggered, this,
            [] { QDesktopServices::openUrl(QUrl(QString::fromLatin1(kTutorialAddress))); });
    help->addSeparator();
    connect(help->addAction(QStringLiteral("Debug")), &QAction::triggered, this,
            [this] { viewModel().debugPanelVisible.set(true); });
    statusMenu_->addSeparator();
    QAction* quitAction = statusMenu_->addAction(QStringLiteral("Quit Brontel"));
    quitAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    quitAction->setObjectName(QStringLiteral("quit"));
    connect(quitAction, &QAction::triggered, this, [this] { quit(); });

    // Any earlier icon is deleted first, so calling this again does not leave two tray icons.
    delete statusItem_.data();
    statusItem_ = new QSystemTrayIcon(windows::menuBarIcon(), this);
    statusItem_->setToolTip(QStringLiteral("Brontel"));
    statusItem_->setContextMenu(statusMenu_.get());
    // Without a tray area the icon is made but not shown; extendContextMenu then adds these
    // actions to the waveform's context menu.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        statusItem_->show();
    } else {
        DiagnosticLog::mark(
            "MENU : pas de zone de notification sur ce bureau ; réglages, aide et sortie restent "
            "dans le menu contextuel de la fenêtre");
    }
}

void AppDelegate::subscribe() {
    auto& vm = viewModel();
    // skipCurrent keeps each handler from running for the flag's value at subscription time, so
    // only later sets reach it; the handles live in cancellables_.
    cancellables_.push_back(vm.settingsVisible.subscribe(
        [this](bool v) { settingsVisibilityChanged(v); }, {.skipCurrent = true}));
    cancellables_.push_back(vm.helpVisible.subscribe([this](bool v) { helpVisibilityChanged(v); },
                                                     {.skipCurrent = true}));
    cancellables_.push_back(vm.debugPanelVisible.subscribe(
        [this](bool v) { debugVisibilityChanged(v); }, {.skipCurrent = true}));
    // The learning overlay's visibility and summary hooks arrive with the overlay itself.
}

// Showing raises the waveform unless it is being resized, matches the panel levels to activation,
// places the panels with help's current state, shows and activates settings, and places them again
// once the window manager has framed them.
void AppDelegate::settingsVisibilityChanged(bool visible) {
    if (!settingsPanel_) return;
    if (visible) {
        if (!waveformPanel_->isResizing()) waveformPanel_->setLevel(level::raisedWaveform);
        syncAuxPanelLevelsToActivation();
        placeAuxPanels(true, helpPanel_->isVisible());
        settingsPanel_->show();
        settingsPanel_->raise();
        settingsPanel_->activateWindow();
        placeAuxPanelsOnceFramed();
        // Clears the focus Qt gives the first control, so no field starts out active.
        if (QWidget* focus = settingsPanel_->focusWidget()) focus->clearFocus();
    } else {
        settingsPanel_->hide();
        // Hiding settings also clears the colour target and closes help, whose own handler then
        // runs, before docking may lower the waveform.
        viewModel().activeColorTarget.set(std::nullopt);
        viewModel().helpVisible.set(false);
        lowerWaveformPanelIfPossible("settingsVisible=false", false);
    }
}

void AppDelegate::helpVisibilityChanged(bool visible) {
    if (!helpPanel_) return;
    if (visible) {
        // Same steps as for settings, with help always placed and settings placed only if it is
        // visible.
        if (!waveformPanel_->isResizing()) waveformPanel_->setLevel(level::raisedWaveform);
        syncAuxPanelLevelsToActivation();
        placeAuxPanels(settingsPanel_->isVisible(), true);
        helpPanel_->show();
        helpPanel_->raise();
        helpPanel_->activateWindow();
        placeAuxPanelsOnceFramed();
    } else {
        helpPanel_->hide();
        // With help gone, settings is placed again on its own, if visible; placeAuxPanels returns
        // at once when neither is wanted.
        placeAuxPanels(settingsPanel_->isVisible(), false);
        lowerWaveformPanelIfPossible("helpVisible=false", false);
    }
}

void AppDelegate::debugVisibilityChanged(bool visible) {
    if (visible) {
        // Built on first show; its quit callback is guarded by a QPointer, and its size is the
        // content's hint but at least 440 by 500.
        if (!debugPanel_) {
            ui::DebugWindowEnvironment environment{core_.mainQueue(),
                                                   core_.preferences(),
                                                   kAppVersion,
                                                   support::operatingSystemDescription(),
                                                   [] { return link::installedProToolsVersion(); },
                                                   relaunchCommand,
                                                   [self = QPointer<AppDelegate>(this)] {
                                                       if (self) self->quit();
                                                   }};
            debugView_ = new ui::DebugWindow(core_.sharedViewModel(), std::move(environment));
            auto* debug =
                new AuxPanel(QStringLiteral("Brontel: Debug"),
                             debugView_->sizeHint().expandedTo(QSize(440, 500)), debugView_);
            debug->closed = [this] { viewModel().debugPanelVisible.set(false); };
            debugPanel_ = debug;
        }
        syncAuxPanelLevelsToActivation();
        // Every show centres the debug panel on the main visible area, so a position the user
        // dragged it to is not kept between shows.
        const ScreenSpace space = ScreenSpace::current();
        const base::Size size{double(debugPanel_->width()), double(debugPanel_->height())};
        debugPanel_->move(
            space.toQt(base::Rect{layout::centredOrigin(size, space.mainVisible()), size})
                .topLeft());
        debugPanel_->show();
        debugPanel_->raise();
        debugPanel_->activateWindow();
    } else if (debugPanel_) {
        debugPanel_->hide();
    }
}

void AppDelegate::placeAuxPanels(bool settings, bool help) {
    if (!settings && !help) return;
    // Set around the moves so any moveEvent delivered during them is ignored by auxPanelMoved;
    // moves arriving later are told apart by comparing with settingsPlacedAt_ and helpPlacedAt_.
    isPlacingAuxPanels_ = true;
    const ScreenSpace space = ScreenSpace::current();
    layout::AuxPanelRequest request;
    request.mainVisible = space.mainVisible();
    request.settings = settings;
    request.help = help;
    // Frame sizes include the window manager's frame only once it exists, which is why
    // placeAuxPanelsOnceFramed runs this again later.
    request.settingsSize = {double(settingsPanel_->frameGeometry().width()),
                            double(settingsPanel_->frameGeometry().height())};
    request.helpSize = {double(helpPanel_->frameGeometry().width()),
                        double(helpPanel_->frameGeometry().height())};
    // Origins the user dragged the panels to are handed back to the layout.
    request.settingsUserOrigin = settingsUserOrigin_;
    request.helpUserOrigin = helpUserOrigin_;
    // The waveform's frame is passed only while it is visible, so a hidden waveform does not push
    // the panels aside.
    if (waveformPanel_ && waveformPanel_->isVisible())
        request.waveform = waveformPanel_->frameRect();
    const auto placed = layout::placeAuxPanels(request);
    if (placed.settings) {
        settingsPlacedAt_ = space.toQt(*placed.settings).topLeft();
        settingsPanel_->move(settingsPlacedAt_);
    }
    if (placed.help) {
        helpPlacedAt_ = space.toQt(*placed.help).topLeft();
        helpPanel_->move(helpPlacedAt_);
    }
    isPlacingAuxPanels_ = false;
}

void AppDelegate::auxPanelMoved(QWidget* panel) {
    if (isPlacingAuxPanels_ || !panel || !panel->isVisible()) return;
    // Only a user's drag counts: the moves we asked for arrive here later, where we put the panel.
    const QPoint at = panel->frameGeometry().topLeft();
    if (panel == settingsPanel_ && at != settingsPlacedAt_) {
        settingsUserOrigin_ = ScreenSpace::current().fromQt(panel->frameGeometry()).origin;
    }
    if (panel == helpPanel_ && at != helpPlacedAt_) {
        helpUserOrigin_ = ScreenSpace::current().fromQt(panel->frameGeometry()).origin;
    }
}

void AppDelegate::placeAuxPanelsOnceFramed() {
    // The window manager adds its frame after the first show: place again with the real sizes.
    QTimer::singleShot(250, this, [self = QPointer<AppDelegate>(this)] {
        if (!self || !self->settingsPanel_ || !self->helpPanel_) return;
        self->placeAuxPanels(self->settingsPanel_->isVisible(), self->helpPanel_->isVisible());
    });
}

void AppDelegate::syncAuxPanelLevelsToActivation() {
    // The settings, help and debug panels and the FAQ window float at raisedPanels while the
    // application is active and drop to normal otherwise; any of them may be null and is skipped.
    const int64_t value = applicationActive() ? level::raisedPanels : level::normal;
    QWidget* faq = faqWindow_ ? faqWindow_->window() : nullptr;
    for (QWidget* panel : {settingsPanel_.data(), helpPanel_.data(), debugPanel_.data(), faq}) {
        if (panel) windows::WindowLevels::apply(*panel, value);
    }
}

void AppDelegate::applicationActivationChanged(bool active) {
    syncAuxPanelLevelsToActivation();
    if (active) {
        // On activation only a pinned waveform is raised, and not during a resize; deactivation
        // logs focus and asks docking to lower the waveform without forcing a hand-off.
        if (viewModel().pinnedToVideo.get() && waveformPanel_ && !waveformPanel_->isResizing()) {
            waveformPanel_->setLevel(level::raisedWaveform);
        }
        return;
    }
    DiagnosticLog::mark(std::string("FOCUS diag : applicationDidResignActive | pinnedToVideo=") +
                        boolText(viewModel().pinnedToVideo.get()) +
                        " | pinToVideoEnabled=true | frontmost=?");
    lowerWaveformPanelIfPossible("applicationDidResignActive", false);
}

bool AppDelegate::brontelWantsElevatedWaveform() const {
    return docking_->brontelWantsElevatedWaveform();
}

void AppDelegate::lowerWaveformPanelIfPossible(std::string_view source, bool handOffEvenIfActive) {
    docking_->lowerWaveformPanelIfPossible(source, handOffEvenIfActive);
}

void AppDelegate::userMovedOrResizedWaveform() {
    if (!waveformPanel_) return;
    // While pinned the drag ends a docked resize and the frame is not saved, so the stored free
    // frame stays as it was.
    if (viewModel().pinnedToVideo.get()) {
        // The end of a top-bar drag: the band's new share of the video height.
        docking_->dockedResizeEnded();
        return;
    }
    waveformPanel_->saveWindowFrame();
}

void AppDelegate::resetWaveformWindow() {
    auto& vm = viewModel();
    auto& prefs = core_.preferences();
    // Unpinning drops the frame stored before pinning and calls setPinnedToVideo at once, rather
    // than waiting for the subscription's later delivery.
    if (vm.pinnedToVideo.get()) {
        prefs.remove(model::prefs::kWaveformWindowFrameBeforePin);
        vm.pinnedToVideo.set(false);
        setPinnedToVideo(false);
    }
    if (!waveformPanel_->isVisible()) waveformPanel_->show();
    const ScreenSpace space = ScreenSpace::current();
    const base::Size size = layout::kWaveformDefaultSize;
    // The default size goes to the default origin computed from the main visible area and the top
    // of the settings panel, or 0 without one, and is then saved.
    const double settingsTop =
        settingsPanel_ ? space.fromQt(settingsPanel_->frameGeometry()).maxY() : 0;
    waveformPanel_->setFrameRect(
        base::Rect{layout::defaultWaveformOrigin(size, space.mainVisible(), settingsTop), size});
    waveformPanel_->saveWindowFrame();
}

void AppDelegate::alertVideoWindowNotFound() {
    // Allocated on the heap and deleted when closed; show instead of exec keeps this call from
    // blocking.
    auto* box =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("Brontel"),
                        QStringLiteral("Pro Tools video window not found"), QMessageBox::Ok);
    box->setInformativeText(
        QStringLiteral("Make sure Pro Tools is running and the video window is open and visible "
                       "on screen."));
    box->setWindowIcon(windows::menuBarIcon());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("videoWindowNotFound"));
    // Modal for the user, without blocking the follow tick or the caller.
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
    // The level is applied after show, then the box is raised and activated.
    windows::WindowLevels::apply(*box, level::raisedPanels);
    box->raise();
    box->activateWindow();
}

void AppDelegate::snapToProToolsVideoWindow() {
    docking_->snapToProToolsVideoWindow();
}

void AppDelegate::setPinnedToVideo(bool on) {
    docking_->setPinnedToVideo(on);
}

int runWindowed(int argc, char** argv, platform::SingleInstance& instance) {
    // Qt would abort without a display: say what to do instead.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        std::fputs(
            "brontel: no display to show the waveform window on; run \"brontel --headless\" to "
            "serve the plug-in without a window.\n",
            stderr);
        return 2;
    }
    QApplication application(argc, argv);
    // Closing every window does not end the loop; only quit or a termination signal does.
    QApplication::setQuitOnLastWindowClosed(false);
    if (!installTerminationSignals()) return 1;

    // Heap-owned so it can be destroyed after exec returns, while the QApplication still exists.
    auto delegate = std::make_unique<AppDelegate>();
    delegate->applicationDidFinishLaunching();
    // QPointer guard: a come-forward request after the delegate is gone does nothing.
    instance.listen(delegate->core().mainQueue(), [d = QPointer<AppDelegate>(delegate.get())] {
        if (d) d->comeForward();
    });

    QSocketNotifier notifier(terminationSignalFd(), QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &application, [&] {
        drainTerminationSignals();
        // quit stops the server and makes exec return; cleanup continues after exec.
        delegate->quit();
    });
    const int status = QApplication::exec();
    // Stops the server if the loop ended some other way, then destroys the delegate before the
    // QApplication goes.
    delegate->applicationWillTerminate();
    delegate.reset();
    return status;
}

}  // namespace brontel::app

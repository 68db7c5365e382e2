#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/headless_app.h"
#include "base/geometry.h"
#include "base/published.h"
#include "windows/hints/hint_coordinator.h"

#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>

#include "ui/help_window_view.h"
#include "ui/settings_window_view.h"
#include "ui/support/debug_window.h"
#include "windows/qt/hint_layer.h"
#include "windows/qt/waveform_panel.h"

namespace brontel::platform {
class QtHttpClient;
}
namespace brontel::support {
class CrashReporter;
class UpdateChecker;
}  // namespace brontel::support
namespace brontel::ui {
class FaqWindowController;
class LearningOverlayController;
}  // namespace brontel::ui

namespace brontel::windows {
class DockingController;
}

namespace brontel::app {

class QtDockingShell;

// Set (to anything) in the environment, the windowed start-up neither scans for crash reports
// nor checks for updates: for tests and demos that must not reach the network or ask questions.
inline constexpr char kNoServiceChecksVariable[] = "BRONTEL_NO_SERVICE_CHECKS";

// The running program's version.
inline constexpr char kAppVersion[] = BRONTEL_APP_VERSION;

// A video window found on screen (bottom-left rectangle, its stacking and X11 id).
struct VideoWindow {
    base::Rect rect;
    int64_t level = 0;
    uint32_t number = 0;
};

// The windowed application's root: owns the core (view model, socket server), the waveform panel,
// the settings, help and debug panels and the tray item, and runs the start-up in its fixed order.
// Main thread only; needs a QApplication.
class AppDelegate : public QObject {
    Q_OBJECT
  public:
    AppDelegate();
    ~AppDelegate() override;

    void applicationDidFinishLaunching();
    void applicationWillTerminate();
    // Another launch asked this copy to come forward.
    void comeForward();
    void quit();

    ApplicationCore& core() { return core_; }
    model::WaveformViewModel& viewModel() { return core_.viewModel(); }
    const model::WaveformViewModel& viewModel() const { return core_.viewModel(); }
    windows::HintCoordinator& hints() { return hints_; }
    windows::WaveformPanel* waveformPanel() const { return waveformPanel_; }
    QWidget* settingsPanel() const { return settingsPanel_; }
    QWidget* helpPanel() const { return helpPanel_; }
    QWidget* debugPanel() const { return debugPanel_; }
    ui::SettingsWindowView* settingsView() const { return settingsView_; }
    ui::HelpWindowView* helpView() const { return helpView_; }
    ui::DebugWindow* debugView() const { return debugView_; }
    windows::HintLayer* settingsHints() const { return settingsHints_; }
    ui::LearningOverlayController* learningOverlay() const { return learningOverlay_.get(); }
    // Made on first use of "Brontel Help".
    ui::FaqWindowController* faqWindow() const { return faqWindow_.get(); }
    void showFaqWindow();
    support::CrashReporter* crashReporter() const { return crashReporter_.get(); }
    support::UpdateChecker* updateChecker() const { return updateChecker_.get(); }
    QSystemTrayIcon* statusItem() const { return statusItem_; }
    // The tray's menu, also offered by the waveform panel when there is no tray.
    QMenu* statusMenu() const { return statusMenu_.get(); }

    void placeAuxPanels(bool settings, bool help);
    void resetWaveformWindow();
    void snapToProToolsVideoWindow();
    void setPinnedToVideo(bool on);
    bool brontelWantsElevatedWaveform() const;

    // What the debug window's fresh start runs once this process has ended: this executable with
    // the arguments it was started with.
    std::vector<std::string> relaunchCommand;

    // Docking's window search: the X11 window list; tests put their own in place before launch.
    std::function<std::optional<VideoWindow>()> findProToolsVideoWindow;
    windows::DockingController& docking() { return *docking_; }

  private:
    void createWaveformPanel();
    void createAuxPanels();
    void createStatusBarItem();
    void subscribe();
    void startSupportServices();
    void settingsVisibilityChanged(bool visible);
    void helpVisibilityChanged(bool visible);
    void debugVisibilityChanged(bool visible);
    void syncAuxPanelLevelsToActivation();
    void applicationActivationChanged(bool active);
    void lowerWaveformPanelIfPossible(std::string_view source, bool handOffEvenIfActive);
    void auxPanelMoved(QWidget* panel);
    void placeAuxPanelsOnceFramed();
    void userMovedOrResizedWaveform();
    void alertVideoWindowNotFound();
    void logFocus(const std::string& prefix);
    bool applicationActive() const;

    ApplicationCore core_;
    windows::HintCoordinator hints_;
    QPointer<windows::WaveformPanel> waveformPanel_;
    QPointer<QWidget> settingsPanel_;
    QPointer<QWidget> helpPanel_;
    QPointer<QWidget> debugPanel_;
    QPointer<ui::SettingsWindowView> settingsView_;
    QPointer<ui::HelpWindowView> helpView_;
    QPointer<ui::DebugWindow> debugView_;
    QPointer<windows::HintLayer> settingsHints_;
    std::unique_ptr<ui::LearningOverlayController> learningOverlay_;
    std::unique_ptr<ui::FaqWindowController> faqWindow_;
    std::unique_ptr<platform::QtHttpClient> http_;
    std::shared_ptr<support::CrashReporter> crashReporter_;
    std::shared_ptr<support::UpdateChecker> updateChecker_;
    QPointer<QSystemTrayIcon> statusItem_;
    std::unique_ptr<QMenu> statusMenu_;
    std::vector<base::Subscription> cancellables_;
    std::optional<base::Point> settingsUserOrigin_;
    std::optional<base::Point> helpUserOrigin_;
    bool isPlacingAuxPanels_ = false;
    QPoint settingsPlacedAt_;
    QPoint helpPlacedAt_;
    bool terminated_ = false;
    std::vector<base::TimerHandle> focusDiagnostics_;
    // The controller goes first: its timers call into the shell.
    std::unique_ptr<QtDockingShell> dockingShell_;
    std::unique_ptr<windows::DockingController> docking_;
};

// `brontel`: the windowed application until "Quit Brontel", the waveform window's closing,
// SIGINT or SIGTERM. `instance` holds the per-user lock; a later copy's request brings this one
// forward.
int runWindowed(int argc, char** argv, platform::SingleInstance& instance);

}  // namespace brontel::app

#include "app/docking_shell.h"

#include <QEvent>
#include <QGuiApplication>

#include "platform/linux/proc_running_applications.h"
#include "session/video_window.h"
#include "windows/layout/window_geometry.h"
#include "windows/qt/screen_space.h"
#include "windows/qt/waveform_panel.h"
#include "windows/qt/window_levels.h"

namespace brontel::app {

namespace level = windows::level;

QtDockingShell::QtDockingShell(Hooks hooks)
    : hooks_(std::move(hooks)),
      windowList_(std::make_unique<platform::X11WindowList>()),
      stacking_(std::make_unique<platform::X11WindowStacking>()) {}

QtDockingShell::~QtDockingShell() {
    if (panel_) panel_->removeEventFilter(this);
}

void QtDockingShell::attach(windows::WaveformPanel* panel, windows::DockingController* controller) {
    if (panel_) panel_->removeEventFilter(this);
    panel_ = panel;
    controller_ = controller;
    if (panel_) panel_->installEventFilter(this);
}

bool QtDockingShell::eventFilter(QObject* watched, QEvent* event) {
    if (watched == panel_ && event->type() == QEvent::Move && controller_) {
        controller_->overlayWindowMoved();
    }
    return false;
}

std::optional<session::VideoWindow> QtDockingShell::lookUpVideoWindow() {
    const auto windows = windowList_->onScreenWindows();
    if (!windows) return std::nullopt;
    return session::findProToolsVideoWindow(*windows, windowList_->primaryScreenHeight());
}

base::Rect QtDockingShell::panelFrame() const {
    return panel_ ? panel_->frameRect() : base::Rect{};
}

void QtDockingShell::setPanelFrame(const base::Rect& frame, bool /*animate*/) {
    if (!panel_ || panel_->frameRect() == frame) return;
    // The 200 x 60 minimum holds for the user's drags (the resize rules keep it); a band over a
    // small video may be narrower or as low as 24 points, which Qt would refuse below the widget's
    // minimum size.
    const QSize rulesMinimum(int(windows::layout::kWaveformMinimumSize.width),
                             int(windows::layout::kWaveformMinimumSize.height));
    const QSize wanted = windows::ScreenSpace::current().toQt(frame).size();
    panel_->setMinimumSize(wanted.boundedTo(rulesMinimum));
    // No glide: the follow tick sets frames of its own meanwhile, and a band that lands at once
    // over the picture is what the user is waiting for.
    panel_->setFrameRect(frame);
}

bool QtDockingShell::panelVisible() const {
    return panel_ && panel_->isVisible();
}

void QtDockingShell::orderPanelOut() {
    if (panel_) panel_->hide();
}

void QtDockingShell::orderPanelFront() {
    if (!panel_) return;
    panel_->show();
    panel_->raise();
}

void QtDockingShell::setPanelLevel(int64_t value) {
    if (panel_ && panel_->level() != value) panel_->setLevel(value);
}

bool QtDockingShell::directlyAbove(uint32_t window) {
    const auto windows = windowList_->onScreenWindows();
    if (!windows || !panel_) return false;
    const auto self = static_cast<int64_t>(panel_->winId());
    for (size_t i = 0; i + 1 < windows->size(); ++i) {
        if ((*windows)[i].number == self) return (*windows)[i + 1].number == window;
    }
    return false;
}

void QtDockingShell::placePanelAtVideoLevel(const session::LevelPlacement& placement) {
    if (!panel_) return;
    // The video window's level on X11 is the normal layer: the band leaves "above all" and is
    // stacked directly over the video window, so a window raised over the video covers it too.
    setPanelLevel(level::normal);
    if (!placement.aboveWindow) return;
    const auto sibling = static_cast<uint32_t>(*placement.aboveWindow);
    // The level pass runs ten times a second: ask the window manager only when the order is off.
    if (directlyAbove(sibling)) return;
    stacking_->orderAbove(static_cast<uint32_t>(panel_->winId()), sibling);
}

void QtDockingShell::refreshCornerNotch() {
    // The panel redraws its notch on every change of the docking flag; a repaint is enough here.
    if (panel_) panel_->update();
}

bool QtDockingShell::resizeInProgress() const {
    return panel_ && panel_->isResizing();
}

bool QtDockingShell::applicationActive() const {
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

bool QtDockingShell::auxPanelVisible() const {
    return hooks_.auxPanelVisible && hooks_.auxPanelVisible();
}

std::vector<base::Rect> QtDockingShell::visibleFrames() const {
    return windows::ScreenSpace::current().visibleFrames();
}

std::optional<session::VideoWindow> QtDockingShell::findVideoWindow() {
    return hooks_.findVideoWindow ? hooks_.findVideoWindow() : lookUpVideoWindow();
}

void QtDockingShell::activateProTools() {
    const platform::ProcRunningApplications applications;
    const auto running = applications.runningApplications("com.avid.ProTools");
    if (running.empty()) return;
    stacking_->activateTopmostWindowOf(running.front().processId);
}

void QtDockingShell::showVideoWindowNotFound() {
    if (hooks_.alertVideoWindowNotFound) hooks_.alertVideoWindowNotFound();
}

}  // namespace brontel::app

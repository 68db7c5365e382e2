#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/x11_window_list.h"
#include "platform/linux/x11_window_stacking.h"
#include "windows/docking/docking_controller.h"

namespace brontel::windows {
class WaveformPanel;
}

namespace brontel::app {

// Docking's window system on X11 under Qt: the waveform panel, the cached window list for the
// video window, stacking and activation through the window manager, Pro Tools found in /proc.
class QtDockingShell final : public QObject, public windows::DockingShell {
  public:
    struct Hooks {
        // The settings or help panel is on screen.
        std::function<bool()> auxPanelVisible;
        // The video window as the application looks for it (tests put their own in place).
        std::function<std::optional<session::VideoWindow>()> findVideoWindow;
        std::function<void()> alertVideoWindowNotFound;
    };
    explicit QtDockingShell(Hooks hooks);
    ~QtDockingShell() override;

    // The panel docking moves; its moves are reported to `controller`.
    void attach(windows::WaveformPanel* panel, windows::DockingController* controller);

    // The video window in the X11 window list (the default finder).
    std::optional<session::VideoWindow> lookUpVideoWindow();

    base::Rect panelFrame() const override;
    void setPanelFrame(const base::Rect& frame, bool animate) override;
    bool panelVisible() const override;
    void orderPanelOut() override;
    void orderPanelFront() override;
    void setPanelLevel(int64_t level) override;
    void placePanelAtVideoLevel(const session::LevelPlacement& placement) override;
    void refreshCornerNotch() override;
    bool resizeInProgress() const override;
    bool applicationActive() const override;
    bool auxPanelVisible() const override;
    std::vector<base::Rect> visibleFrames() const override;
    std::optional<session::VideoWindow> findVideoWindow() override;
    void activateProTools() override;
    void showVideoWindowNotFound() override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // Whether the panel already sits directly above `window` in the stacking order.
    bool directlyAbove(uint32_t window);

    Hooks hooks_;
    QPointer<windows::WaveformPanel> panel_;
    windows::DockingController* controller_ = nullptr;
    std::unique_ptr<platform::X11WindowList> windowList_;
    std::unique_ptr<platform::X11WindowStacking> stacking_;
};

}  // namespace brontel::app

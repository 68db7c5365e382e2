#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/geometry.h"
#include "base/preferences.h"
#include "base/published.h"
#include "windows/hints/hint_coordinator.h"
#include "windows/layout/overlay_rules.h"
#include "windows/layout/window_geometry.h"

class QMenu;
class QTimer;

namespace brontel::model {
class WaveformViewModel;
}

namespace brontel::windows {

class WaveformOverlay;

// The waveform window: frameless, translucent, rounded, on top, movable by its background. It
// hosts the waveform view as a child and draws the overlay (banner, connection flash, controls,
// hover bubble) over it. Resize drags, the context menu and the stored frame are handled here;
// what they lead to (docking, reset, settings) goes through the callbacks.
class WaveformPanel : public QWidget {
    Q_OBJECT
  public:
    struct Actions {
        std::function<void()> snapToVideo;
        std::function<void()> resetWaveform;
        // The end of a resize drag or move: the delegate decides what to store.
        std::function<void()> userMovedOrResized;
        // The user asked to close the window: the application quits.
        std::function<void()> closed;
        // The mouse went down on the panel: the application comes forward.
        std::function<void()> pressed;
        // Adds the application's own commands to the context menu (when there is no tray).
        std::function<void(QMenu&)> extendContextMenu;
    };

    WaveformPanel(model::WaveformViewModel& viewModel, HintCoordinator& hints,
                  base::Preferences& preferences, Actions actions);
    ~WaveformPanel() override;

    // The waveform view, drawn under the overlay and resized with the panel.
    void setWaveformView(QWidget* view);
    QWidget* waveformView() const { return view_; }

    // The frame in the window rules' convention.
    base::Rect frameRect() const;
    void setFrameRect(const base::Rect& frame);

    void restoreWindowFrame();
    void saveWindowFrame();

    bool isResizing() const { return resizing_.has_value(); }
    bool docked() const;
    void setLevel(int64_t level);
    int64_t level() const { return level_; }

    // What the overlay shows now (tests read it back).
    std::optional<layout::Banner> currentBanner() const;
    // The context menu for the current docking state, not yet shown.
    std::unique_ptr<QMenu> makeContextMenu();
    // Hit areas of the controls, in widget coordinates.
    QRect gearRect() const;
    QRect pinRect() const;
    QRect triangleRect() const;
    QRect topBarRect() const;
    // The notch square while docked, in widget coordinates.
    std::optional<QRect> notchRect() const;

    static QCursor makeResizeCursor(double scale);

  protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void closeEvent(QCloseEvent*) override;

  private:
    friend class WaveformOverlay;
    void refreshCornerNotch();
    void showContextMenuAt(const QPoint& globalPos);
    void startFlash();

    model::WaveformViewModel& viewModel_;
    HintCoordinator& hints_;
    base::Preferences& preferences_;
    Actions actions_;
    uint64_t layer_;
    QPointer<QWidget> view_;
    WaveformOverlay* overlay_ = nullptr;
    int64_t level_ = 0;
    bool quitting_ = false;

    struct ResizeDrag {
        layout::ResizeHit hit;
        base::Rect startFrame;
        QPoint startGlobal;
    };
    std::optional<ResizeDrag> resizing_;
    std::optional<std::pair<base::Rect, QPoint>> moving_;

    std::optional<uint64_t> flashStartedNs_;
    QTimer* flashTimer_ = nullptr;
    std::vector<base::Subscription> subscriptions_;
};

}  // namespace brontel::windows

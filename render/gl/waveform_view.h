#pragma once

#include <QOpenGLWidget>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "base/published.h"
#include "render/frame_pacing.h"
#include "render/geo_measure.h"

namespace brontel::model {
class WaveformViewModel;
}
namespace brontel::platform {
class DisplayLink;
}

namespace brontel::render::gl {

class WaveformRenderer;

// The scrolling waveform as a widget: a transparent OpenGL surface (draw the panel's background
// behind it) that draws the view model's waveform, playhead and fade at every display refresh
// while playing, paced by the display link of the screen it is on.
//
// Embedding: construct it with the application's view model and put it in a layout. The widget
// holds the view model weakly, starts its display link when shown and stops it when hidden or
// minimised, re-targets it when its window moves to another screen, and redraws by itself when a
// look setting or the waveform changes. Main thread only. Diagnostic lines ("CADENCE", "GEO",
// the renderer's failures) go to the diagnostic log while logging is on.
class WaveformView : public QOpenGLWidget {
  public:
    struct Options {
        // Bars only (benchmarks and comparisons).
        bool disableTiles = false;
        // Use a timer at the screen's refresh rate even where X Present exists.
        bool timerLinkOnly = false;
    };

    explicit WaveformView(std::shared_ptr<model::WaveformViewModel> viewModel,
                          QWidget* parent = nullptr);
    WaveformView(std::shared_ptr<model::WaveformViewModel> viewModel, Options options,
                 QWidget* parent = nullptr);
    ~WaveformView() override;

    // Something changed that must be drawn even while nothing moves.
    void markContentDirty();

    // Which display link drives the view ("X Present", "minuterie RandR"); empty while stopped.
    std::string linkKind() const;
    // Frames committed since creation.
    uint64_t framesDrawn() const { return framesDrawn_; }
    // The drawing path of the last frame: "barres" or "tuiles".
    std::string lastPath() const { return geo_.chemin(); }

  protected:
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void startLink();
    void stopLink();
    void retargetLinkToCurrentScreen();
    void updateRenderState();
    void drawFromLink();
    void observeViewModel();
    void watchWindow();

    std::weak_ptr<model::WaveformViewModel> viewModel_;
    Options options_;
    std::unique_ptr<WaveformRenderer> renderer_;
    std::unique_ptr<platform::DisplayLink> link_;
    std::string linkKind_;
    FramePacer pacer_;
    IdleRule idle_;
    GeoMeasurement geo_;
    std::vector<float> geoGrid_, geoColumns_;
    std::vector<base::Subscription> subscriptions_;
    QWindow* watchedWindow_ = nullptr;
    QMetaObject::Connection screenConnection_, visibilityConnection_;
    uint64_t framesDrawn_ = 0;
    // Queued draws hold this token: none runs once the view is gone.
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace brontel::render::gl

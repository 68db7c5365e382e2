/*
 * A QOpenGLWidget that paints the waveform with WaveformRenderer, paced by an X11 display link.
 * Each link tick goes through the cadence pacer, which decides whether to post a draw. A posted
 * draw runs on the widget's thread, checks the alive flag, asks the idle rule whether anything
 * needs drawing, and repaints synchronously. paintGL reads the media time at the pacer's pending
 * sample time, draws, and records cadence and geometry statistics. The link runs only while the
 * widget and its window are visible, and restarts on a screen change.
 */
#include "render/gl/waveform_view.h"

#include <QGuiApplication>
#include <QMetaObject>
#include <QScreen>
#include <QSurfaceFormat>
#include <QWindow>
#include <chrono>

#include "base/clock.h"
#include "model/waveform_view_model.h"
#include "platform/linux/x11_display_link.h"
#include "render/cadence_stats.h"
#include "render/gl/waveform_renderer.h"
#include "support/diagnostic_log.h"

namespace brontel::render::gl {

namespace {

uint64_t hostNow() {
    return base::SystemHostClock::instance().nowNs();
}

// Without a view model the idle throttle defaults to on.
bool idleThrottleFor(const std::shared_ptr<model::WaveformViewModel>& vm) {
    return vm ? IdleRule::idleThrottleFromPreferences(vm->environment().preferences) : true;
}

}  // namespace

WaveformView::WaveformView(std::shared_ptr<model::WaveformViewModel> viewModel, QWidget* parent)
    : WaveformView(std::move(viewModel), Options{}, parent) {}

WaveformView::WaveformView(std::shared_ptr<model::WaveformViewModel> viewModel, Options options,
                           QWidget* parent)
    : QOpenGLWidget(parent),
      viewModel_(viewModel),
      options_(options),
      pacer_(&CadenceStats::shared()),
      idle_(idleThrottleFor(viewModel)) {
    // Asks for 3.3 core with an 8-bit alpha channel, so the transparent clear in the renderer can
    // show what lies behind the widget.
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setAlphaBufferSize(8);
    setFormat(format);
    // Composed over whatever the panel draws behind it.
    setAttribute(Qt::WA_AlwaysStackOnTop);
    setAttribute(Qt::WA_TranslucentBackground);
    // Each paint redraws the whole framebuffer, which the renderer does by clearing it first.
    setUpdateBehavior(QOpenGLWidget::NoPartialUpdate);
    observeViewModel();
}

// The alive flag is cleared first so that draws already queued find the view gone. The renderer is
// released with the context current because its GL objects belong to that context.
WaveformView::~WaveformView() {
    alive_->store(false);
    stopLink();
    makeCurrent();
    renderer_.reset();
    doneCurrent();
}

void WaveformView::observeViewModel() {
    auto vm = viewModel_.lock();
    if (!vm) return;
    // The callbacks fire only on later changes, not once at subscription, and each one marks the
    // content dirty for the idle rule.
    const base::SubscribeOptions later{.skipCurrent = true};
    auto dirty = [this](const auto&) { markContentDirty(); };
    subscriptions_.push_back(vm->lookaheadSeconds.subscribe(dirty, later));
    subscriptions_.push_back(vm->playheadRatio.subscribe(dirty, later));
    subscriptions_.push_back(vm->waveformColor.subscribe(dirty, later));
    subscriptions_.push_back(vm->playheadColor.subscribe(dirty, later));
    subscriptions_.push_back(vm->waveformOutline.subscribe(dirty, later));
    subscriptions_.push_back(vm->manualGain.subscribe(dirty, later));
    subscriptions_.push_back(vm->syncOffsetMs.subscribe(dirty, later));
    subscriptions_.push_back(vm->dataSource.subscribe(dirty, later));
    subscriptions_.push_back(vm->isPlaying.subscribe(dirty, later));
    subscriptions_.push_back(vm->clockChanged.subscribe(dirty, later));
}

void WaveformView::markContentDirty() {
    idle_.markDirty();
}

std::string WaveformView::linkKind() const {
    return linkKind_;
}

// The renderer is created here, where the context is current. The only option passed on is whether
// tiles are disabled.
void WaveformView::initializeGL() {
    renderer_ = std::make_unique<WaveformRenderer>(
        WaveformRenderer::Options{.entryOverrides = {}, .disableTiles = options_.disableTiles});
    renderer_->onGpuDuration = [](double ms) { CadenceStats::shared().noteGpuDuration(ms); };
}

void WaveformView::resizeGL(int, int) {
    markContentDirty();
}

void WaveformView::showEvent(QShowEvent* event) {
    QOpenGLWidget::showEvent(event);
    watchWindow();
    updateRenderState();
}

void WaveformView::hideEvent(QHideEvent* event) {
    QOpenGLWidget::hideEvent(event);
    stopLink();
}

// Returns early while the native window is the same one. Otherwise the old window's connections
// are dropped before the new window is watched.
void WaveformView::watchWindow() {
    QWindow* handle = window()->windowHandle();
    if (handle == watchedWindow_) return;
    disconnect(screenConnection_);
    disconnect(visibilityConnection_);
    watchedWindow_ = handle;
    if (!handle) return;
    screenConnection_ = connect(handle, &QWindow::screenChanged, this,
                                [this](QScreen*) { retargetLinkToCurrentScreen(); });
    visibilityConnection_ = connect(handle, &QWindow::visibilityChanged, this,
                                    [this](QWindow::Visibility) { updateRenderState(); });
}

// The widget counts as visible only if it and its native window are shown, and that window is
// neither minimised nor hidden.
void WaveformView::updateRenderState() {
    QWindow* handle = window()->windowHandle();
    const bool visible = isVisible() && handle && handle->isVisible() &&
                         handle->visibility() != QWindow::Minimized &&
                         handle->visibility() != QWindow::Hidden;
    if (visible) {
        markContentDirty();
        startLink();
    } else {
        stopLink();
    }
}

// A no-op while a link runs. The first attempt uses present mode unless timerLinkOnly is set, and
// the second uses the timer. With timerLinkOnly both attempts are the timer, so a single failure
// returns. A null link from the factory leaves the view unpaced.
void WaveformView::startLink() {
    if (link_) return;
    const auto window = static_cast<uint32_t>(this->window()->winId());
    std::weak_ptr<std::atomic<bool>> alive = alive_;
    // The tick hands drawing to the widget's thread with a queued call. The weak alive flag makes
    // a call queued before destruction do nothing.
    auto onTick = [this, alive](uint64_t targetNs) {
        const auto tick = pacer_.linkFired(static_cast<double>(targetNs), hostNow());
        if (!tick.postDraw) return;
        QMetaObject::invokeMethod(
            this,
            [this, alive] {
                auto token = alive.lock();
                if (token && token->load()) drawFromLink();
            },
            Qt::QueuedConnection);
    };
    // Present refused for this window: the timer at the screen's rate stands in.
    for (bool present : {!options_.timerLinkOnly, false}) {
        link_ = platform::makeX11DisplayLink(window, nullptr, present);
        if (!link_) return;  // no X display: nothing paces the view
        if (link_->start(onTick)) break;
        link_.reset();
        if (!present) return;
    }
    // The link kind is logged only when it differs from the last one started.
    const std::string kind(link_->kind());
    if (kind != linkKind_) {
        linkKind_ = kind;
        support::DiagnosticLog::mark("WaveformMTKView : lien d'affichage " + kind);
    }
}

// A no-op with no link running.
void WaveformView::stopLink() {
    if (!link_) return;
    link_->stop();
    link_.reset();
    // A draw posted before the stop may never run now.
    pacer_.drawFinished();
}

// Does nothing unless a link runs. Otherwise the link is rebuilt for the new screen, and the pacer
// starts learning the cadence again.
void WaveformView::retargetLinkToCurrentScreen() {
    if (!link_) return;
    stopLink();
    markContentDirty();
    pacer_.retarget();
    support::DiagnosticLog::mark(
        "WaveformMTKView : changement d'écran — lien recalé, cadence à réapprendre");
    startLink();
}

// The pacer is told the posted draw finished whether or not the idle rule allowed a repaint.
void WaveformView::drawFromLink() {
    auto vm = viewModel_.lock();
    if (vm && idle_.shouldDraw(vm->needsContinuousRedraw(), hostNow())) repaint();
    pacer_.drawFinished();
}

void WaveformView::paintGL() {
    const uint64_t start = hostNow();
    auto vm = viewModel_.lock();
    if (!vm || !renderer_) return;

    // Uses the sample time the pacer holds for this tick, or the paint start when it holds none
    // (0).
    const auto pending = pacer_.pending();
    const uint64_t sampleNs = pending.sampleNs != 0 ? pending.sampleNs : start;
    const double media = vm->displayTime(sampleNs);
    vm->noteDrawnMedia(media);

    const bool logging = support::DiagnosticLog::isEnabled();
    auto& stats = CadenceStats::shared();
    stats.noteCanvasDraw(media);
    stats.noteClockOffset(vm->clockState().clockOffsetSmoothed * 1000);
    if (logging) geo_.noteFrameStart(vm->isPlaying());

    const qreal dpr = devicePixelRatioF();
    WaveformRenderer::Target target;
    target.framebuffer = defaultFramebufferObject();
    // Device pixels are the logical size times the ratio, truncated: 301 × 1.5 = 451.5 gives 451.
    target.width = static_cast<int>(width() * dpr);
    target.height = static_cast<int>(height() * dpr);
    target.boundsWidth = width();
    target.boundsHeight = height();
    const auto report = renderer_->draw(*vm, media, target);
    // A frame that was not drawn records no path, no geometry, no idle commit and no draw
    // duration.
    if (report.outcome != WaveformRenderer::Outcome::drawn) return;

    geo_.notePath(report.path);
    // On the tile path the columns are rebuilt from the tile grid, starting at leftPx / pps
    // seconds. On the bar path the renderer's last samples are measured.
    if (logging && geo_.capturing()) {
        if (report.plan && std::string_view(report.path) == "tuiles") {
            colonnesDepuisGrille(
                [&vm](double s, double step, int count, std::vector<float>& out) {
                    vm->tileSlice(s, step, count, out);
                },
                report.geometry.pps, report.plan->leftPx / report.geometry.pps,
                report.geometry.width, geoGrid_, geoColumns_);
            geo_.mesurerGeometrie(media, geoColumns_);
        } else if (report.columnsDrawn > 0) {
            geo_.mesurerGeometrie(media, renderer_->lastSamples());
        }
    }
    idle_.noteCommitted();
    ++framesDrawn_;
    stats.noteDrawDuration(static_cast<double>(hostNow() - start) / 1e6);
}

}  // namespace brontel::render::gl

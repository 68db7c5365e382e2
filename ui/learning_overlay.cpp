/*
 * Draws and drives the learning overlay. LearningOverlayController listens to the view model's
 * plugin state, its bounce watch flag and its learn summary. It switches one lazily created
 * LearningOverlayPanel between the learning page (animated scanning waveform, progress bar,
 * rotating film facts), the summary card, or hidden. While the panel shows, an application event
 * filter and, on X11, a global Esc monitor send Esc to escapePressed, which applies escapeOutcome
 * and may keep the panel dismissed until the next hide. The monitor's second callback runs
 * applyLevel, which re-checks whether the learning panel should float.
 */
#include "ui/learning_overlay.h"

#include <unistd.h>
#include <QApplication>
#include <QCursor>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

#include "model/waveform_view_model.h"
#include "ui/controls.h"
#include "ui/qt_geometry.h"
#include "ui/symbols.h"
#include "ui/ui_style.h"
#include "ui/x11_escape_monitor.h"

namespace brontel::ui {

namespace {
// 16 ms per frame, about 62 repaints a second, for both animations.
constexpr int kFrameMs = 16;
const QColor kOverlayBackground(22, 24, 29);
}  // namespace

// ---- ScanningWaveform ----

ScanningWaveform::ScanningWaveform(QWidget* parent) : QWidget(parent), frame_(new QTimer(this)) {
    // The timer only repaints. What gets drawn comes from clock_ at paint time.
    frame_->setInterval(kFrameMs);
    connect(frame_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    setFixedSize(int(kLearningProgressWidth), 92);
}

void ScanningWaveform::showEvent(QShowEvent*) {
    // The animation restarts from time zero at each show.
    clock_.start();
    frame_->start();
}

void ScanningWaveform::hideEvent(QHideEvent*) {
    frame_->stop();
}

void ScanningWaveform::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Before the first show the clock is invalid and the picture stays frozen at time zero.
    const double t = clock_.isValid() ? clock_.elapsed() / 1000.0 : 0;
    const double w = width(), h = height(), mid = h / 2;
    const double pitch = 7, bar = 4;
    const double scanX = w * 0.5;
    // Bars drift left; their heights come from a few slow sines, like speech.
    const double shift = std::fmod(t * 60.0, pitch);
    const int first = int(std::floor(t * 60.0 / pitch));
    const QColor blue = QColor::fromRgbF(0.255f, 0.412f, 0.882f);
    // One bar before the start and two past the width cover partly visible bars at both edges. At
    // 620 wide, i runs from −1 to 89.
    for (int i = -1; i < int(w / pitch) + 2; ++i) {
        const double x = i * pitch - shift;
        const int k = first + i;
        const double env = 0.5 + 0.5 * std::sin(k * 0.21) * std::sin(k * 0.053 + 1.3);
        // a stays between 0.06 and 0.85, a fraction of the 42-point half height at h = 92, so
        // quiet stretches still show stubs.
        const double a = std::max(
            0.06, std::abs(std::sin(k * 0.77) * 0.6 + std::sin(k * 0.31)) * 0.5 * env + 0.05);
        const double half = a * (h / 2 - 4);
        // Bars already past the scan line, left of the centre, are opaque blue. Those still to
        // come are faint white.
        QColor c = x < scanX ? blue : QColor(255, 255, 255);
        c.setAlphaF(x < scanX ? 0.9f : 0.22f);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawRoundedRect(QRectF(x, mid - half, bar, 2 * half), bar / 2, bar / 2);
    }
    // The scanning line with a soft glow.
    QLinearGradient glow(scanX - 24, 0, scanX, 0);
    glow.setColorAt(0, QColor(255, 59, 48, 0));
    glow.setColorAt(1, QColor(255, 59, 48, 60));
    // A 24-point red glow trails to the left of the 2-point line at the centre.
    p.fillRect(QRectF(scanX - 24, 0, 24, h), glow);
    p.fillRect(QRectF(scanX - 1, 0, 2, h), QColor(255, 59, 48));
}

// ---- LearnProgressBar ----

LearnProgressBar::LearnProgressBar(QWidget* parent) : QWidget(parent), frame_(new QTimer(this)) {
    frame_->setInterval(kFrameMs);
    connect(frame_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    // Same width as the scanning waveform, from the same constant, so the two line up when
    // centred.
    setFixedSize(int(kLearningProgressWidth), 8);
}

void LearnProgressBar::setPercent(std::optional<int> percent) {
    percent_ = percent;
    // A known percentage needs no animation, only a repaint when it changes. The animation
    // restarts here only while the bar is visible; otherwise showEvent starts it.
    if (percent_)
        frame_->stop();
    else if (isVisible())
        frame_->start();
    update();
}

void LearnProgressBar::showEvent(QShowEvent*) {
    clock_.start();
    if (!percent_) frame_->start();
}

void LearnProgressBar::hideEvent(QHideEvent*) {
    frame_->stop();
}

void LearnProgressBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double r = height() / 2.0;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, int(255 * 0.07)));
    p.drawRoundedRect(QRectF(rect()), r, r);
    p.setBrush(QColor::fromRgbF(0.255f, 0.412f, 0.882f));
    if (auto fill = progressFillWidth(percent_)) {
        // A zero fill draws nothing and leaves only the track.
        if (*fill > 0) p.drawRoundedRect(QRectF(0, 0, *fill, height()), r, r);
    } else {
        const double t = clock_.isValid() ? clock_.elapsed() / 1000.0 : 0;
        const double x = indeterminateCapsuleX(t, width());
        // The capsule is 32 % of the bar wide, the width that indeterminateCapsuleX assumes for
        // its travel.
        p.drawRoundedRect(QRectF(x, 0, width() * 0.32, height()), r, r);
    }
}

// ---- LearningOverlayPanel ----

LearningOverlayPanel::LearningOverlayPanel(model::WaveformViewModel& vm)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint), vm_(vm) {
    setObjectName("learningOverlayPanel");
    setWindowTitle(qtext(kLearningTitle));
    // Shown without taking focus by default. activateForSummary turns this off for the summary
    // card.
    setAttribute(Qt::WA_ShowWithoutActivating);
    stack_ = new QStackedLayout(this);
    learningPage_ = buildLearning();
    summaryPage_ = buildSummary();
    // The stack holds the learning page, then the summary page. showLearning and showSummary
    // switch by widget, not by index.
    stack_->addWidget(learningPage_);
    stack_->addWidget(summaryPage_);
    // Must follow buildLearning, which creates the progress_ bar that the callback uses.
    progressSubscription_ = vm_.learnProgressPct.subscribe(
        [this](const std::optional<int>& pct) { progress_->setPercent(pct); });

    factHold_ = new QTimer(this);
    factHold_->setSingleShot(true);
    // Animates the fact box's opacity effect, which buildLearning created, so this line must come
    // after it.
    factFade_ = new QPropertyAnimation(factOpacity_, "opacity", this);
}

LearningOverlayPanel::~LearningOverlayPanel() {
    // Cancelled here so the view model cannot call back into a destroyed progress bar.
    progressSubscription_.cancel();
}

QWidget* LearningOverlayPanel::buildLearning() {
    auto* page = new QWidget;
    auto* col = new QVBoxLayout(page);
    col->setContentsMargins(80, 30, 80, 26);
    col->setSpacing(14);
    auto* title = new QLabel(qtext(kLearningTitle));
    title->setFont(pixelFont(22, true));
    title->setStyleSheet(textColorCss(kPrimaryText));
    title->setAlignment(Qt::AlignCenter);
    col->addWidget(title);
    scanning_ = new ScanningWaveform;
    col->addWidget(scanning_, 0, Qt::AlignHCenter);
    progress_ = new LearnProgressBar;
    col->addWidget(progress_, 0, Qt::AlignHCenter);
    auto* hint = new QLabel(qtext(kLearningStopHint));
    hint->setWordWrap(true);
    hint->setAlignment(Qt::AlignCenter);
    hint->setFont(pixelFont(12.5));
    hint->setStyleSheet(textColorCss(kSecondaryText));
    col->addWidget(hint);

    factBox_ = new QWidget;
    factBox_->setObjectName("factBox");
    factBox_->setStyleSheet(
        "#factBox { background: rgba(255,255,255,10); border: 1px solid rgba(255,255,255,18);"
        " border-radius: 10px; }");
    auto* facts = new QVBoxLayout(factBox_);
    facts->setContentsMargins(16, 10, 16, 12);
    facts->setSpacing(4);
    auto* heading = new QLabel(qtext(kDidYouKnow));
    heading->setFont(pixelFont(11.5, true));
    heading->setStyleSheet("color: rgb(120, 150, 240);");
    facts->addWidget(heading);
    factText_ = new QLabel;
    factText_->setWordWrap(true);
    factText_->setFont(pixelFont(13.5));
    factText_->setStyleSheet(textColorCss(kPrimaryText));
    factText_->setMinimumHeight(40);
    factText_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    facts->addWidget(factText_);
    factSource_ = new QLabel;
    factSource_->setFont(pixelFont(11.5));
    factSource_->setStyleSheet(textColorCss(kSecondaryText));
    facts->addWidget(factSource_);
    factOpacity_ = new QGraphicsOpacityEffect(factBox_);
    // Facts start invisible, and the rotation fades each one in.
    factOpacity_->setOpacity(0);
    factBox_->setGraphicsEffect(factOpacity_);
    // Stretch 1: the fact box takes the height left over on the page.
    col->addWidget(factBox_, 1);
    return page;
}

QWidget* LearningOverlayPanel::buildSummary() {
    auto* page = new QWidget;
    auto* col = new QVBoxLayout(page);
    col->setContentsMargins(24, 22, 24, 18);
    col->setSpacing(8);
    summaryIcon_ = new QLabel;
    summaryIcon_->setAlignment(Qt::AlignCenter);
    col->addWidget(summaryIcon_);
    summaryTitle_ = new QLabel;
    summaryTitle_->setFont(pixelFont(16, true));
    summaryTitle_->setStyleSheet(textColorCss(kPrimaryText));
    summaryTitle_->setAlignment(Qt::AlignCenter);
    col->addWidget(summaryTitle_);
    summaryReason_ = new QLabel;
    summaryReason_->setWordWrap(true);
    summaryReason_->setAlignment(Qt::AlignCenter);
    summaryReason_->setFont(pixelFont(12));
    summaryReason_->setStyleSheet(textColorCss(kSecondaryText));
    col->addWidget(summaryReason_, 1);
    ok_ = new QPushButton(qtext(kSummaryOk));
    ok_->setStyleSheet(prominentButtonCss());
    // As the default button it answers Return. keyPressEvent also forwards Return and Enter in
    // summary mode.
    ok_->setDefault(true);
    ok_->setMinimumWidth(90);
    // Clicks are re-emitted as the panel's okClicked signal, which the controller answers.
    connect(ok_, &QPushButton::clicked, this, &LearningOverlayPanel::okClicked);
    col->addWidget(ok_, 0, Qt::AlignHCenter);
    return page;
}

void LearningOverlayPanel::showLearning() {
    mode_ = OverlayMode::learning;
    stack_->setCurrentWidget(learningPage_);
    // Reads the current percentage directly, so the bar is right before the next change arrives.
    progress_->setPercent(vm_.learnProgressPct());
    // A fact cycle already under way is kept, not restarted.
    startRotation();
}

void LearningOverlayPanel::showSummary() {
    mode_ = OverlayMode::summary;
    stopRotation();
    stack_->setCurrentWidget(summaryPage_);
    const auto& summary = vm_.learnSummary();
    // A missing summary shows as a failure with an empty reason.
    const bool ok = summary && summary->ok;
    summaryIcon_->setPixmap(symbolPixmap(ok ? Symbol::checkmarkCircle : Symbol::exclamationTriangle,
                                         40, ok ? kStatusGreen : kStatusOrange,
                                         devicePixelRatioF()));
    summaryTitle_->setText(qtext(ok ? kSummarySuccess : kSummaryFailure));
    summaryReason_->setText(summary && !ok ? QString::fromStdString(summary->reason) : QString());
    summaryReason_->setVisible(!ok);
}

void LearningOverlayPanel::stop() {
    // Only the mode and the fact rotation are reset. Hiding is the controller's job.
    mode_ = OverlayMode::hidden;
    stopRotation();
}

void LearningOverlayPanel::startRotation() {
    // A running hold or fade means a cycle is live, so a second call does nothing.
    if (factHold_->isActive() || factFade_->state() == QAbstractAnimation::Running) return;
    showNextFact();
}

void LearningOverlayPanel::stopRotation() {
    factHold_->stop();
    factFade_->stop();
    // Dropping the connected lambdas keeps a pending finished or timeout signal from continuing
    // the chain after the stop.
    factFade_->disconnect(this);
    factHold_->disconnect(this);
    factOpacity_->setOpacity(0);
}

void LearningOverlayPanel::showNextFact() {
    // Each cycle ends by calling back here, so leaving learning mode ends the rotation.
    if (mode_ != OverlayMode::learning) return;
    const FilmFact fact = FilmFactRotator::shared().next();
    factText_->setText(qtext(fact.text));
    factSource_->setText(QStringLiteral("%1 (%2)").arg(qtext(fact.film)).arg(fact.year));
    // Old handlers are removed first, so each signal drives exactly one step of the current cycle.
    factFade_->disconnect(this);
    factHold_->disconnect(this);
    // Fade in, hold for the reading time, fade out, next.
    factFade_->setDuration(int(kFactFadeInSeconds * 1000));
    factFade_->setEasingCurve(QEasingCurve::InQuad);
    factFade_->setStartValue(0.0);
    factFade_->setEndValue(1.0);
    connect(factFade_, &QPropertyAnimation::finished, this, [this, fact] {
        factFade_->disconnect(this);
        // The hold lasts the reading time that factDisplaySeconds gives for this fact's text.
        factHold_->start(int(factDisplaySeconds(fact.text) * 1000));
    });
    connect(factHold_, &QTimer::timeout, this, [this] {
        // The timer's handler removes itself, then the same animation object is set up again for
        // the fade-out.
        factHold_->disconnect(this);
        factFade_->setDuration(int(kFactFadeOutSeconds * 1000));
        // The fade-out starts from the opacity actually reached.
        factFade_->setStartValue(factOpacity_->opacity());
        factFade_->setEndValue(0.0);
        connect(factFade_, &QPropertyAnimation::finished, this, [this] { showNextFact(); });
        factFade_->start();
    });
    factFade_->start();
}

void LearningOverlayPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), kOverlayBackground);
    p.setPen(QPen(QColor(255, 255, 255, 36), 1));
    p.setBrush(Qt::NoBrush);
    // The half-pixel inset places the 1-pixel border on whole pixels inside the window.
    p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

void LearningOverlayPanel::keyPressEvent(QKeyEvent* e) {
    if (mode_ == OverlayMode::summary &&
        (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)) {
        ok_->click();
        return;
    }
    QWidget::keyPressEvent(e);
}

// ---- LearningOverlayController ----

LearningOverlayController::LearningOverlayController(model::WaveformViewModel& vm, QObject* parent)
    : QObject(parent), vm_(vm) {
    shouldFloat = [] {
        // The active window's process is queried only under X11. Elsewhere pid is empty and
        // overlayFloats answers true.
        const auto pid = QGuiApplication::platformName() == QLatin1String("xcb")
                             ? x11ActiveWindowPid()
                             : std::nullopt;
        // Compared with this process's own id, so the panel also floats while one of this
        // application's windows is frontmost.
        return overlayFloats(pid, pid ? processName(*pid) : std::string(), int(::getpid()));
    };
    const base::SubscribeOptions changes{.skipCurrent = true};
    subscriptions_.push_back(
        vm_.pluginState.subscribe([this](const std::string&) { evaluate(); }, changes));
    subscriptions_.push_back(
        vm_.bounceWatchArmé.subscribe([this](const bool&) { evaluate(); }, changes));
    subscriptions_.push_back(vm_.learnSummary.subscribe(
        [this](const std::optional<model::LearnSummary>& s) {
            // A new summary switches straight to the card. A cleared one re-evaluates the plug-in
            // state and the bounce watch.
            if (s)
                activateForSummary();
            else
                evaluate();
        },
        changes));
}

LearningOverlayController::~LearningOverlayController() {
    // Subscriptions go first, so no view-model change reaches evaluate while the monitors are torn
    // down.
    subscriptions_.clear();
    removeMonitors();
}

bool LearningOverlayController::globalEscapeMonitorRunning() const {
    // False off X11, or when the monitor failed to start, because installMonitors drops it in both
    // cases.
    return globalMonitor_ && globalMonitor_->running();
}

void LearningOverlayController::evaluate() {
    const bool visible = learningOverlayVisible(vm_.pluginState(), vm_.bounceWatchArmé(),
                                                vm_.learnSummary().has_value());
    // A present summary always makes learningOverlayVisible true, so this branch takes every
    // summary. The card is set up only when it is not already in summary mode.
    if (visible && vm_.learnSummary()) {
        if (mode() != OverlayMode::summary) activateForSummary();
        return;
    }
    setVisible(visible);
}

void LearningOverlayController::ensurePanel() {
    if (panel_) return;
    // Created on first need and kept until the controller is destroyed.
    panel_ = std::make_unique<LearningOverlayPanel>(vm_);
    connect(panel_.get(), &LearningOverlayPanel::okClicked, this, [this] {
        // Hides before clearing the summary. The clear notifies the learnSummary subscription,
        // whose evaluate then starts from a hidden panel.
        setVisible(false);
        vm_.learnSummary = std::nullopt;
    });
}

void LearningOverlayController::place(base::Size size) {
    // The fixed size is set first, because placement centres a panel of exactly this size.
    panel_->setFixedSize(int(size.width), int(size.height));
    std::vector<ScreenInfo> screens;
    std::optional<size_t> main;
    const auto all = QGuiApplication::screens();
    for (int i = 0; i < all.size(); ++i) {
        screens.push_back({toBase(all[i]->geometry()), toBase(all[i]->availableGeometry())});
        // main stays empty when no screen is the primary one, and activeScreen then falls back to
        // the first screen.
        if (all[i] == QGuiApplication::primaryScreen()) main = size_t(i);
    }
    const QPoint cursor = QCursor::pos();
    // Qt's y grows downward, so the pointer's y is flipped against the main screen's height: with
    // a height of 1080, cursor y 0 becomes 1079.
    const base::Point pointer{double(cursor.x()), mainScreenHeight() - cursor.y() - 1};
    // With no screens, the panel keeps its current position.
    if (auto frame = placeOverlay(screens, pointer, main, size))
        panel_->move(toQt(*frame).topLeft());
}

void LearningOverlayController::setVisible(bool visible) {
    if (!visible) {
        // Any hide ends a dismissal, so the next learn shows the panel again.
        dismissed_ = false;
        removeMonitors();
        if (panel_) {
            panel_->hide();
            panel_->stop();
        }
        return;
    }
    // After Esc during learning, the panel stays away until something hides it.
    if (dismissed_) return;
    ensurePanel();
    // Without a shouldFloat function, the panel floats.
    floating_ = !shouldFloat || shouldFloat();
    panel_->setWindowFlag(Qt::WindowStaysOnTopHint, floating_);
    // The learning panel does not accept focus, so it takes no keyboard focus from the focused
    // application.
    panel_->setWindowFlag(Qt::WindowDoesNotAcceptFocus, true);
    panel_->setAttribute(Qt::WA_ShowWithoutActivating, true);
    panel_->showLearning();
    // Placement comes after showLearning has set the mode. Changing window flags can hide a
    // widget, hence the show and raise that follow.
    place(kLearningPanelSize);
    panel_->show();
    panel_->raise();
    installMonitors();
}

void LearningOverlayController::activateForSummary() {
    ensurePanel();
    // The card takes the focus so that Return answers its OK; it does not float.
    floating_ = false;
    panel_->setWindowFlag(Qt::WindowStaysOnTopHint, false);
    panel_->setWindowFlag(Qt::WindowDoesNotAcceptFocus, false);
    panel_->setAttribute(Qt::WA_ShowWithoutActivating, false);
    panel_->showSummary();
    place(kSummaryCardSize);
    panel_->show();
    panel_->raise();
    installMonitors();
    // Activation, and focus on OK, come last, once the window is shown.
    panel_->activateWindow();
    panel_->okButton()->setFocus();
}

void LearningOverlayController::escapePressed() {
    const auto outcome = escapeOutcome(
        mode() == OverlayMode::hidden || !panel_ || !panel_->isVisible() ? OverlayMode::hidden
                                                                         : mode());
    if (outcome.markDismissed) {
        setVisible(false);
        dismissed_ = true;  // after the hide, which clears it
        return;
    }
    // For the summary: hide first, then clear; the clear reaches evaluate through the
    // subscription.
    if (outcome.hide) setVisible(false);
    if (outcome.clearSummary) vm_.learnSummary = std::nullopt;
}

void LearningOverlayController::applyLevel() {
    // Only the learning panel has a stacking level to adjust, because the summary card never
    // floats.
    if (!panel_ || !panel_->isVisible() || mode() != OverlayMode::learning) return;
    const bool floats = !shouldFloat || shouldFloat();
    if (floats == floating_) return;
    floating_ = floats;
    // A changed stacking hint takes effect when the window is shown again.
    const QPoint at = panel_->pos();
    panel_->setWindowFlag(Qt::WindowStaysOnTopHint, floats);
    // The saved position is applied again after the flag change, which can lose it.
    panel_->move(at);
    panel_->show();
    if (floats) panel_->raise();
}

void LearningOverlayController::installMonitors() {
    if (!localMonitor_) {
        // An application-wide filter sees key presses for every widget of this application.
        qApp->installEventFilter(this);
        localMonitor_ = true;
    }
    if (!globalMonitor_) {
        // The first callback fires on Esc, the second when the stacking level is worth
        // re-checking. Both are queued, so their work runs from this object's event loop, outside
        // the monitor's callback.
        globalMonitor_ = std::make_unique<X11EscapeMonitor>(
            [this] {
                QMetaObject::invokeMethod(
                    this, [this] { escapePressed(); }, Qt::QueuedConnection);
            },
            [this] {
                QMetaObject::invokeMethod(
                    this, [this] { applyLevel(); }, Qt::QueuedConnection);
            });
        // Dropped off X11 or when start() fails. The local filter is then the only source of Esc.
        if (QGuiApplication::platformName() != QLatin1String("xcb") || !globalMonitor_->start())
            globalMonitor_.reset();
    }
}

void LearningOverlayController::removeMonitors() {
    if (localMonitor_) {
        qApp->removeEventFilter(this);
        localMonitor_ = false;
    }
    // Repeated calls find nothing left to remove.
    globalMonitor_.reset();
}

bool LearningOverlayController::eventFilter(QObject* watched, QEvent* event) {
    // Seen, never taken: the key goes on to whoever it was for. A key travelling up from a child to
    // its parents passes here once per widget, and what Esc does may move the focus meanwhile: the
    // event is remembered until the event loop turns, so one press is one Esc.
    if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Auto-repeats are ignored, so holding Esc acts only once.
        if (key->key() == Qt::Key_Escape && !key->isAutoRepeat() && key != escapeInFlight_) {
            escapeInFlight_ = key;
            // Cleared on the next turn of the event loop, after the event has finished travelling
            // up.
            QTimer::singleShot(0, this, [this] { escapeInFlight_ = nullptr; });
            escapePressed();
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace brontel::ui

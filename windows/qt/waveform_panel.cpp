/*
 * Builds the floating, frameless waveform window. WaveformPanel owns the window itself: its
 * background, its geometry in bottom-left terms through ScreenSpace, saving and restoring the
 * frame, the status banner inputs, the context menu, the docked corner notch and the connection
 * flash timer. A WaveformOverlay child, a GL surface stacked above the waveform view, draws
 * banner, flash, controls and hint bubble and takes all mouse input, reading and writing the
 * panel's private drag state and view model directly. View-model and coordinator subscriptions
 * only schedule repaints; the layout rules decide what each repaint shows.
 */
#include "windows/qt/waveform_panel.h"

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QOpenGLWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScreen>
#include <QSurfaceFormat>
#include <QTimer>
#include <cmath>

#include "model/preference_keys.h"
#include "model/waveform_view_model.h"
#include "windows/qt/screen_space.h"
#include "windows/qt/window_levels.h"

namespace brontel::windows {

namespace {

using layout::BannerColor;

constexpr QColor kOrange(255, 149, 0);
constexpr QColor kRed(255, 59, 48);
constexpr QColor kGreen(52, 199, 89);
constexpr QColor kPinBlue(65, 105, 225);  // sRGB 0.255, 0.412, 0.882

QPointF qt(base::Point p) {
    return QPointF(p.x, p.y);
}

// Sizes are in points of the window rules (one point per pixel at scale 1), not typographic
// points: convert through the screen's logical resolution.
QFont systemFont(double size, QFont::Weight weight) {
    QFont font = QGuiApplication::font();
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInch() : 96.0;
    // At 144 dpi a rule size of 22 becomes 11 typographic points, still 22 pixels at that
    // resolution.
    font.setPointSizeF(size * 72.0 / (dpi > 0 ? dpi : 96.0));
    font.setWeight(weight);
    return font;
}

// A small map pin: round head, needle; crossed out when not docked.
void drawPinGlyph(QPainter& p, const QRectF& box, const QColor& color, bool slashed) {
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    const QPointF c = box.center();
    const double s = box.width();
    // With y downwards the head sits 0.18 of the box above the centre with radius 0.26: in a
    // 10-wide box that is 1.8 up and radius 2.6, while the needle runs 4.2 down from the centre.
    p.drawEllipse(QPointF(c.x(), c.y() - 0.18 * s), 0.26 * s, 0.26 * s);
    QPen needle(color, std::max(1.0, 0.12 * s), Qt::SolidLine, Qt::RoundCap);
    p.setPen(needle);
    p.drawLine(QPointF(c.x(), c.y()), QPointF(c.x(), c.y() + 0.42 * s));
    if (slashed) {
        // The slash runs from the top-left to the bottom-right across head and needle.
        p.drawLine(QPointF(c.x() - 0.38 * s, c.y() - 0.42 * s),
                   QPointF(c.x() + 0.38 * s, c.y() + 0.42 * s));
    }
    p.restore();
}

}  // namespace

// Draws everything over the waveform view and takes the mouse for the whole panel. The GL view
// must stack on top of the window's own painting to show the background fill beneath it, so the
// overlay is a GL surface as well, stacked above the view, painted with QPainter.
class WaveformOverlay : public QOpenGLWidget {
  public:
    // The alpha buffer and translucent background keep the surface see-through wherever nothing is
    // drawn, and mouse tracking delivers moves without a pressed button so hover works. The four
    // hints share the panel's layer identifier, which drawHintBubble checks. The pin hint starts
    // empty because updateHover sets its text from the docked state each time.
    explicit WaveformOverlay(WaveformPanel& panel) : QOpenGLWidget(&panel), panel_(panel) {
        QSurfaceFormat format = QSurfaceFormat::defaultFormat();
        format.setAlphaBufferSize(8);
        setFormat(format);
        setAttribute(Qt::WA_AlwaysStackOnTop);
        setAttribute(Qt::WA_TranslucentBackground);
        setMouseTracking(true);
        const uint64_t layer = panel.layer_;
        gearHint_ =
            std::make_unique<HoverHint>(panel.hints_, layer, "Click: settings. Drag: move window");
        pinHint_ = std::make_unique<HoverHint>(panel.hints_, layer, "");
        triangleHint_ = std::make_unique<HoverHint>(panel.hints_, layer, "Drag: resize window");
        topBarHint_ =
            std::make_unique<HoverHint>(panel.hints_, layer, "Drag to resize the waveform height");
    }

    void paintGL() override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    // (-1, -1) lies inside no control, so leaving the overlay clears the hovered control and its
    // hint.
    void leaveEvent(QEvent*) override { updateHover(QPoint(-1, -1)); }

  private:
    // A hit area in the overlay's top-left coordinates paired with the hint it shows and reports
    // clicks to.
    struct Control {
        QRect rect;
        HoverHint* hint;
    };
    std::vector<Control> controls() const;
    void updateHover(const QPoint& pos);
    void drawBanner(QPainter& p, const layout::Banner& banner);
    void drawFlash(QPainter& p, layout::FlashLook look);
    void drawControls(QPainter& p);
    void drawHintBubble(QPainter& p);

    WaveformPanel& panel_;
    std::unique_ptr<HoverHint> gearHint_, pinHint_, triangleHint_, topBarHint_;
    // The hint of the control under the pointer, compared on each move so the hint only restarts
    // when the control changes.
    HoverHint* hovered_ = nullptr;
    std::optional<QPoint> pressAt_;
    // The control under a left press; cleared once the press turns into a drag, so a release after
    // a drag clicks nothing.
    HoverHint* pressedControl_ = nullptr;
};

// Gear and pin are always present; the third control follows docking the same way resizeHitAt
// does: the top bar while docked, the corner triangle otherwise.
std::vector<WaveformOverlay::Control> WaveformOverlay::controls() const {
    std::vector<Control> out = {{panel_.gearRect(), gearHint_.get()},
                                {panel_.pinRect(), pinHint_.get()}};
    if (panel_.docked()) {
        out.push_back({panel_.topBarRect(), topBarHint_.get()});
    } else {
        out.push_back({panel_.triangleRect(), triangleHint_.get()});
    }
    return out;
}

void WaveformOverlay::updateHover(const QPoint& pos) {
    pinHint_->setText(panel_.docked()
                          ? "Docked to the Pro Tools video window. Drag the corner to set the "
                            "band height. Click to release and get your size back."
                          : "Click to dock this window onto the Pro Tools video window");
    HoverHint* now = nullptr;
    QRect anchor;
    // The loop keeps the last match, so a later control wins where two overlap.
    for (const Control& c : controls()) {
        if (c.rect.contains(pos)) {
            now = c.hint;
            anchor = c.rect;
        }
    }
    // Moving within one control changes nothing; only crossing to another control or to none calls
    // pointerLeft and then pointerEntered.
    if (now != hovered_) {
        if (hovered_) hovered_->pointerLeft();
        hovered_ = now;
        if (now) {
            now->pointerEntered(base::Rect{{double(anchor.x()), double(anchor.y())},
                                           {double(anchor.width()), double(anchor.height())}});
        }
    }
    // Cursors of the resize areas.
    const base::Point bl{double(pos.x()), double(height() - pos.y())};
    // The y flip turns the widget's top-left position into window coordinates with origin
    // bottom-left: at height 130, a pointer at y 120 becomes 10, within the bottom 24 points that
    // the corner area covers.
    const auto hit = layout::resizeHitAt(bl, {double(width()), double(height())}, panel_.docked());
    if (hit == layout::ResizeHit::corner) {
        // The static cursor is built once, from the pixel ratio of the first call, and reused
        // afterwards.
        static const QCursor cursor = WaveformPanel::makeResizeCursor(devicePixelRatioF());
        setCursor(cursor);
    } else if (hit == layout::ResizeHit::topBar) {
        setCursor(Qt::SizeVerCursor);
    } else {
        unsetCursor();
    }
}

void WaveformOverlay::mousePressEvent(QMouseEvent* e) {
    // The press is reported for every button before any button-specific handling.
    if (panel_.actions_.pressed) panel_.actions_.pressed();
    if (e->button() == Qt::RightButton) {
        panel_.showContextMenuAt(e->globalPosition().toPoint());
        return;
    }
    if (e->button() != Qt::LeftButton) return;
    const QPoint pos = e->position().toPoint();
    const base::Point bl{double(pos.x()), double(height() - pos.y())};
    const auto hit = layout::resizeHitAt(bl, {double(width()), double(height())}, panel_.docked());
    // A resize area takes precedence over controls and over moving; the drag keeps the start frame
    // and global position so each move is measured from there.
    if (hit != layout::ResizeHit::none) {
        panel_.resizing_ =
            WaveformPanel::ResizeDrag{hit, panel_.frameRect(), e->globalPosition().toPoint()};
        return;
    }
    pressAt_ = pos;
    pressedControl_ = nullptr;
    for (const Control& c : controls()) {
        if (c.rect.contains(pos)) pressedControl_ = c.hint;
    }
    // The background (the gear too: "Drag: move window") moves the window while not docked.
    if (!panel_.docked()) {
        // The frame and global position at the press, kept as the start of a possible move.
        panel_.moving_ = std::pair{panel_.frameRect(), e->globalPosition().toPoint()};
    }
}

void WaveformOverlay::mouseMoveEvent(QMouseEvent* e) {
    const QPoint global = e->globalPosition().toPoint();
    // The frame is recomputed from the start frame and the total offset at every move rather than
    // step by step, so rounding never accumulates.
    if (panel_.resizing_) {
        const auto& drag = *panel_.resizing_;
        const double dx = global.x() - drag.startGlobal.x();
        // Qt's y grows downwards, so dragging 10 pixels down gives dy = -10, which cornerResize
        // turns into 10 more height with the top edge fixed.
        const double dy = -(global.y() - drag.startGlobal.y());  // upwards positive
        panel_.setFrameRect(drag.hit == layout::ResizeHit::corner
                                ? layout::cornerResize(drag.startFrame, dx, dy)
                                : layout::topBarResize(drag.startFrame, dy));
        return;
    }
    if (panel_.moving_ && (e->buttons() & Qt::LeftButton)) {
        const auto& [start, startGlobal] = *panel_.moving_;
        // Within 3 pixels of the press a press on a control stays a click and the window does not
        // move; a press on the background starts moving at once.
        if (pressAt_ && (global - startGlobal).manhattanLength() < 3 && pressedControl_) return;
        pressedControl_ = nullptr;  // a drag, not a click
        base::Rect moved = start;
        moved.origin.x += global.x() - startGlobal.x();
        // Global y grows downwards while the frame's grows upwards, hence the subtraction.
        moved.origin.y -= global.y() - startGlobal.y();
        // The screens are read afresh at each move, and the constraint keeps 44 points of the
        // window reachable on the screen it overlaps most.
        const ScreenSpace space = ScreenSpace::current();
        panel_.setFrameRect(
            layout::constrainFrameRect(moved, space.visibleFrames(), space.mainIndex()));
        return;
    }
    updateHover(e->position().toPoint());
}

// A resize or move ends here and is reported; a move that left the frame where it started is no
// move and falls through to click handling. A click counts only when the release lands inside the
// same control as the press: the gear toggles the settings panel, the pin toggles docking.
void WaveformOverlay::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    if (panel_.resizing_) {
        panel_.resizing_.reset();
        unsetCursor();
        if (panel_.actions_.userMovedOrResized) panel_.actions_.userMovedOrResized();
        return;
    }
    const bool moved = panel_.moving_ && panel_.frameRect() != panel_.moving_->first;
    panel_.moving_.reset();
    if (moved) {
        if (panel_.actions_.userMovedOrResized) panel_.actions_.userMovedOrResized();
        return;
    }
    HoverHint* clicked = pressedControl_;
    pressedControl_ = nullptr;
    pressAt_.reset();
    if (!clicked) return;
    for (const Control& c : controls()) {
        if (c.hint != clicked || !c.rect.contains(e->position().toPoint())) continue;
        clicked->clicked();
        auto& vm = panel_.viewModel_;
        if (clicked == gearHint_.get()) {
            vm.settingsVisible.set(!vm.settingsVisible.get());
        } else if (clicked == pinHint_.get()) {
            vm.pinnedToVideo.set(!vm.pinnedToVideo.get());
        }
    }
}

// Source composition with transparent first wipes the last frame's pixels, which plain drawing
// would blend over. The notch is clipped out so nothing is drawn where clicks pass through. The
// drawing order sets the stacking, with the hint bubble on top.
void WaveformOverlay::paintGL() {
    QPainter p(this);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(rect(), Qt::transparent);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setRenderHint(QPainter::Antialiasing);
    if (const auto notch = panel_.notchRect()) p.setClipRegion(QRegion(rect()).subtracted(*notch));
    if (const auto banner = panel_.currentBanner()) drawBanner(p, *banner);
    if (panel_.flashStartedNs_) {
        const uint64_t now = panel_.viewModel_.environment().hostClock.nowNs();
        // Elapsed seconds since the flash began: 500000000 ns gives 0.5.
        const double t = double(now - *panel_.flashStartedNs_) / 1e9;
        const auto look = layout::connectionFlashAt(t);
        // A nearly invisible flash is skipped rather than drawn.
        if (look.opacity > 0.001) drawFlash(p, look);
    }
    drawControls(p);
    drawHintBubble(p);
}

// The text is drawn in black shifted up and down by the shadow offset, then in the banner colour
// on top, inside the window less the banner margins; any colour other than orange is drawn red.
void WaveformOverlay::drawBanner(QPainter& p, const layout::Banner& banner) {
    p.save();
    p.setFont(systemFont(banner.pointSize, QFont::DemiBold));
    const QRectF box =
        QRectF(rect()).adjusted(layout::kBannerHorizontalMargin, layout::kBannerVerticalMargin,
                                -layout::kBannerHorizontalMargin, -layout::kBannerVerticalMargin);
    // The length is passed explicitly, so only banner.text.size() bytes are read and no
    // terminating null is needed.
    const QString text = QString::fromUtf8(banner.text.data(), qsizetype(banner.text.size()));
    const int flags = Qt::AlignCenter | Qt::TextWordWrap;
    p.setPen(QColor(0, 0, 0));
    for (const double dy : {-layout::kBannerShadowOffset, layout::kBannerShadowOffset}) {
        p.drawText(box.translated(0, dy), flags, text);
    }
    p.setPen(banner.color == BannerColor::orange ? kOrange : kRed);
    p.drawText(box, flags, text);
    p.restore();
}

void WaveformOverlay::drawFlash(QPainter& p, layout::FlashLook look) {
    p.save();
    p.setOpacity(look.opacity);
    const QFont font = systemFont(22, QFont::Bold);
    p.setFont(font);
    const QString text = QStringLiteral("Plug-in connected");
    const QFontMetricsF metrics(font);
    const QSizeF size(metrics.horizontalAdvance(text) + 28, metrics.height() + 12);
    // The pill is 28 wider and 12 taller than the text, centred horizontally 10 points below the
    // top.
    const QRectF frame(QPointF((width() - size.width()) / 2, 10), size);
    // Two soft glows, drawn as widening faint outlines.
    for (const auto& [alpha, radius] : {std::pair{0.25, 5.0}, std::pair{0.55, 2.5}}) {
        // The glow reach grows with the look's radius and stops at 30: a glowRadius of 10 gives 5
        // and 2.5, one of 200 would give 100 and 50, both cut to 30.
        const double reach = std::min(radius * look.glowRadius / 10.0, 30.0);
        const int rings = 6;
        // Six strokes of the same rounded rectangle, widest first, each carrying a sixth of the
        // alpha, overlap most near the outline, so the glow is densest there and fades outwards.
        for (int i = rings; i >= 1; --i) {
            QColor c = kGreen;
            c.setAlphaF(float(alpha / rings));
            p.setPen(QPen(c, reach * i / rings));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(frame, 8, 8);
        }
    }
    p.setBrush(QColor(0, 0, 0, 150));
    QColor border = kGreen;
    border.setAlphaF(0.95f);
    p.setPen(QPen(border, 2));
    p.drawRoundedRect(frame, 8, 8);
    p.setPen(kGreen);
    p.drawText(frame, Qt::AlignCenter, text);
    p.restore();
}

void WaveformOverlay::drawControls(QPainter& p) {
    auto& vm = panel_.viewModel_;
    const bool docked = panel_.docked();
    p.save();
    p.setOpacity(0.9);
    p.setPen(Qt::NoPen);
    // Gear: a coloured dot with the gear cut out of a dark shape over it.
    const QRectF gearDot = QRectF(panel_.gearRect()).adjusted(8, 8, -8, -8);
    // The dot shows the plug-in connection: green when connected, orange otherwise.
    p.setBrush(vm.pluginConnected.get() ? kGreen : kOrange);
    p.drawEllipse(gearDot);
    const QRectF gearBox(gearDot.center() - QPointF(5.5, 5.5), QSizeF(11, 11));
    QPainterPath gear;
    // Odd-even fill makes the hole ellipse added below a cut-out in the gear outline instead of a
    // filled disc.
    gear.setFillRule(Qt::OddEvenFill);
    const auto outline = layout::gearOutline(11, 11, 8);
    gear.moveTo(gearBox.topLeft() + qt(outline.front()));
    for (size_t i = 1; i < outline.size(); ++i) gear.lineTo(gearBox.topLeft() + qt(outline[i]));
    gear.closeSubpath();
    const double hole = layout::gearHoleRadius(11, 11);
    gear.addEllipse(gearBox.center(), hole, hole);
    p.setBrush(QColor(0, 0, 0, int(0.45 * 255)));
    p.drawPath(gear);
    // Pin.
    const QRectF pinDot = QRectF(panel_.pinRect()).adjusted(8, 8, -8, -8);
    // Docked shows a solid blue dot with a white glyph; undocked a faint white dot with a dark,
    // crossed-out glyph.
    QColor pinFill = docked ? kPinBlue : QColor(255, 255, 255);
    if (!docked) pinFill.setAlphaF(0.28f);
    p.setBrush(pinFill);
    p.drawEllipse(pinDot);
    QColor glyph = docked ? QColor(255, 255, 255) : QColor(0, 0, 0);
    glyph.setAlphaF(docked ? 0.95f : 0.55f);
    drawPinGlyph(p, pinDot.adjusted(3.5, 3.5, -3.5, -3.5), glyph, !docked);
    p.restore();

    p.save();
    QColor grey(153, 153, 153);
    grey.setAlphaF(0.7f);
    p.setPen(Qt::NoPen);
    p.setBrush(grey);
    // The grip drawn matches the active resize area: a rounded bar inside the top bar while
    // docked, a triangle in the corner otherwise.
    if (docked) {
        p.drawRoundedRect(QRectF(panel_.topBarRect()).adjusted(7, 4, -7, -4), 2, 2);
    } else {
        const QRectF box = QRectF(panel_.triangleRect()).adjusted(5, 5, -5, -5);
        const auto t = layout::resizeTriangle(box.width(), box.height());
        QPolygonF triangle;
        for (const auto& point : t) triangle << box.topLeft() + qt(point);
        p.drawPolygon(triangle);
    }
    p.restore();
}

void WaveformOverlay::drawHintBubble(QPainter& p) {
    // The same bubble as paintHintBubble, sized against the overlay, drawn only for hints of this
    // panel's layer.
    const auto& active = panel_.hints_.active.get();
    if (!active || active->layer != panel_.layer_) return;
    p.save();
    const QFont font = systemFont(layout::kHintFontSize, QFont::Normal);
    p.setFont(font);
    const QFontMetricsF metrics(font);
    const QString text = QString::fromStdString(active->text);
    const double w = layout::hintBubbleWidth(metrics.horizontalAdvance(text));
    const QRectF textBox =
        metrics.boundingRect(QRectF(0, 0, w - 16, 1000), Qt::TextWordWrap | Qt::AlignLeft, text);
    const base::Size size{w, textBox.height() + 10};
    const auto sides = layout::hintSides(active->anchor, w, width());
    base::Rect frame = layout::hintBubbleFrame(active->anchor, size, sides, width());
    // Keep it inside the window: a short panel has little room above its controls.
    frame.origin.y = std::clamp(frame.origin.y, 2.0, std::max(2.0, height() - size.height - 2));
    // The max keeps std::clamp's upper bound at least 2 when the bubble is wider than the overlay
    // less 4.
    frame.origin.x = std::clamp(frame.origin.x, 2.0, std::max(2.0, width() - size.width - 2));
    const QRectF box(frame.minX(), frame.minY(), frame.width(), frame.height());
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 90));
    p.drawRoundedRect(box.translated(0, 2), 7, 7);
    p.setBrush(QColor::fromRgbF(0.086f, 0.098f, 0.122f));
    p.setPen(QPen(QColor(255, 255, 255, 40), 1));
    p.drawRoundedRect(box, 7, 7);
    p.setPen(QColor::fromRgbF(0.91f, 0.92f, 0.93f));
    p.drawText(box.adjusted(8, 5, -8, -5), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignVCenter,
               text);
    p.restore();
}

// ---- The panel ----

WaveformPanel::WaveformPanel(model::WaveformViewModel& viewModel, HintCoordinator& hints,
                             base::Preferences& preferences, Actions actions)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      viewModel_(viewModel),
      hints_(hints),
      preferences_(preferences),
      actions_(std::move(actions)),
      layer_(hints.makeIdentifier()) {
    // A tool window without a system frame that stays on top and is shown without taking focus.
    // The overlay is created before the timer and subscriptions because their callbacks call
    // overlay_->update().
    setWindowTitle(QStringLiteral("Brontel"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setMinimumSize(int(layout::kWaveformMinimumSize.width),
                   int(layout::kWaveformMinimumSize.height));
    resize(int(layout::kWaveformDefaultSize.width), int(layout::kWaveformDefaultSize.height));
    level_ = level::status;
    overlay_ = new WaveformOverlay(*this);
    // The overlay covers the whole panel, so every mouse event of the window goes to it.
    overlay_->setGeometry(rect());

    flashTimer_ = new QTimer(this);
    // About sixty ticks a second; each tick repaints, and the timer stops once the flash start is
    // gone or its age passes kConnectionFlashSeconds.
    flashTimer_->setInterval(16);
    connect(flashTimer_, &QTimer::timeout, this, [this] {
        const uint64_t now = viewModel_.environment().hostClock.nowNs();
        if (!flashStartedNs_ ||
            double(now - *flashStartedNs_) / 1e9 > layout::kConnectionFlashSeconds) {
            flashStartedNs_.reset();
            flashTimer_->stop();
        }
        overlay_->update();
    });

    // Each subscription skips the current value, so only later changes repaint the overlay; the
    // value itself is not used.
    auto repaint = [this](const auto&) { overlay_->update(); };
    subscriptions_.push_back(viewModel_.pluginConnected.subscribe(repaint, {.skipCurrent = true}));
    subscriptions_.push_back(
        viewModel_.pluginLostBannerVisible.subscribe(repaint, {.skipCurrent = true}));
    subscriptions_.push_back(viewModel_.pluginState.subscribe(repaint, {.skipCurrent = true}));
    subscriptions_.push_back(viewModel_.dataSource.subscribe(repaint, {.skipCurrent = true}));
    subscriptions_.push_back(
        viewModel_.pluginPositionStalled.subscribe(repaint, {.skipCurrent = true}));
    // The background opacity is painted by the panel, not the overlay, so the panel repaints.
    subscriptions_.push_back(viewModel_.backgroundOpacity.subscribe([this](double) { update(); },
                                                                    {.skipCurrent = true}));
    // Docking changes the notch, the control set and the hints' texts, so both mask and overlay
    // are refreshed.
    subscriptions_.push_back(viewModel_.pinnedToVideo.subscribe(
        [this](bool) {
            refreshCornerNotch();
            overlay_->update();
        },
        {.skipCurrent = true}));
    subscriptions_.push_back(hints_.active.subscribe(repaint, {.skipCurrent = true}));
    subscriptions_.push_back(viewModel_.pluginConnectionFlash.subscribe(
        [this](bool on) {
            // Only a true value starts the flash; a false one is ignored, since the timer ends the
            // flash.
            if (on) startFlash();
        },
        {.skipCurrent = true}));
}

WaveformPanel::~WaveformPanel() = default;

// The previous view is deleted later rather than at once, so a view still inside one of its own
// event handlers is not destroyed under itself. A null view only removes the old one. The new view
// fills the panel and the overlay is raised back above it.
void WaveformPanel::setWaveformView(QWidget* view) {
    if (view_) view_->deleteLater();
    view_ = view;
    if (!view) return;
    view->setParent(this);
    view->setGeometry(rect());
    view->show();
    overlay_->raise();
}

bool WaveformPanel::docked() const {
    return viewModel_.pinnedToVideo.get();
}

base::Rect WaveformPanel::frameRect() const {
    // For a frameless top-level window pos() and size() are the whole frame; the screens are read
    // at the time of the call.
    return ScreenSpace::current().fromQt(QRect(pos(), size()));
}

void WaveformPanel::setFrameRect(const base::Rect& frame) {
    const QRect r = ScreenSpace::current().toQt(frame);
    // toQt rounds each value, so a frame such as {{10.4, 20.6}, {820, 130}} lands on whole pixels.
    setGeometry(QRect(r.topLeft(), r.size()));
    // A frameless window: the frame is the widget's geometry. Move first for the window manager.
    move(r.topLeft());
}

// The stored frame is used only when it parses and lies wholly inside some screen's visible area;
// otherwise the window keeps its current size and is centred on the main screen.
void WaveformPanel::restoreWindowFrame() {
    const ScreenSpace space = ScreenSpace::current();
    if (const auto text = preferences_.getString(model::prefs::kWaveformWindowFrame).value) {
        if (const auto frame = layout::parseFrameText(*text);
            frame && layout::restoredFrameUsable(*frame, space.visibleFrames())) {
            setFrameRect(*frame);
            return;
        }
    }
    const base::Size size{double(width()), double(height())};
    setFrameRect(base::Rect{layout::centredOrigin(size, space.mainVisible()), size});
}

void WaveformPanel::saveWindowFrame() {
    // The frame is stored as text, such as "{{10, 20.5}, {820, 130}}", which restoreWindowFrame
    // parses back.
    preferences_.setValue(model::prefs::kWaveformWindowFrame, layout::frameText(frameRect()));
}

// The level is remembered and also applied to the window at once.
void WaveformPanel::setLevel(int64_t value) {
    level_ = value;
    WindowLevels::apply(*this, value);
}

std::optional<layout::Banner> WaveformPanel::currentBanner() const {
    const auto& vm = viewModel_;
    // Collects the view model's state into the inputs of statusBanner, which chooses the banner,
    // if any; the position counts as reconstructible when the view model can give a time for the
    // current wall-clock moment.
    layout::BannerInputs in;
    in.pluginPositionStalled = vm.pluginPositionStalled.get();
    in.positionReconstructible = vm.reconstructedTime(vm.environment().wallClock.now()).has_value();
    in.scanning = vm.pluginState.get() == "scanning";
    in.pluginLostBannerVisible = vm.pluginLostBannerVisible.get();
    in.dataSourceIsPlugin = vm.dataSource.get() == model::DataSource::plugin;
    in.pluginConnected = vm.pluginConnected.get();
    return layout::statusBanner(in);
}

std::unique_ptr<QMenu> WaveformPanel::makeContextMenu() {
    auto menu = std::make_unique<QMenu>();
    // "&" would mark a mnemonic: "Reset Waveform Size & Position" keeps its ampersand.
    for (const auto& item : layout::waveformContextMenu(docked())) {
        QAction* action =
            menu->addAction(QString::fromUtf8(item.title.data(), qsizetype(item.title.size()))
                                .replace(QLatin1Char('&'), QLatin1String("&&")));
        // The action is captured by value, so each menu item keeps its own case after the loop
        // moves on. Unpinning is done here; the other two go to the callbacks and do nothing when
        // these are unset.
        connect(action, &QAction::triggered, this, [this, which = item.action] {
            switch (which) {
                case layout::ContextAction::snapToVideo:
                    if (actions_.snapToVideo) actions_.snapToVideo();
                    break;
                case layout::ContextAction::resetWaveform:
                    if (actions_.resetWaveform) actions_.resetWaveform();
                    break;
                case layout::ContextAction::unpin:
                    viewModel_.pinnedToVideo.set(false);
                    break;
            }
        });
    }
    // Extra items from the owner come after the panel's own.
    if (actions_.extendContextMenu) actions_.extendContextMenu(*menu);
    return menu;
}

void WaveformPanel::showContextMenuAt(const QPoint& globalPos) {
    auto menu = makeContextMenu();
    // The menu leaves the unique_ptr and is deleted by Qt when it closes; popup returns at once,
    // so nothing here could delete it while it is open.
    QMenu* raw = menu.release();
    raw->setAttribute(Qt::WA_DeleteOnClose);
    raw->popup(globalPos);
}

QRect WaveformPanel::gearRect() const {
    // Control rectangles are in the widget's top-left coordinates: gear and pin are 32-point
    // squares along the bottom-left edge, the pin starting 8 points after the gear.
    return QRect(0, height() - 32, 32, 32);
}
QRect WaveformPanel::pinRect() const {
    return QRect(40, height() - 32, 32, 32);
}
QRect WaveformPanel::triangleRect() const {
    // A 24-point square at the right edge whose bottom sits 4 points above the window's.
    return QRect(width() - 24, height() - 28, 24, 24);
}
QRect WaveformPanel::topBarRect() const {
    // A 36 × 14 bar at the top-right corner.
    return QRect(width() - 36, 0, 36, 14);
}

// Nothing when not docked or too small; otherwise the rule's square in bottom-left window
// coordinates is flipped to the widget's. A square from y 0 to 30 in a 130-high window becomes Qt
// y 100 to 130.
std::optional<QRect> WaveformPanel::notchRect() const {
    const auto square = layout::cornerNotchSquare({double(width()), double(height())},
                                                  layout::kCornerNotch, docked());
    if (!square) return std::nullopt;
    // Window coordinates, bottom-left origin, to the widget's top-left ones.
    return QRect(int(square->minX()), int(height() - square->maxY()), int(square->width()),
                 int(square->height()));
}

void WaveformPanel::refreshCornerNotch() {
    const auto notch = notchRect();
    // The input hole lets clicks through; the bounding shape tells a reparenting window manager
    // to cut its frame too, so the click reaches the window below rather than the frame.
    WindowLevels::setInputHole(*this, notch ? QRegion(*notch) : QRegion());
    if (notch) {
        // The mask removes the notch from the window's shape itself; without a notch the whole
        // rectangle is shown again.
        setMask(QRegion(rect()).subtracted(*notch));
    } else {
        clearMask();
    }
    update();
}

void WaveformPanel::startFlash() {
    // Restarting during a running flash starts its timing again from zero.
    flashStartedNs_ = viewModel_.environment().hostClock.nowNs();
    flashTimer_->start();
    overlay_->update();
}

// The whole area is cleared to transparent first, then the rounded shape, less the notch when
// docked, is filled black at the chosen opacity. An opacity of 0.005 or less fills nothing,
// leaving the window clear behind the waveform.
void WaveformPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(rect(), Qt::transparent);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), layout::kCornerRadius, layout::kCornerRadius);
    if (const auto notch = notchRect()) {
        QPainterPath hole;
        hole.addRect(QRectF(*notch));
        shape = shape.subtracted(hole);
    }
    const double opacity = viewModel_.backgroundOpacity.get();
    if (opacity > 0.005) p.fillPath(shape, QColor::fromRgbF(0, 0, 0, float(opacity)));
}

void WaveformPanel::resizeEvent(QResizeEvent*) {
    // Overlay and view follow the panel's size, and the notch moves to the new bottom-right
    // corner.
    overlay_->setGeometry(rect());
    if (view_) view_->setGeometry(rect());
    refreshCornerNotch();
}

void WaveformPanel::closeEvent(QCloseEvent* e) {
    // Only the first close is handled, so the closed callback runs at most once; later close
    // events return at once.
    if (quitting_) return;
    quitting_ = true;
    e->accept();
    if (actions_.closed) actions_.closed();
}

QCursor WaveformPanel::makeResizeCursor(double scale) {
    // A non-finite, zero or negative scale falls back to 2.
    if (!std::isfinite(scale) || scale <= 0) scale = 2;
    // The pixmap holds kResizeCursorSize × scale device pixels, with the scale set as its pixel
    // ratio, so the cursor shows at kResizeCursorSize logical points; a pixmap that cannot be made
    // gives the arrow cursor.
    const int side = int(std::lround(layout::kResizeCursorSize * scale));
    QPixmap pixmap(side, side);
    if (pixmap.isNull()) return QCursor(Qt::ArrowCursor);
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Drawn y up like the rest of the rules, so flip.
    p.translate(0, layout::kResizeCursorSize);
    p.scale(1, -1);
    const auto& d = layout::resizeCursorDrawing();
    for (const auto& [color, width] :
         {std::pair{QColor(Qt::white), 3.0}, std::pair{QColor(Qt::black), 1.5}}) {
        // The same lines are drawn twice, 3 wide in white and then 1.5 wide in black on top,
        // giving a black cursor with a white outline.
        p.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        for (const auto& corner : d.corners) {
            QPolygonF line;
            for (const auto& point : corner) line << qt(point);
            p.drawPolyline(line);
        }
        p.drawLine(qt(d.diagonal[0]), qt(d.diagonal[1]));
    }
    p.end();
    // The hot spot's y is mirrored like the drawing: with a cursor size of 16, a hot spot at y 4
    // becomes 12.
    return QCursor(pixmap, int(d.hotSpot.x), int(layout::kResizeCursorSize - d.hotSpot.y));
}

}  // namespace brontel::windows

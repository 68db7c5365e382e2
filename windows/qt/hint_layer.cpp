/*
 * Gives ordinary Qt widgets hover hints that share the application's one hint coordinator.
 * HintLayer is a transparent child over its host that filters events of the host and of every
 * widget beneath it, including widgets added later. Enter, Leave, Hide and mouse presses on
 * widgets with a tool tip become calls on one HoverHint per widget, anchored in host coordinates.
 * The coordinator decides which hint is active; a subscription raises and repaints the layer on
 * each change, and paintEvent draws the bubble through paintHintBubble only when the active hint
 * carries this layer's identifier.
 */
#include "windows/qt/hint_layer.h"

#include <QChildEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <algorithm>

#include "windows/layout/overlay_rules.h"

namespace brontel::windows {

namespace {

// Converts the rule size to typographic points through the screen's logical resolution: a size of
// 12 at 96 dpi becomes 9 points, which Qt renders 12 pixels tall. A missing screen or a zero
// resolution falls back to 96, so the division never fails.
QFont hintFont() {
    QFont font = QGuiApplication::font();
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInch() : 96.0;
    font.setPointSizeF(layout::kHintFontSize * 72.0 / (dpi > 0 ? dpi : 96.0));
    font.setWeight(QFont::Normal);
    return font;
}

}  // namespace

// The text is measured once unwrapped to choose the bubble width, then wrapped in that width less
// 16 (8 on each side, the same inset the text is drawn with) to get the height, plus 10 for 5
// above and below. The side and frame come from the layout rules and are then pulled 2 points
// inside the container. The painter state is saved and restored so the caller's pen, brush and
// font survive.
void paintHintBubble(QPainter& p, const HintCoordinator::ActiveHint& active, QSize container) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QFont font = hintFont();
    p.setFont(font);
    const QFontMetricsF metrics(font);
    const QString text = QString::fromStdString(active.text);
    const double w = layout::hintBubbleWidth(metrics.horizontalAdvance(text));
    const QRectF textBox =
        metrics.boundingRect(QRectF(0, 0, w - 16, 1000), Qt::TextWordWrap | Qt::AlignLeft, text);
    const base::Size size{w, textBox.height() + 10};
    const auto sides = layout::hintSides(active.anchor, w, container.width());
    base::Rect frame = layout::hintBubbleFrame(active.anchor, size, sides, container.width());
    // Keep it inside the window: a short panel has little room above its controls.
    frame.origin.y =
        std::clamp(frame.origin.y, 2.0, std::max(2.0, container.height() - size.height - 2));
    // The max keeps the clamp's upper bound no lower than its lower one, as std::clamp requires: a
    // 300-wide bubble in a 200-wide window gives -102, raised to 2, so the bubble starts at the
    // left edge and overflows to the right.
    frame.origin.x =
        std::clamp(frame.origin.x, 2.0, std::max(2.0, container.width() - size.width - 2));
    const QRectF box(frame.minX(), frame.minY(), frame.width(), frame.height());
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 90));
    // A translucent black copy 2 points lower acts as the shadow beneath the bubble.
    p.drawRoundedRect(box.translated(0, 2), 7, 7);
    p.setBrush(QColor::fromRgbF(0.086f, 0.098f, 0.122f));
    p.setPen(QPen(QColor(255, 255, 255, 40), 1));
    p.drawRoundedRect(box, 7, 7);
    p.setPen(QColor::fromRgbF(0.91f, 0.92f, 0.93f));
    p.drawText(box.adjusted(8, 5, -8, -5), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignVCenter,
               text);
    p.restore();
}

// The host filter is installed before any child is watched, and existing descendants are watched
// at once; later ones arrive through ChildAdded. The subscription skips the current value, so only
// changes of the active hint raise and repaint the layer.
HintLayer::HintLayer(QWidget& host, HintCoordinator& coordinator)
    : QWidget(&host), coordinator_(coordinator), layer_(coordinator.makeIdentifier()) {
    // Without mouse transparency the layer, which covers the whole host, would take the clicks,
    // hovers and tool-tip events of every control beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(host.rect());
    host.installEventFilter(this);
    // findChildren searches recursively, so every descendant, not only direct children, gets the
    // filter.
    for (QWidget* child : host.findChildren<QWidget*>()) watch(child);
    activeSubscription_ = coordinator_.active.subscribe(
        [this](const std::optional<HintCoordinator::ActiveHint>&) {
            raise();
            update();
        },
        {.skipCurrent = true});
    raise();
    show();
}

HintLayer::~HintLayer() {
    // The subscription is cancelled first because its callback captures this and must not run
    // while the layer is being destroyed.
    activeSubscription_.cancel();
    hints_.clear();
}

void HintLayer::watch(QWidget* widget) {
    // The layer is itself a child of the host and would otherwise end up filtering its own events.
    if (widget == this) return;
    widget->installEventFilter(this);
}

// A hint is created on the first hover, with empty text because setText follows at every Enter.
// The destroyed connection is made only in the creation branch, once per widget, and erases the
// entry so hints_ keeps no key of a deleted widget; using this as context drops the connection if
// the layer goes first.
HoverHint* HintLayer::hintFor(QWidget* widget) {
    auto& hint = hints_[widget];
    if (!hint) {
        hint = std::make_unique<HoverHint>(coordinator_, layer_, std::string());
        connect(widget, &QObject::destroyed, this, [this](QObject* gone) { hints_.erase(gone); });
    }
    return hint.get();
}

// Host events only keep the layer's size and the set of watched widgets current, and close every
// hint when the host hides. Events of watched widgets drive their own hints. The filter returns
// false in all cases except a ToolTip on a widget with a tip, so every other event still reaches
// its widget.
bool HintLayer::eventFilter(QObject* watched, QEvent* event) {
    QWidget* host = parentWidget();
    if (watched == host) {
        if (event->type() == QEvent::Resize) setGeometry(host->rect());
        if (event->type() == QEvent::ChildAdded) {
            auto* child = static_cast<QChildEvent*>(event)->child();
            if (child->isWidgetType() && child != this) {
                watch(static_cast<QWidget*>(child));
                // A new direct child of the host stacks above the layer, so the layer is raised
                // again to stay on top.
                raise();
            }
        }
        if (event->type() == QEvent::Hide) {
            for (auto& [widget, hint] : hints_) hint->pointerLeft();
        }
        return false;
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    // Other QObjects are filtered too, but only widgets can carry a hint.
    if (!widget) return false;
    switch (event->type()) {
        case QEvent::ChildAdded: {
            auto* child = static_cast<QChildEvent*>(event)->child();
            // Nested children get watched as they appear, so a subtree added later is covered
            // level by level; no raise is needed because they are not siblings of the layer.
            if (child->isWidgetType()) watch(static_cast<QWidget*>(child));
            break;
        }
        case QEvent::ToolTip:
            // The bubble below stands in for Qt's tool tip.
            return !widget->toolTip().isEmpty();
        case QEvent::Enter:
            if (!widget->toolTip().isEmpty()) {
                HoverHint* hint = hintFor(widget);
                // The tip is read at every Enter, so a tool tip changed while the widget lives
                // shows its new text next time.
                hint->setText(widget->toolTip().toStdString());
                // The anchor is in host coordinates, which are also the layer's, since the layer
                // always covers host.rect().
                const QRect r(widget->mapTo(host, QPoint(0, 0)), widget->size());
                hint->pointerEntered(base::Rect{{double(r.x()), double(r.y())},
                                                {double(r.width()), double(r.height())}});
            }
            break;
        case QEvent::Leave:
        case QEvent::Hide:
            // find rather than hintFor, so a Leave or Hide on a widget that never had a hint
            // creates none.
            if (auto it = hints_.find(widget); it != hints_.end()) it->second->pointerLeft();
            break;
        case QEvent::MouseButtonPress:
            if (auto it = hints_.find(widget); it != hints_.end()) it->second->clicked();
            break;
        default:
            break;
    }
    return false;
}

void HintLayer::paintEvent(QPaintEvent*) {
    // Every layer on the coordinator repaints on each change, but only the one whose identifier
    // matches the active hint draws it.
    const auto& active = coordinator_.active.get();
    if (!active || active->layer != layer_) return;
    QPainter p(this);
    paintHintBubble(p, *active, size());
}

}  // namespace brontel::windows

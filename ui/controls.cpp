/*
 * Paints the settings panel's custom widgets with QPainter and keeps their hover, selection and
 * highlight flags, repainting only when a flag changes. BrandSlider leaves all value arithmetic to
 * the brand_slider functions. Drags, arrow keys and assistive actions go through edit(), which
 * stores the value and emits valueEdited. setValue alone stores and repaints without emitting. A
 * process-wide accessibility factory, installed once, gives each BrandSlider a Slider interface
 * with its label, its percent text and increase and decrease actions.
 */
#include "ui/controls.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

namespace brontel::ui {

// Rounds to the nearest whole pixel and never goes below 1: 11.5 gives 12, and 0.2 gives 1.
QFont pixelFont(double pixels, bool bold) {
    QFont f;
    f.setPixelSize(std::max(1, int(pixels + 0.5)));
    f.setBold(bold);
    return f;
}

// ---- BrandSlider ----

BrandSlider::BrandSlider(const QString& label, SliderScale scale, QWidget* parent)
    : QWidget(parent), label_(label), scale_(scale), value_(scale.range.lower) {
    // Each slider constructor calls this, but the static flag inside means the factory is
    // registered only once.
    installControlAccessibility();
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(label);
    setMinimumHeight(20);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// An equal value returns before repainting or sending an accessibility event. The value is stored
// as given, neither snapped nor clamped, and valueEdited is not emitted.
void BrandSlider::setValue(double v) {
    if (v == value_) return;
    value_ = v;
    update();
    QAccessibleValueChangeEvent ev(this, accessibilityValue());
    QAccessible::updateAccessibility(&ev);
}

QString BrandSlider::accessibilityValue() const {
    return QString::fromStdString(sliderAccessibilityValue(value_, scale_));
}

void BrandSlider::accessibilityIncrement() {
    edit(sliderAccessibilityIncrement(value_, scale_));
}

void BrandSlider::accessibilityDecrement() {
    edit(sliderAccessibilityDecrement(value_, scale_));
}

// The value is stored before the signal, so handlers reading value() already see the edit.
void BrandSlider::edit(double v) {
    setValue(v);
    emit valueEdited(v);
}

// The whole widget width serves as the track width, with the default thumb diameter.
void BrandSlider::dragTo(double x) {
    edit(sliderValueAt(x, width(), scale_));
}

// A press jumps straight to the pointer; buttons other than the left one do nothing.
void BrandSlider::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    dragTo(e->position().x());
}

// buttons() reports the buttons held during the move. button() would report only the one that
// caused the event.
void BrandSlider::mouseMoveEvent(QMouseEvent* e) {
    if (e->buttons() & Qt::LeftButton) dragTo(e->position().x());
}

// Right and Up step up, Left and Down step down, and every other key goes to QWidget.
void BrandSlider::keyPressEvent(QKeyEvent* e) {
    switch (e->key()) {
        case Qt::Key_Right:
        case Qt::Key_Up:
            accessibilityIncrement();
            return;
        case Qt::Key_Left:
        case Qt::Key_Down:
            accessibilityDecrement();
            return;
        default:
            QWidget::keyPressEvent(e);
    }
}

void BrandSlider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double thumb = kSliderThumbDiameter;
    const double cy = height() / 2.0;
    // The track is inset by half a thumb at each end, so the thumb's centre moves along it. At
    // width 174, the track spans x 7 to 167.
    const QRectF track(thumb / 2, cy - kSliderTrackHeight / 2, std::max(0.0, width() - thumb),
                       kSliderTrackHeight);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 46));
    p.drawRoundedRect(track, 2, 2);
    const double x = sliderThumbOffset(value_, width(), scale_);
    p.setBrush(isEnabled() ? kBrandTint : QColor(110, 110, 110));
    // The fill starts at the track's left edge and is as wide as the thumb offset, so it ends
    // under the thumb's centre. For a mid value at width 174, the offset is 80 and the fill ends
    // at 87.
    p.drawRoundedRect(QRectF(track.left(), track.top(), x, track.height()), 2, 2);
    p.setBrush(QColor(245, 245, 247));
    p.setPen(QPen(QColor(0, 0, 0, 70), 0.5));
    p.drawEllipse(QRectF(x, cy - thumb / 2, thumb, thumb));
    if (hasFocus()) {
        p.setPen(QPen(kBrandTint.lighter(130), 1.5));
        p.setBrush(Qt::NoBrush);
        // The focus ring lies 1.5 px outside the thumb all round.
        p.drawEllipse(QRectF(x - 1.5, cy - thumb / 2 - 1.5, thumb + 3, thumb + 3));
    }
}

namespace {

// Gives BrandSlider the Slider role. Name comes from the label, and Value from the same percent
// text that setValue announces.
class BrandSliderAccessible final : public QAccessibleWidget {
  public:
    explicit BrandSliderAccessible(BrandSlider* s) : QAccessibleWidget(s, QAccessible::Slider) {}
    BrandSlider* slider() const { return static_cast<BrandSlider*>(widget()); }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return slider()->label();
        if (t == QAccessible::Value) return slider()->accessibilityValue();
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override {
        return {QAccessibleActionInterface::increaseAction(),
                QAccessibleActionInterface::decreaseAction()};
    }
    // Names other than increase and decrease are ignored.
    void doAction(const QString& name) override {
        if (name == QAccessibleActionInterface::increaseAction())
            slider()->accessibilityIncrement();
        if (name == QAccessibleActionInterface::decreaseAction())
            slider()->accessibilityDecrement();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

// The class name must match with its namespace. Any other object gets nullptr, so Qt falls back to
// its other factories.
QAccessibleInterface* controlAccessibilityFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("brontel::ui::BrandSlider") && object &&
        object->isWidgetType()) {
        return new BrandSliderAccessible(static_cast<BrandSlider*>(object));
    }
    return nullptr;
}

}  // namespace

void installControlAccessibility() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    QAccessible::installFactory(controlAccessibilityFactory);
}

// ---- BrandToggle ----

BrandToggle::BrandToggle(const QString& label, QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(38, 22);
}

void BrandToggle::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // For the fixed 38×22 size, the pill is 36×20 with fully round ends. The knob is 15 px across,
    // at x 3.5 when off and 19.5 when on.
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? kBrandTint : QColor(255, 255, 255, 50));
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    const double inset = 2.5;
    const double d = r.height() - 2 * inset;
    const double x = isChecked() ? r.right() - inset - d : r.left() + inset;
    p.setBrush(QColor(250, 250, 250));
    p.drawEllipse(QRectF(x, r.top() + inset, d, d));
    if (hasFocus()) {
        p.setPen(QPen(kBrandTint.lighter(140), 1.2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), height() / 2.0,
                          height() / 2.0);
    }
}

// ---- SwatchButton ----

SwatchButton::SwatchButton(const QString& name, QColor color, QWidget* parent)
    : QAbstractButton(parent), color_(color) {
    setAccessibleName(name);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(24, 24);
}

void SwatchButton::setSelected(bool on) {
    if (selected_ == on) return;
    selected_ = on;
    update();
}

void SwatchButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The 24 px button paints a 16 px colour disc. The selection ring is 22 px, so it sits outside
    // the disc.
    const QRectF r = QRectF(rect()).adjusted(4, 4, -4, -4);
    p.setPen(QPen(QColor(0, 0, 0, 90), 0.8));
    p.setBrush(color_);
    p.drawEllipse(r);
    if (selected_) {
        p.setPen(QPen(QColor(240, 240, 240), 1.6));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
}

// ---- SymbolButton ----

SymbolButton::SymbolButton(Symbol symbol, int size, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol), size_(size) {
    setCursor(Qt::PointingHandCursor);
    // The 4 px margin on each side matches the rectangle at (4, 4) that paintEvent gives
    // drawSymbol.
    setFixedSize(size + 8, size + 8);
}

void SymbolButton::setSymbol(Symbol symbol) {
    if (symbol_ == symbol) return;
    symbol_ = symbol;
    update();
}

void SymbolButton::setHighlighted(bool on) {
    if (highlighted_ == on) return;
    highlighted_ = on;
    update();
}

void SymbolButton::enterEvent(QEnterEvent* e) {
    hover_ = true;
    update();
    QAbstractButton::enterEvent(e);
}

void SymbolButton::leaveEvent(QEvent* e) {
    hover_ = false;
    update();
    QAbstractButton::leaveEvent(e);
}

void SymbolButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Highlighted buttons get a translucent blue plate. Hovered or pressed buttons get a faint
    // white one.
    if (highlighted_ || hover_ || isDown()) {
        p.setPen(Qt::NoPen);
        p.setBrush(highlighted_ ? QColor(65, 105, 225, 90) : QColor(255, 255, 255, 28));
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    }
    const QColor c = isEnabled() ? kPrimaryText : QColor(120, 120, 120);
    drawSymbol(p, symbol_, QRectF(4, 4, size_, size_), c);
}

// ---- StatusDot ----

StatusDot::StatusDot(QWidget* parent) : QWidget(parent) {
    // The dot is 8 px across inside a 10 px widget.
    setFixedSize(10, 10);
}

void StatusDot::setColor(QColor c) {
    if (color_ == c) return;
    color_ = c;
    update();
}

void StatusDot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color_);
    p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
}

}  // namespace brontel::ui

#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QString>
#include <QWidget>
#include <functional>

#include "ui/core/brand_slider.h"
#include "ui/symbols.h"

// The hand-drawn controls of the settings panel.
namespace brontel::ui {

inline const QColor kBrandTint = QColor::fromRgbF(0.255f, 0.412f, 0.882f);
inline const QColor kPrimaryText = QColor::fromRgbF(0.91f, 0.92f, 0.93f);
inline const QColor kSecondaryText = QColor::fromRgbF(0.6f, 0.63f, 0.67f);
inline const QColor kPanelGrey(30, 30, 30);
inline const QColor kStatusGreen = QColor::fromRgbF(0.196f, 0.843f, 0.294f);
inline const QColor kStatusOrange = QColor::fromRgbF(1.0f, 0.584f, 0.0f);

QFont pixelFont(double pixels, bool bold = false);

// A slider on a 4-point track with a 14-point thumb. A drag anywhere sets the value (stepped and
// limited to the range) and reports it at once; the value shown always comes from setValue.
class BrandSlider final : public QWidget {
    Q_OBJECT
  public:
    BrandSlider(const QString& label, SliderScale scale, QWidget* parent = nullptr);

    double value() const { return value_; }
    void setValue(double v);
    const SliderScale& scale() const { return scale_; }
    const QString& label() const { return label_; }

    // What assistive technologies read and do.
    QString accessibilityValue() const;
    void accessibilityIncrement();
    void accessibilityDecrement();

    QSize sizeHint() const override { return {160, 22}; }

  signals:
    // From the user only: drags, keys and assistive actions.
    void valueEdited(double value);

  protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

  private:
    void dragTo(double x);
    void edit(double v);

    QString label_;
    SliderScale scale_;
    double value_ = 0;
};

// An on/off switch drawn by the program.
class BrandToggle final : public QAbstractButton {
    Q_OBJECT
  public:
    explicit BrandToggle(const QString& label, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {38, 22}; }

  protected:
    void paintEvent(QPaintEvent*) override;
};

// A round colour button; a ring marks the selected one.
class SwatchButton final : public QAbstractButton {
    Q_OBJECT
  public:
    SwatchButton(const QString& name, QColor color, QWidget* parent = nullptr);
    void setSelected(bool on);
    bool selected() const { return selected_; }
    QSize sizeHint() const override { return {24, 24}; }

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    QColor color_;
    bool selected_ = false;
};

// A flat button showing one symbol.
class SymbolButton final : public QAbstractButton {
    Q_OBJECT
  public:
    SymbolButton(Symbol symbol, int size, QWidget* parent = nullptr);
    void setSymbol(Symbol symbol);
    void setHighlighted(bool on);
    Symbol symbol() const { return symbol_; }
    QSize sizeHint() const override { return {size_ + 8, size_ + 8}; }

  protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

  private:
    Symbol symbol_;
    int size_;
    bool highlighted_ = false;
    bool hover_ = false;
};

// A filled circle.
class StatusDot final : public QWidget {
    Q_OBJECT
  public:
    explicit StatusDot(QWidget* parent = nullptr);
    void setColor(QColor c);
    QColor color() const { return color_; }

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    QColor color_;
};

// Registers the sliders' accessibility (value text and increment/decrement). Idempotent.
void installControlAccessibility();

}  // namespace brontel::ui

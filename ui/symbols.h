#pragma once

#include <QColor>
#include <QPixmap>
#include <QRectF>
#include <string_view>

class QPainter;

// The small line symbols of the settings, help and overlay windows, drawn by the program so they
// look the same on every desktop.
namespace brontel::ui {

enum class Symbol {
    gear,                 // gearshape.fill
    eyedropper,           // eyedropper / eyedropper.halffull
    questionCircle,       // questionmark.circle
    questionCircleFill,   // questionmark.circle.fill
    chevronDown,          // chevron.compact.down
    waveform,             // waveform
    checkmarkCircle,      // checkmark.circle
    exclamationTriangle,  // exclamationmark.triangle
};

// By the names the help texts use; gear for an unknown name.
Symbol symbolNamed(std::string_view name);

void drawSymbol(QPainter& p, Symbol symbol, const QRectF& box, const QColor& color);
QPixmap symbolPixmap(Symbol symbol, int size, const QColor& color, qreal devicePixelRatio = 1);

// The program's word-mark: the icon's bars and playhead, then the name.
void drawWordMark(QPainter& p, const QRectF& box);

}  // namespace brontel::ui

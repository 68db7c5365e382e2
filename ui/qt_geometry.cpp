/*
 * Converts rectangles between Qt's top-left desktop space and the program's bottom-left space by
 * flipping against the primary screen's height; toQt rounds each field to the nearest integer.
 */
#include "ui/qt_geometry.h"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>

namespace brontel::ui {

double mainScreenHeight() {
    const QScreen* s = QGuiApplication::primaryScreen();
    // bottom() is the last row, so a 1080-row screen at y 0 gives 1079 + 1 = 1080; no screen gives
    // 0.
    return s ? s->geometry().bottom() + 1 : 0;
}

base::Rect toBase(const QRect& r) {
    return base::flipVertically(
        base::Rect{{double(r.x()), double(r.y())}, {double(r.width()), double(r.height())}},
        mainScreenHeight());
}

QRect toQt(const base::Rect& r) {
    const base::Rect f = base::flipVertically(r, mainScreenHeight());
    return QRect(int(std::lround(f.origin.x)), int(std::lround(f.origin.y)),
                 int(std::lround(f.size.width)), int(std::lround(f.size.height)));
}

}  // namespace brontel::ui

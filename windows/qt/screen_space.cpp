/*
 * Converts between Qt's top-left global coordinates and the window rules' bottom-left ones by
 * flipping about the primary screen's bottom edge. current() takes that edge and every screen's
 * available geometry once, so a ScreenSpace describes the desktop as it was when it was made.
 */
#include "windows/qt/screen_space.h"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>

namespace brontel::windows {

ScreenSpace ScreenSpace::current() {
    const QScreen* primary = QGuiApplication::primaryScreen();
    // Without a primary screen the flip axis is 0 and main stays 0.
    const double bottom = primary ? primary->geometry().y() + primary->geometry().height() : 0;
    std::vector<base::Rect> frames;
    size_t main = 0;
    const auto screens = QGuiApplication::screens();
    for (int i = 0; i < screens.size(); ++i) {
        // The main index is the primary screen's position in Qt's list, so mainVisible() returns
        // that screen's available area.
        if (screens[i] == primary) main = static_cast<size_t>(i);
        const QRect v = screens[i]->availableGeometry();
        frames.push_back(base::flipVertically(
            base::Rect{{double(v.x()), double(v.y())}, {double(v.width()), double(v.height())}},
            bottom));
    }
    return ScreenSpace(bottom, std::move(frames), main);
}

base::Rect ScreenSpace::fromQt(const QRect& r) const {
    return base::flipVertically(
        base::Rect{{double(r.x()), double(r.y())}, {double(r.width()), double(r.height())}},
        mainBottom_);
}

QRect ScreenSpace::toQt(const base::Rect& r) const {
    const base::Rect t = base::flipVertically(r, mainBottom_);
    // Each value is rounded to the nearest integer, halves away from zero: an origin x of 10.5
    // becomes 11.
    return QRect(int(std::lround(t.minX())), int(std::lround(t.minY())),
                 int(std::lround(t.width())), int(std::lround(t.height())));
}

base::Point ScreenSpace::fromQt(const QPoint& p) const {
    // A point has no height, so only y is mirrored: with the main bottom at 1080, a Qt y of 80
    // becomes 1000.
    return base::Point{double(p.x()), mainBottom_ - double(p.y())};
}

}  // namespace brontel::windows

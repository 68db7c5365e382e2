#pragma once

#include <QPoint>
#include <QRect>
#include <vector>

#include "base/geometry.h"

class QScreen;

namespace brontel::windows {

// The one place where the window rules' bottom-left rectangles meet the window system's top-left
// ones. The main screen is Qt's primary screen.
class ScreenSpace {
  public:
    // The desktop as it is now.
    static ScreenSpace current();
    // For tests: the main screen's bottom edge in top-left coordinates, and the visible frames.
    ScreenSpace(double mainBottom, std::vector<base::Rect> visibleFrames, size_t mainIndex)
        : mainBottom_(mainBottom), visible_(std::move(visibleFrames)), main_(mainIndex) {}

    base::Rect fromQt(const QRect& topLeft) const;
    QRect toQt(const base::Rect& bottomLeft) const;
    // A global mouse position in points, y upwards.
    base::Point fromQt(const QPoint& topLeft) const;

    const std::vector<base::Rect>& visibleFrames() const { return visible_; }
    size_t mainIndex() const { return main_; }
    base::Rect mainVisible() const { return visible_.empty() ? base::Rect{} : visible_[main_]; }

  private:
    double mainBottom_ = 0;
    std::vector<base::Rect> visible_;
    size_t main_ = 0;
};

}  // namespace brontel::windows

#pragma once

#include <algorithm>

namespace brontel::base {

// Rectangles in the system's own convention: origin at the bottom-left of the main screen, y
// grows upwards, units are points (device-independent). Window rules are pure functions over
// these; the shell converts to and from X11's top-left coordinates at one place only.
struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    double width = 0;
    double height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
    Point origin;
    Size size;

    constexpr double minX() const { return origin.x; }
    constexpr double minY() const { return origin.y; }
    constexpr double maxX() const { return origin.x + size.width; }
    constexpr double maxY() const { return origin.y + size.height; }
    constexpr double midX() const { return origin.x + size.width / 2; }
    constexpr double midY() const { return origin.y + size.height / 2; }
    constexpr double width() const { return size.width; }
    constexpr double height() const { return size.height; }
    constexpr bool isEmpty() const { return size.width <= 0 || size.height <= 0; }

    constexpr bool contains(Point p) const {
        return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
    }
    constexpr bool intersects(const Rect& o) const {
        return minX() < o.maxX() && o.minX() < maxX() && minY() < o.maxY() && o.minY() < maxY();
    }
    // Empty rectangle (zero size at the origin) when they do not meet.
    constexpr Rect intersection(const Rect& o) const {
        const double x0 = std::max(minX(), o.minX());
        const double y0 = std::max(minY(), o.minY());
        const double x1 = std::min(maxX(), o.maxX());
        const double y1 = std::min(maxY(), o.maxY());
        if (x1 <= x0 || y1 <= y0) return Rect{};
        return Rect{{x0, y0}, {x1 - x0, y1 - y0}};
    }
    constexpr double area() const { return isEmpty() ? 0 : size.width * size.height; }

    friend bool operator==(const Rect&, const Rect&) = default;
};

// Converts between the bottom-left convention and a top-left one (X11) for a desktop whose
// main screen is `mainScreenHeight` tall: the one place the two conventions meet.
constexpr Rect flipVertically(const Rect& r, double mainScreenHeight) {
    return Rect{{r.origin.x, mainScreenHeight - r.origin.y - r.size.height}, r.size};
}

}  // namespace brontel::base

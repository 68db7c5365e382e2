#pragma once

#include <QRegion>
#include <cstdint>

class QWidget;

namespace brontel::windows {

// Window levels as the program knows them (the window server's integers).
namespace level {
inline constexpr int64_t normal = 0;
inline constexpr int64_t status = 25;
inline constexpr int64_t raisedWaveform = 2147483635;
inline constexpr int64_t raisedPanels = 2147483639;
}  // namespace level

// Maps the levels onto what an X11 window manager offers: "status" and the raised levels become
// the above state (_NET_WM_STATE_ABOVE), "normal" drops it. A video window's level becomes
// "normal, restacked directly above that window" through restackAbove.
class WindowLevels {
  public:
    // False when the window is not on an X11 display (nothing was asked).
    static bool apply(QWidget& window, int64_t level);
    static bool restackAbove(QWidget& window, uint32_t sibling);
    // What the window manager has recorded for the window.
    static bool isAbove(QWidget& window);
    // The stacking order of the managed windows, bottom to top (for tests and diagnostics).
    static std::vector<uint32_t> stacking();
    // Clicks inside `hole` (window coordinates, top-left) pass through to the window below; an
    // empty region restores the whole window. An X Shape input region.
    static bool setInputHole(QWidget& window, const QRegion& hole);
};

}  // namespace brontel::windows

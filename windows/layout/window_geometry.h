#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/geometry.h"

// Every rule of placement and sizing of the application's windows, as pure functions over
// rectangles in the bottom-left convention (origin at the main screen's bottom-left, y upwards).
// The shell converts to the window system's coordinates in one place only.
namespace brontel::windows::layout {

using base::Point;
using base::Rect;
using base::Size;

// ---- Waveform panel ----

inline constexpr Size kWaveformDefaultSize{820, 130};
inline constexpr Size kWaveformMinimumSize{200, 60};
inline constexpr double kReachablePoints = 44;
inline constexpr double kResizeCornerSize = 24;
inline constexpr Size kTopResizeBarSize{36, 14};
inline constexpr double kCornerNotch = 30;
inline constexpr double kCornerRadius = 12;

// The screen (by index into `visibleFrames`) whose visible frame meets `frame` the most; an
// earlier screen wins a tie; `mainScreen` when none meets it. Nothing without screens.
std::optional<size_t> screenForFrame(const Rect& frame, std::span<const Rect> visibleFrames,
                                     size_t mainScreen = 0);

// Keeps 44 points of the window reachable on `visible`: horizontally 44 points stay on screen,
// the bottom edge never goes below the visible area nor above 44 points under its top. The
// size is kept.
Rect constrainFrameRect(const Rect& frame, const Rect& visible);
// The same, on the screen chosen by screenForFrame; unchanged without screens.
Rect constrainFrameRect(const Rect& frame, std::span<const Rect> visibleFrames,
                        size_t mainScreen = 0);

enum class ResizeHit { none, corner, topBar };
// A left mouse-down at `p` (window coordinates, origin bottom-left) in a window of `size`: the
// bottom-right 24 × 24 corner resizes while not docked, the top-right 36 × 14 bar while docked.
ResizeHit resizeHitAt(Point p, Size size, bool docked);

// A corner drag by (dx, dy) screen points from `start`: the top edge stays put, dragging down
// grows the window downwards; at least 200 × 60.
Rect cornerResize(const Rect& start, double dx, double dy);
// A top-bar drag: the bottom edge stays put, the top follows the mouse; at least 60 high.
Rect topBarResize(const Rect& start, double dy);
// After a docked band resize: the band's share of the video height, clamped to 0.02...1.
std::optional<double> pinHeightRatioAfterResize(double bandHeight, double videoHeight);

// Centred horizontally on `mainVisible`, halfway between the top of the settings panel and
// 20 points under the top of the screen.
Point defaultWaveformOrigin(Size size, const Rect& mainVisible, double settingsPanelTop);

// A stored frame is used only when it is not the zero rectangle and lies wholly inside the
// visible frame of some screen.
bool restoredFrameUsable(const Rect& frame, std::span<const Rect> visibleFrames);
// The centre of `visible` for a window of `size`.
Point centredOrigin(Size size, const Rect& visible);

// "{{x, y}, {w, h}}", numbers in their shortest form ("{{10, 20.5}, {820, 130}}").
std::string frameText(const Rect& frame);
// The reverse; tolerant of blanks, nothing for anything else (or a non-finite number).
std::optional<Rect> parseFrameText(std::string_view text);

// While docked: the bottom-right square that lets clicks through to the window below, in window
// coordinates (origin bottom-left); nothing when it would be under 8 points.
std::optional<Rect> cornerNotchSquare(Size windowSize, double notch, bool docked);

// ---- Settings and help panels ----

inline constexpr Size kAuxPanelSize{355, 945};
inline constexpr double kPanelGap = 8;

// The panel's origin moved so that the panel (of `size`) lies inside `visible` where it can.
Point clampPanelOrigin(Point origin, Size size, const Rect& visible);
// A candidate that meets the waveform goes just below it, else just above, when `visible`
// holds it there; else it stays.
Rect avoidWaveform(const Rect& candidate, const std::optional<Rect>& waveform, const Rect& visible);

struct AuxPanelRequest {
    Rect mainVisible;
    bool settings = false;
    bool help = false;
    Size settingsSize = kAuxPanelSize;
    Size helpSize = kAuxPanelSize;
    std::optional<Point> settingsUserOrigin;
    std::optional<Point> helpUserOrigin;
    // The waveform panel's frame while it is visible.
    std::optional<Rect> waveform;
};
struct AuxPanelPlacement {
    std::optional<Rect> settings;
    std::optional<Rect> help;
};
// One panel alone is centred 55 points under the middle; both sit side by side, help to the left
// of the settings with an 8-point gap and tops aligned. User origins win, clamped.
AuxPanelPlacement placeAuxPanels(const AuxPanelRequest& request);

// The colour picker beside the settings panel: to its right, top aligned with the settings
// panel's bottom where it fits. A height of 50 or less counts as unknown (395).
Point positionColorPanel(const Rect& settingsFrame, double colorPanelHeight,
                         const Rect& mainVisible);

}  // namespace brontel::windows::layout

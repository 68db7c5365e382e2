#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "base/geometry.h"

// What the waveform panel's overlay shows, as pure rules: which banner, the connection flash over
// time, the drawn shapes (gear, triangle, tray icon, resize cursor) and the context menu.
namespace brontel::windows::layout {

struct BannerInputs {
    bool pluginPositionStalled = false;
    // The transport clock can still extrapolate where playback is.
    bool positionReconstructible = false;
    bool scanning = false;
    bool pluginLostBannerVisible = false;
    bool dataSourceIsPlugin = false;
    bool pluginConnected = false;
};

enum class BannerColor { orange, red };
struct Banner {
    std::string_view text;
    double pointSize;
    BannerColor color;
    friend bool operator==(const Banner&, const Banner&) = default;
};
// The first that applies: stalled feed, learning, plug-in lost, learn needed, plug-in missing.
std::optional<Banner> statusBanner(const BannerInputs& in);
inline constexpr double kBannerShadowOffset = 1.5;
inline constexpr double kBannerHorizontalMargin = 18;
inline constexpr double kBannerVerticalMargin = 8;

// The "Plug-in connected" flash, `seconds` after it began: opacity and glow radius.
struct FlashLook {
    double opacity = 0;
    double glowRadius = 0;
};
FlashLook connectionFlashAt(double seconds);
// After this the flash has faded out completely.
inline constexpr double kConnectionFlashSeconds = 2.0;

// The gear's outline in a `width` × `height` rectangle (top-left origin), closed; its centre hole
// has radius holeRadius(width, height) (even-odd filling).
std::vector<base::Point> gearOutline(double width, double height, int teeth = 8);
double gearHoleRadius(double width, double height);

// The resize triangle in a rectangle (y downwards): top-right, bottom-right, bottom-left.
std::array<base::Point, 3> resizeTriangle(double width, double height);

// The tray icon, in units of image width / 128 from the top-left corner.
struct IconShape {
    base::Rect rect;  // y downwards
    double cornerRadius;
    std::array<double, 4> rgba;
};
const std::array<IconShape, 8>& menuBarIconShapes();
// The playhead's head: a triangle in the same units, in the playhead's colour.
std::array<base::Point, 3> menuBarIconPlayheadHead();

// The diagonal resize cursor: 22 × 22 points (y upwards), three polylines stroked white 3 wide,
// then black 1.5 wide, hot spot (17, 5).
struct CursorDrawing {
    std::array<std::array<base::Point, 3>, 2> corners;
    std::array<base::Point, 2> diagonal;
    base::Point hotSpot;
};
const CursorDrawing& resizeCursorDrawing();
inline constexpr double kResizeCursorSize = 22;

enum class ContextAction { snapToVideo, resetWaveform, unpin };
struct ContextItem {
    std::string_view title;
    ContextAction action;
};
std::vector<ContextItem> waveformContextMenu(bool docked);

// Hover hint bubbles (layer coordinates, y downwards).
inline constexpr double kHintMaxWidth = 260;
inline constexpr double kHintFontSize = 11.5;
// The bubble's width for a text `textWidth` wide on one line.
double hintBubbleWidth(double textWidth);
enum class HintVertical { above, below };
enum class HintHorizontal { leading, centred, trailing };
struct HintSides {
    HintVertical vertical;
    HintHorizontal horizontal;
};
HintSides hintSides(const base::Rect& anchorTopDown, double bubbleWidth, double containerWidth);
// Where the bubble of `bubble` size goes, given the sides, inside a layer `layerWidth` wide.
base::Rect hintBubbleFrame(const base::Rect& anchorTopDown, base::Size bubble, HintSides sides,
                           double containerWidth);

}  // namespace brontel::windows::layout

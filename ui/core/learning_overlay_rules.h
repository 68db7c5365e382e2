#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "base/geometry.h"

// The learning overlay's rules over plain values: when it shows, how big, where, and what Esc does.
namespace brontel::ui {

inline constexpr base::Size kLearningPanelSize{780, 420};
inline constexpr base::Size kSummaryCardSize{400, 214};
inline constexpr double kLearningProgressWidth = 620;

inline constexpr std::string_view kLearningTitle = "Learning waveform";
inline constexpr std::string_view kLearningStopHint =
    "To stop the current bounce, press Esc, then click Cancel in the Pro Tools window underneath.";
inline constexpr std::string_view kDidYouKnow = "Did you know?";
inline constexpr std::string_view kSummarySuccess = "Waveform learned";
inline constexpr std::string_view kSummaryFailure = "Learn stopped";
inline constexpr std::string_view kSummaryOk = "OK";

// Visible while the plug-in is scanning, the bounce watch is armed, or a summary is present.
bool learningOverlayVisible(std::string_view pluginState, bool bounceWatchArmed,
                            bool summaryPresent);

struct ScreenInfo {
    base::Rect frame;
    base::Rect visibleFrame;
};

// The screen whose frame holds the pointer, else the main one, else the first; none without
// screens.
std::optional<size_t> activeScreen(std::span<const ScreenInfo> screens,
                                   std::optional<base::Point> pointer,
                                   std::optional<size_t> mainScreen);

// Centred horizontally on the visible frame, raised by 8 % of its height.
base::Point overlayOrigin(const base::Rect& visibleFrame, base::Size panel);

// The panel's frame on the active screen; none (stay put) without a screen.
std::optional<base::Rect> placeOverlay(std::span<const ScreenInfo> screens,
                                       std::optional<base::Point> pointer,
                                       std::optional<size_t> mainScreen, base::Size panel);

// The learning panel floats above other windows only while the frontmost application is Pro Tools
// (its process "ProTools") or this one. Unknown (no window manager telling): it floats, so that a
// user waiting for a learn keeps seeing it.
bool overlayFloats(std::optional<int> frontmostPid, std::string_view frontmostProcessName,
                   int ownPid);

enum class OverlayMode { hidden, learning, summary };

// What Esc does in each mode. The key itself is never taken from the focused application:
// during learning Pro Tools gets the same Esc and opens its cancel dialog.
struct EscapeOutcome {
    bool hide = false;
    bool clearSummary = false;
    bool markDismissed = false;
};
EscapeOutcome escapeOutcome(OverlayMode mode);

// Width of the determinate progress fill; none while the percentage is unknown.
std::optional<double> progressFillWidth(std::optional<int> percent);

// The indeterminate bar: a capsule of 32 % of the width sliding back and forth every 1.25 s.
// Returns its left edge for `seconds` since the bar appeared.
double indeterminateCapsuleX(double seconds, double trackWidth);

}  // namespace brontel::ui

/*
 * Pure decision functions behind the learning overlay: when it is visible, which screen and origin
 * it gets, whether it floats, what Esc does in each mode, and the geometry of both progress bar
 * styles. placeOverlay chains activeScreen and overlayOrigin; the other functions stand alone and
 * hold no state.
 */
#include "ui/core/learning_overlay_rules.h"

#include <algorithm>
#include <cmath>

namespace brontel::ui {

bool learningOverlayVisible(std::string_view pluginState, bool bounceWatchArmed,
                            bool summaryPresent) {
    return pluginState == "scanning" || bounceWatchArmed || summaryPresent;
}

std::optional<size_t> activeScreen(std::span<const ScreenInfo> screens,
                                   std::optional<base::Point> pointer,
                                   std::optional<size_t> mainScreen) {
    if (screens.empty()) return std::nullopt;
    if (pointer) {
        for (size_t i = 0; i < screens.size(); ++i)
            if (screens[i].frame.contains(*pointer)) return i;
    }
    // A main index past the end is ignored, so with the pointer on no screen and no usable main
    // one the first screen is chosen.
    if (mainScreen && *mainScreen < screens.size()) return mainScreen;
    return 0;
}

base::Point overlayOrigin(const base::Rect& v, base::Size panel) {
    // Example: a 1920 by 1080 visible frame at the origin and the 780 by 420 panel give x = 960 −
    // 390 = 570 and y = 540 − 210 + 86.4 = 416.4.
    return {v.midX() - panel.width / 2, v.midY() - panel.height / 2 + 0.08 * v.height()};
}

std::optional<base::Rect> placeOverlay(std::span<const ScreenInfo> screens,
                                       std::optional<base::Point> pointer,
                                       std::optional<size_t> mainScreen, base::Size panel) {
    const auto index = activeScreen(screens, pointer, mainScreen);
    if (!index) return std::nullopt;
    return base::Rect{overlayOrigin(screens[*index].visibleFrame, panel), panel};
}

bool overlayFloats(std::optional<int> frontmostPid, std::string_view frontmostProcessName,
                   int ownPid) {
    if (!frontmostPid) return true;
    return *frontmostPid == ownPid || frontmostProcessName == "ProTools";
}

EscapeOutcome escapeOutcome(OverlayMode mode) {
    switch (mode) {
        case OverlayMode::summary:
            return {.hide = true, .clearSummary = true};
        case OverlayMode::learning:
            return {.hide = true, .markDismissed = true};
        case OverlayMode::hidden:
            break;
    }
    return {};
}

std::optional<double> progressFillWidth(std::optional<int> percent) {
    if (!percent) return std::nullopt;
    // Out-of-range percentages are clamped first: 45 gives 279, 150 gives the full 620, and −5
    // gives 0.
    return kLearningProgressWidth * std::clamp(*percent, 0, 100) / 100.0;
}

double indeterminateCapsuleX(double seconds, double trackWidth) {
    // The capsule covers 32 % of the track, so its left edge travels over the other 68 %: 421.6 on
    // a 620 track.
    const double travel = trackWidth * (1 - 0.32);
    // One way in 1.25 s, then back.
    const double phase = std::fmod(std::max(0.0, seconds), 2.5) / 1.25;
    // A triangle wave over the 2.5 s period, then a cosine easing at both ends. At 0.625 s, and
    // again at 1.875 s on the way back, t is 0.5 and the edge sits at mid travel, 210.8 on a 620
    // track.
    const double t = phase <= 1 ? phase : 2 - phase;
    const double eased = 0.5 - 0.5 * std::cos(t * M_PI);
    return travel * eased;
}

}  // namespace brontel::ui

/*
 * Pure functions that turn state and sizes into what the waveform overlay draws: a banner chosen
 * by priority, the connection flash's opacity and glow as functions of elapsed time, point lists
 * for the gear, resize triangle, tray icon and cursor, the context menu's items, and where a hover
 * bubble goes. Nothing here keeps state. The function-local tables are built once and returned by
 * reference.
 */
#include "windows/layout/overlay_rules.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>

namespace brontel::windows::layout {

using base::Point;
using base::Rect;

// The checks run in priority order. A stalled feed counts only when the transport clock cannot
// extrapolate the position, and a lost plug-in counts only while the plug-in is the data source.
std::optional<Banner> statusBanner(const BannerInputs& in) {
    if (in.pluginPositionStalled && !in.positionReconstructible) {
        return Banner{
            "Pro Tools has stopped feeding this track.\nCheck it isn't inactive, muted or "
            "bypassed.",
            20, BannerColor::orange};
    }
    if (in.scanning) return Banner{"Learning the waveform, please wait", 22, BannerColor::orange};
    if (in.pluginLostBannerVisible && in.dataSourceIsPlugin) {
        return Banner{"Lost the Brontel plug-in.\nThe waveform below is the last one received.", 20,
                      BannerColor::orange};
    }
    // When the plug-in is not the data source, a connected plug-in means a learn is needed;
    // without a connection the user is told to insert it. Both banners are red.
    if (!in.dataSourceIsPlugin) {
        if (in.pluginConnected) {
            return Banner{"Waveform learn needed. Click the gear icon, then Learn Selection.", 22,
                          BannerColor::red};
        }
        return Banner{"Insert the Brontel plug-in on a track in Pro Tools.", 22, BannerColor::red};
    }
    return std::nullopt;
}

namespace {

// Quadratic ease-in-out over p in [0, 1]: 0.25 maps to 0.125 and 0.75 maps to 0.875.
double easeInOut(double p) {
    return p < 0.5 ? 2 * p * p : 1 - std::pow(-2 * p + 2, 2) / 2;
}
// Quadratic ease-out: 0.5 maps to 0.75.
double easeOut(double p) {
    return 1 - (1 - p) * (1 - p);
}

// One change: starting `at` seconds, the value moves toward `target` over `duration` seconds along
// `curve`.
struct Step {
    double at;
    double target;
    double duration;
    double (*curve)(double);
};

// Animated changes that each start from wherever the previous one had got to.
double animated(double initial, std::span<const Step> steps, double t) {
    // Steps must be sorted by `at`, because the loop stops at the first step that has not begun.
    // Each started step runs until the next step's start or until t, and its partial value becomes
    // the next step's start. Example with kGlow at t = 0.5: the first step has run 0.15 / 0.28 ≈
    // 0.536 of its time, easeInOut gives about 0.569, and the glow moves from 28 toward 8,
    // reaching about 16.6.
    double value = initial;
    for (size_t i = 0; i < steps.size() && steps[i].at <= t; ++i) {
        const double from = value;
        const double until = i + 1 < steps.size() ? std::min(t, steps[i + 1].at) : t;
        // Once a step's duration has passed, the clamp holds it at its target.
        const double p = std::clamp((until - steps[i].at) / steps[i].duration, 0.0, 1.0);
        value = from + (steps[i].target - from) * steps[i].curve(p);
    }
    return value;
}

}  // namespace

FlashLook connectionFlashAt(double t) {
    // Before the flash begins, both opacity and glow are zero.
    if (t < 0) return {};
    // The glow starts at 28, pulses between 8 and 32 every 0.3 s, then shrinks to 0 while opacity
    // falls from 1 to 0. Both finish at 1.5 + 0.5 = 2.0 s, which is kConnectionFlashSeconds.
    static constexpr Step kGlow[] = {
        {0.35, 8, 0.28, easeInOut},  {0.65, 32, 0.28, easeInOut}, {0.95, 8, 0.28, easeInOut},
        {1.25, 32, 0.28, easeInOut}, {1.5, 0, 0.5, easeOut},
    };
    static constexpr Step kOpacity[] = {{1.5, 0, 0.5, easeOut}};
    return FlashLook{animated(1, kOpacity, t), animated(28, kGlow, t)};
}

std::vector<Point> gearOutline(double w, double h, int teeth) {
    std::vector<Point> out;
    // Zero or negative teeth give an empty outline, which also keeps the division below from
    // running.
    if (teeth <= 0) return out;
    // The tooth tips lie on the inscribed circle and the valleys at 70% of its radius. Each tooth
    // adds four points (root, tip, tip, root at ±0.25 and ±0.15 of a step), so 8 teeth give 32
    // points.
    const double r = 0.5 * std::min(w, h);
    const double root = 0.7 * r;
    const double step = 2 * std::numbers::pi / teeth;
    const Point c{w / 2, h / 2};
    auto at = [&](double radius, double angle) {
        return Point{c.x + radius * std::cos(angle), c.y + radius * std::sin(angle)};
    };
    for (int i = 0; i < teeth; ++i) {
        const double a = i * step;
        out.push_back(at(root, a - 0.25 * step));
        out.push_back(at(r, a - 0.15 * step));
        out.push_back(at(r, a + 0.15 * step));
        out.push_back(at(root, a + 0.25 * step));
    }
    return out;
}

double gearHoleRadius(double w, double h) {
    // The hole's radius is 34% of the gear's outer radius.
    return 0.34 * 0.5 * std::min(w, h);
}

std::array<Point, 3> resizeTriangle(double w, double h) {
    return {Point{w, 0}, Point{w, h}, Point{0, h}};
}

// The shapes are drawn in array order on a 128-unit square: the rounded background first, then the
// bars. The last entry, the playhead bar, therefore lies over the rest.
const std::array<IconShape, 8>& menuBarIconShapes() {
    static constexpr double kBlueR = 0.255, kBlueG = 0.412, kBlueB = 0.882;
    static const std::array<IconShape, 8> shapes = {{
        {Rect{{0, 0}, {128, 128}}, 28, {0.094, 0.102, 0.133, 1}},
        {Rect{{11, 50}, {11, 28}}, 5.5, {1, 1, 1, 0.55}},
        {Rect{{25, 38}, {11, 52}}, 5.5, {1, 1, 1, 0.8}},
        {Rect{{39, 44}, {11, 40}}, 5.5, {1, 1, 1, 1}},
        {Rect{{78, 34}, {11, 60}}, 5.5, {kBlueR, kBlueG, kBlueB, 1}},
        {Rect{{92, 43}, {11, 42}}, 5.5, {kBlueR, kBlueG, kBlueB, 0.9}},
        {Rect{{106, 50}, {11, 28}}, 5.5, {kBlueR, kBlueG, kBlueB, 0.72}},
        {Rect{{57, 16}, {12, 86}}, 6, {1.0, 0.231, 0.188, 1}},
    }};
    return shapes;
}

std::array<Point, 3> menuBarIconPlayheadHead() {
    // The head is centred on the playhead bar (x 57 to 69, centre 63) and hangs from the bar's top
    // edge at y 16 down to 34.
    return {Point{45, 16}, {81, 16}, {63, 34}};
}

const CursorDrawing& resizeCursorDrawing() {
    // Two corner arrowheads, with their corners at (5, 17) and (17, 5), and the diagonal between
    // them. The hot spot is the second arrowhead's corner.
    static const CursorDrawing drawing{
        {{{Point{5, 13}, {5, 17}, {9, 17}}, {Point{17, 9}, {17, 5}, {13, 5}}}},
        {Point{9.5, 12.5}, {12.5, 9.5}},
        Point{17, 5},
    };
    return drawing;
}

std::vector<ContextItem> waveformContextMenu(bool docked) {
    // A docked panel offers only unpinning; snapping and resetting apply only to a free panel.
    if (docked) return {{"Unpin from Pro Tools Video", ContextAction::unpin}};
    return {{"Snap to Pro Tools Video", ContextAction::snapToVideo},
            {"Reset Waveform Size & Position", ContextAction::resetWaveform}};
}

double hintBubbleWidth(double textWidth) {
    // The text width is rounded up, then 16 of padding plus 1 are added, capped at kHintMaxWidth.
    // Text 100.2 wide gives 118.
    return std::min(std::ceil(textWidth) + 16 + 1, kHintMaxWidth);
}

HintSides hintSides(const Rect& anchor, double w, double c) {
    HintSides sides{};
    // Anchors whose top is less than 48 from the layer's top get the bubble below; all others get
    // it above.
    sides.vertical = anchor.minY() < 48 ? HintVertical::below : HintVertical::above;
    // The bubble is trailing when a known container width (c > 0) leaves less than half the bubble
    // plus 12 to the right of the anchor's centre. It is centred when that much room exists on the
    // left, and leading otherwise. Example: w 100, c 400, anchor midX 380 gives 400 − 62 = 338 <
    // 380, so trailing.
    if (c > 0 && c - (w / 2 + 12) < anchor.midX()) {
        sides.horizontal = HintHorizontal::trailing;
    } else if (anchor.midX() >= w / 2 + 12) {
        sides.horizontal = HintHorizontal::centred;
    } else {
        sides.horizontal = HintHorizontal::leading;
    }
    return sides;
}

Rect hintBubbleFrame(const Rect& anchor, base::Size bubble, HintSides sides, double c) {
    constexpr double kGap = 6;
    double x = 0;
    switch (sides.horizontal) {
        case HintHorizontal::leading:
            // A leading bubble starts at the anchor's left edge, but never left of 0.
            x = std::max(0.0, anchor.minX());
            break;
        case HintHorizontal::centred:
            x = anchor.midX() - bubble.width / 2;
            break;
        case HintHorizontal::trailing:
            // A trailing bubble ends at the anchor's right edge, or at the container's width when
            // that comes first.
            x = (c > 0 ? std::min(c, anchor.maxX()) : anchor.maxX()) - bubble.width;
            break;
    }
    // kGap separates the bubble from the anchor. Above the anchor, the bubble's bottom sits kGap
    // over the anchor's top.
    const double y = sides.vertical == HintVertical::below ? anchor.maxY() + kGap
                                                           : anchor.minY() - kGap - bubble.height;
    return Rect{{x, y}, bubble};
}

}  // namespace brontel::windows::layout

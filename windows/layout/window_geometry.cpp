/*
 * Geometry rules for the waveform panel and its settings, help and colour panels. They pick the
 * screen a frame mostly lies on and keep the frame reachable there, hit-test and apply corner and
 * top-bar resizes, and turn a docked band's height into a share of the video height. They also
 * place the auxiliary panels away from the waveform, and write a frame as text and read it back.
 * Each function is pure and works in the caller's coordinates; parseFrameText reads the brace form
 * that frameText writes.
 */
#include "windows/layout/window_geometry.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace brontel::windows::layout {

std::optional<size_t> screenForFrame(const Rect& frame, std::span<const Rect> visibleFrames,
                                     size_t mainScreen) {
    // With no screens there is nothing to pick. Otherwise the largest overlap wins, and on a tie
    // the earlier screen is kept. A frame that touches no screen falls back to mainScreen when
    // that index is valid, and to screen 0 otherwise.
    if (visibleFrames.empty()) return std::nullopt;
    std::optional<size_t> best;
    double bestArea = 0;
    for (size_t i = 0; i < visibleFrames.size(); ++i) {
        const double area = visibleFrames[i].intersection(frame).area();
        if (area > bestArea) {
            bestArea = area;
            best = i;
        }
    }
    if (best) return best;
    return mainScreen < visibleFrames.size() ? mainScreen : 0;
}

Rect constrainFrameRect(const Rect& frame, const Rect& visible) {
    Rect out = frame;
    // Horizontally, at least kReachablePoints of the frame stay on screen at either edge.
    // Vertically, the origin stays between the screen's minY and kReachablePoints short of its
    // maxY. Example: a frame at minX 990 on a screen spanning x 0 to 1000 is pulled back to 1000 −
    // kReachablePoints.
    out.origin.x = std::max(visible.minX() - frame.width() + kReachablePoints,
                            std::min(frame.minX(), visible.maxX() - kReachablePoints));
    out.origin.y =
        std::max(visible.minY(), std::min(frame.minY(), visible.maxY() - kReachablePoints));
    return out;
}

Rect constrainFrameRect(const Rect& frame, std::span<const Rect> visibleFrames, size_t mainScreen) {
    const auto screen = screenForFrame(frame, visibleFrames, mainScreen);
    // With no screens, the frame comes back unchanged.
    if (!screen) return frame;
    return constrainFrameRect(frame, visibleFrames[*screen]);
}

ResizeHit resizeHitAt(Point p, Size size, bool docked) {
    // With y upwards, a docked panel responds only in the top-right bar, and an undocked panel
    // only in the bottom-right corner square.
    if (docked && p.y > size.height - kTopResizeBarSize.height &&
        p.x > size.width - kTopResizeBarSize.width) {
        return ResizeHit::topBar;
    }
    if (!docked && p.x > size.width - kResizeCornerSize && p.y < kResizeCornerSize) {
        return ResizeHit::corner;
    }
    return ResizeHit::none;
}

Rect cornerResize(const Rect& start, double dx, double dy) {
    // The top edge (maxY) stays fixed and the origin moves, so a downward drag (negative dy) grows
    // the height. Both sizes are floored at kWaveformMinimumSize. Example: height 200 with dy −30
    // becomes 230, and minY drops by 30.
    const double h = std::max(start.height() - dy, kWaveformMinimumSize.height);
    const double w = std::max(start.width() + dx, kWaveformMinimumSize.width);
    return Rect{{start.minX(), start.minY() + start.height() - h}, {w, h}};
}

Rect topBarResize(const Rect& start, double dy) {
    // The origin stays put, so only the top edge follows the drag; the height is floored at the
    // minimum.
    const double h = std::max(start.height() + dy, kWaveformMinimumSize.height);
    return Rect{start.origin, {start.width(), h}};
}

std::optional<double> pinHeightRatioAfterResize(double bandHeight, double videoHeight) {
    // The negated comparison also rejects a NaN video height. The ratio is held between 2% and
    // 100%: a band of 90 over a video of 600 gives 0.15, and a band of 5 gives 0.02.
    if (!(videoHeight > 1)) return std::nullopt;
    return std::clamp(bandHeight / videoHeight, 0.02, 1.0);
}

Point defaultWaveformOrigin(Size size, const Rect& mainVisible, double settingsPanelTop) {
    const double s = settingsPanelTop;
    // The panel is centred horizontally. Its origin sits halfway between settingsPanelTop and the
    // highest origin that still leaves 20 below the screen's maxY.
    return Point{mainVisible.midX() - size.width / 2,
                 s + (mainVisible.maxY() - size.height - 20 - s) / 2};
}

bool restoredFrameUsable(const Rect& frame, std::span<const Rect> visibleFrames) {
    // An empty default frame is refused. Any other frame must fit wholly inside a single screen.
    if (frame == Rect{}) return false;
    for (const Rect& v : visibleFrames) {
        if (frame.minX() >= v.minX() && frame.maxX() <= v.maxX() && frame.minY() >= v.minY() &&
            frame.maxY() <= v.maxY()) {
            return true;
        }
    }
    return false;
}

Point centredOrigin(Size size, const Rect& visible) {
    return Point{visible.midX() - size.width / 2, visible.midY() - size.height / 2};
}

std::string frameText(const Rect& frame) {
    // Shortest round-trip form, whole numbers without a point; "+ 0.0" folds -0 into 0.
    return fmt::format("{{{{{}, {}}}, {{{}, {}}}}}", frame.minX() + 0.0, frame.minY() + 0.0,
                       frame.width() + 0.0, frame.height() + 0.0);
}

namespace {

struct Scanner {
    std::string_view text;
    size_t at = 0;

    // Only spaces, tabs and newlines count as blanks.
    void blanks() {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n')) ++at;
    }
    bool expect(char c) {
        blanks();
        if (at >= text.size() || text[at] != c) return false;
        ++at;
        return true;
    }
    std::optional<double> number() {
        blanks();
        double value = 0;
        const char* begin = text.data() + at;
        const char* end = text.data() + text.size();
        // A leading '+' is refused. Infinities and NaN, which from_chars can read, are refused as
        // well.
        if (begin < end && *begin == '+') return std::nullopt;
        const auto [ptr, ec] = std::from_chars(begin, end, value);
        if (ec != std::errc() || !std::isfinite(value)) return std::nullopt;
        // The scanner moves forward only past the characters that from_chars consumed.
        at += static_cast<size_t>(ptr - begin);
        return value;
    }
    std::optional<std::pair<double, double>> pair() {
        if (!expect('{')) return std::nullopt;
        const auto a = number();
        if (!a || !expect(',')) return std::nullopt;
        const auto b = number();
        if (!b || !expect('}')) return std::nullopt;
        return std::pair{*a, *b};
    }
};

}  // namespace

// The text must be {{x, y}, {w, h}}, with optional blanks between tokens, nothing after the last
// brace, and sizes that are not negative. Any mismatch gives nullopt.
std::optional<Rect> parseFrameText(std::string_view text) {
    Scanner s{text};
    if (!s.expect('{')) return std::nullopt;
    const auto origin = s.pair();
    if (!origin || !s.expect(',')) return std::nullopt;
    const auto size = s.pair();
    if (!size || !s.expect('}')) return std::nullopt;
    s.blanks();
    if (s.at != text.size()) return std::nullopt;
    if (size->first < 0 || size->second < 0) return std::nullopt;
    return Rect{{origin->first, origin->second}, {size->first, size->second}};
}

std::optional<Rect> cornerNotchSquare(Size windowSize, double notch, bool docked) {
    // Only a docked window with a positive notch gets a square. Its side is capped at half the
    // window's width and height, and sides under 8 give none. Example: a notch of 30 on a 40 × 100
    // window gives a side of 20 at (20, 0).
    if (!docked || !(notch > 0)) return std::nullopt;
    const double s = std::min({notch, windowSize.width / 2, windowSize.height / 2});
    if (s < 8) return std::nullopt;
    return Rect{{windowSize.width - s, 0}, {s, s}};
}

Point clampPanelOrigin(Point origin, Size size, const Rect& visible) {
    // The max is applied before the min. A panel larger than the screen therefore ends with its
    // far edges on the screen's far edges, and its origin lies off the screen.
    return Point{std::min(std::max(origin.x, visible.minX()), visible.maxX() - size.width),
                 std::min(std::max(origin.y, visible.minY()), visible.maxY() - size.height)};
}

namespace {

bool holds(const Rect& outer, const Rect& inner) {
    return inner.minX() >= outer.minX() && inner.maxX() <= outer.maxX() &&
           inner.minY() >= outer.minY() && inner.maxY() <= outer.maxY();
}

Rect placed(std::optional<Point> userOrigin, Point candidate, Size size, const Rect& visible,
            const std::optional<Rect>& waveform) {
    // A user-chosen origin is only clamped to the screen; a computed origin is also moved off the
    // waveform.
    if (userOrigin) return Rect{clampPanelOrigin(*userOrigin, size, visible), size};
    return avoidWaveform(Rect{clampPanelOrigin(candidate, size, visible), size}, waveform, visible);
}

}  // namespace

Rect avoidWaveform(const Rect& candidate, const std::optional<Rect>& waveform,
                   const Rect& visible) {
    // The candidate is first tried just under the waveform (its origin at the waveform's minY −
    // height), then just over it. The first position that fits wholly on screen is kept; if
    // neither fits, the overlapping candidate stays.
    if (!waveform || !candidate.intersects(*waveform)) return candidate;
    Rect below = candidate;
    below.origin.y = waveform->minY() - candidate.height();
    if (holds(visible, below)) return below;
    Rect above = candidate;
    above.origin.y = waveform->maxY();
    if (holds(visible, above)) return above;
    return candidate;
}

AuxPanelPlacement placeAuxPanels(const AuxPanelRequest& r) {
    AuxPanelPlacement out;
    const Rect& v = r.mainVisible;
    // When exactly one of the two panels is open, it is centred on the screen and shifted 55 along
    // y.
    if (r.settings != r.help) {
        const Size size = r.settings ? r.settingsSize : r.helpSize;
        const auto& user = r.settings ? r.settingsUserOrigin : r.helpUserOrigin;
        const Point candidate{v.midX() - size.width / 2, v.midY() - size.height / 2 - 55};
        (r.settings ? out.settings : out.help) = placed(user, candidate, size, v, r.waveform);
        return out;
    }
    // When neither panel is open, both placements stay empty.
    if (!r.settings) return out;
    // When both are open, settings starts 4 right of the screen's centre. Settings must be placed
    // first, because help is positioned from its final frame.
    out.settings =
        placed(r.settingsUserOrigin, {v.midX() + 4, v.midY() - r.settingsSize.height / 2 - 55},
               r.settingsSize, v, r.waveform);
    // Help sits kPanelGap to the left of settings, with the maxY edges of the two panels aligned.
    out.help = placed(r.helpUserOrigin,
                      {out.settings->minX() - kPanelGap - r.helpSize.width,
                       out.settings->maxY() - r.helpSize.height},
                      r.helpSize, v, r.waveform);
    return out;
}

Point positionColorPanel(const Rect& settingsFrame, double colorPanelHeight,
                         const Rect& mainVisible) {
    // A colour panel height of 50 or less is treated as unknown, and 395 is used instead. The
    // panel goes kPanelGap right of settings, and its origin y follows the settings' minY but
    // stays between the screen's minY and maxY − h.
    const double h = colorPanelHeight > 50 ? colorPanelHeight : 395;
    return Point{
        std::max(mainVisible.minX(), settingsFrame.maxX() + kPanelGap),
        std::max(mainVisible.minY(), std::min(mainVisible.maxY() - h, settingsFrame.minY()))};
}

}  // namespace brontel::windows::layout

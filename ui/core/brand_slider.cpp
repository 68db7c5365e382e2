/*
 * Pure arithmetic for the settings sliders, shared by the widget and its accessibility interface.
 * Pointer position, value and thumb offset convert through the same usable width, the track width
 * minus one thumb, and the range's span, so sliderThumbOffset inverts sliderValueAt. Dragged
 * values are snapped to the step and clamped, while accessibility steps are only clamped.
 * lookSliderInfo indexes a static table by the LookSlider enum.
 */
#include "ui/core/brand_slider.h"

#include <algorithm>
#include <cmath>

#include "base/format.h"

namespace brontel::ui {

namespace {
double clampTo(double v, const SliderRange& r) {
    return std::clamp(v, r.lower, r.upper);
}
double span(const SliderScale& scale) {
    return scale.range.upper - scale.range.lower;
}
// Non-finite input yields 0. Others are cut toward zero: 37.9 gives 37, and -0.5 gives 0.
long long truncated(double v) {
    return std::isfinite(v) ? static_cast<long long>(std::trunc(v)) : 0;
}
}  // namespace

double snapSliderValue(double value, const SliderScale& scale) {
    // For step 0.05, a value of 1.234 gives round(24.68) = 25 and so 1.25, which is then clamped.
    if (scale.step > 0) value = std::round(value / scale.step) * scale.step;
    return clampTo(value, scale.range);
}

double sliderValueAt(double pointerX, double trackWidth, const SliderScale& scale,
                     double thumbDiameter) {
    const double usable = std::max(0.0, trackWidth - thumbDiameter);
    // A track no wider than the thumb always gives the snapped lower bound.
    if (usable <= 0) return snapSliderValue(scale.range.lower, scale);
    // At width 174 with a 14 px thumb, usable is 160 and pointer 87 maps to x 80, a fraction of
    // 0.5. On the lookahead scale (5 to 15) that is 10. Pointers left of 7 clamp to the lower
    // bound.
    const double x = std::clamp(pointerX - thumbDiameter / 2, 0.0, usable);
    // The fraction first, so that the ends land exactly on the bounds.
    return snapSliderValue(scale.range.lower + span(scale) * (x / usable), scale);
}

double sliderThumbOffset(double value, double trackWidth, const SliderScale& scale,
                         double thumbDiameter) {
    const double usable = std::max(0.0, trackWidth - thumbDiameter);
    // An empty or inverted range returns 0 instead of dividing by zero.
    if (span(scale) <= 0) return 0;
    return usable * (clampTo(value, scale.range) - scale.range.lower) / span(scale);
}

std::string sliderAccessibilityValue(double value, const SliderScale& scale) {
    // The value is not clamped here, so one outside the range reads below 0 or above 100 percent.
    // For example, 0.3 in 0…0.6 reads "50 percent".
    const double fraction = span(scale) > 0 ? (value - scale.range.lower) / span(scale) : 0;
    return base::sprintf("%lld percent", truncated(fraction * 100));
}

static double accessibilityStep(const SliderScale& scale) {
    // Continuous scales step by a twentieth of their span: 0.05 for Outline and 0.03 for
    // Background opacity.
    return scale.step > 0 ? scale.step : span(scale) / 20;
}

double sliderAccessibilityIncrement(double value, const SliderScale& scale) {
    return clampTo(value + accessibilityStep(scale), scale.range);
}

double sliderAccessibilityDecrement(double value, const SliderScale& scale) {
    return clampTo(value - accessibilityStep(scale), scale.range);
}

std::string percentValueText(double value) {
    return base::sprintf("%lld", truncated(value * 100)) + " %";
}

std::string amplitudeValueText(double value) {
    return base::sprintf("%.1f", value) + "×";
}

std::string secondsValueText(double value) {
    return base::sprintf("%.1f", value) + " s";
}

const LookSliderInfo& lookSliderInfo(LookSlider slider) {
    static const LookSliderInfo table[] = {
        {LookSlider::backgroundOpacity, "Background opacity", {{0.0, 0.6}, 0}, percentValueText},
        {LookSlider::outline, "Outline", {{0.0, 1.0}, 0}, percentValueText},
        {LookSlider::amplitude, "Amplitude", {{0.25, 10.0}, 0.05}, amplitudeValueText},
        {LookSlider::lookahead, "Lookahead", {{5.0, 15.0}, 0.5}, secondsValueText},
        {LookSlider::playheadPosition, "Playhead position", {{0.25, 0.5}, 0}, percentValueText},
    };
    // The cast index relies on the table rows following the enum's declaration order.
    return table[static_cast<int>(slider)];
}

}  // namespace brontel::ui

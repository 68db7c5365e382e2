#pragma once

#include <string>
#include <string_view>

// The settings sliders' arithmetic: pointer to value, step rounding, the value texts and what
// assistive technologies read and do.
namespace brontel::ui {

struct SliderRange {
    double lower = 0;
    double upper = 1;
};

struct SliderScale {
    SliderRange range;
    double step = 0;  // 0: continuous
};

inline constexpr double kSliderTrackHeight = 4;
inline constexpr double kSliderThumbDiameter = 14;

// With a step above 0, the nearest multiple of the step (halves away from zero); then limited to
// the range.
double snapSliderValue(double value, const SliderScale& scale);

// A drag at `pointerX` (from the control's left edge) on a track `trackWidth` wide.
double sliderValueAt(double pointerX, double trackWidth, const SliderScale& scale,
                     double thumbDiameter = kSliderThumbDiameter);

// Where the thumb's left edge stands for `value`, the inverse of sliderValueAt.
double sliderThumbOffset(double value, double trackWidth, const SliderScale& scale,
                         double thumbDiameter = kSliderThumbDiameter);

// "37 percent": the position within the range, fraction dropped.
std::string sliderAccessibilityValue(double value, const SliderScale& scale);
// One accessibility step: the step, or a twentieth of the range when continuous.
double sliderAccessibilityIncrement(double value, const SliderScale& scale);
double sliderAccessibilityDecrement(double value, const SliderScale& scale);

// Value texts beside the sliders.
std::string percentValueText(double value);    // 0.333 -> "33 %"
std::string amplitudeValueText(double value);  // 0.25 -> "0.2×"
std::string secondsValueText(double value);    // 10 -> "10.0 s"

// The five look sliders of the settings panel.
enum class LookSlider { backgroundOpacity, outline, amplitude, lookahead, playheadPosition };

struct LookSliderInfo {
    LookSlider id;
    std::string_view label;
    SliderScale scale;
    std::string (*valueText)(double);
};

const LookSliderInfo& lookSliderInfo(LookSlider slider);
inline constexpr LookSlider kLookSliders[] = {LookSlider::backgroundOpacity, LookSlider::outline,
                                              LookSlider::amplitude, LookSlider::lookahead,
                                              LookSlider::playheadPosition};

}  // namespace brontel::ui

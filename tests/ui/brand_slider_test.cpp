/*
 * Checks the look sliders' geometry and text. A pointer x on a 214-point track maps to a value;
 * the value is snapped to the slider's step and clamped to its range. The thumb offset is the
 * inverse of that mapping. The table gives each slider's label, range, step, value text and
 * accessibility value, which is the value's position in its range as a percentage. The slider
 * cases use the fixed track width kTrack, whose usable length, after the 14-point thumb, is 200
 * points.
 */
#include <gtest/gtest.h>

#include <string>

#include "ui/core/brand_slider.h"

namespace {

using namespace brontel::ui;

SliderScale scale(LookSlider s) {
    // Every computation below takes only the scale, which is the range and step from the slider
    // table.
    return lookSliderInfo(s).scale;
}

// A 214-point track: 200 usable points once the 14-point thumb is taken off.
constexpr double kTrack = 214;

struct DragCase {
    LookSlider slider;
    double pointerX;
    double expected;
};

class SliderDrag : public ::testing::TestWithParam<DragCase> {};

// The value is lower + (upper − lower) × (x − 7) / 200, then snapped. For example, lookahead at x
// = 107 gives 5 + 10 × 0.5 = 10.
TEST_P(SliderDrag, PointerToValue) {
    const auto& c = GetParam();
    EXPECT_NEAR(sliderValueAt(c.pointerX, kTrack, scale(c.slider)), c.expected, 1e-9)
        << lookSliderInfo(c.slider).label << " at " << c.pointerX;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SliderDrag,
    ::testing::Values(
        // Middle of the track: the pointer at usable/2 + thumb/2.
        DragCase{LookSlider::lookahead, 107, 10.0},
        // Left end and beyond: the lower bound.
        DragCase{LookSlider::amplitude, 7, 0.25}, DragCase{LookSlider::amplitude, -50, 0.25},
        // Right end and beyond: never above the range.
        DragCase{LookSlider::backgroundOpacity, 207, 0.6},
        DragCase{LookSlider::backgroundOpacity, 900, 0.6},
        // Stepped: 5 + 10 * 0.62 = 11.2 -> 11.0; 11.25 -> 11.5 (half away from zero).
        DragCase{LookSlider::lookahead, 131, 11.0}, DragCase{LookSlider::lookahead, 132, 11.5},
        // Amplitude steps of 0.05: 0.25 + 9.75 * 0.105 = 1.274 -> 1.25.
        DragCase{LookSlider::amplitude, 28, 1.25},
        // Continuous: no rounding.
        DragCase{LookSlider::outline, 57, 0.25},
        DragCase{LookSlider::playheadPosition, 157, 0.4375}));

TEST(SliderSnap, StepRoundingHalvesAwayFromZeroThenClamped) {
    const SliderScale s{{-1, 1}, 0.5};
    // Ties round away from zero on both sides: ±0.25 with a step of 0.5 goes to ±0.5.
    EXPECT_DOUBLE_EQ(snapSliderValue(0.25, s), 0.5);
    EXPECT_DOUBLE_EQ(snapSliderValue(-0.25, s), -0.5);
    EXPECT_DOUBLE_EQ(snapSliderValue(0.24, s), 0.0);
    // Rounding to the step happens before clamping, so 3.0 rounds to 3.0 and is then clamped to
    // 1.0.
    EXPECT_DOUBLE_EQ(snapSliderValue(3.0, s), 1.0);
    // A step that does not divide the range still ends inside it.
    EXPECT_DOUBLE_EQ(snapSliderValue(0.24, SliderScale{{0.25, 10}, 0.05}), 0.25);
}

TEST(SliderThumb, OffsetIsTheInverseOfTheDrag) {
    for (LookSlider s : kLookSliders) {
        const auto sp = scale(s);
        const double mid = (sp.range.lower + sp.range.upper) / 2;
        // Adding half the thumb diameter turns the thumb's left offset back into a pointer
        // position on its centre.
        const double x = sliderThumbOffset(mid, kTrack, sp) + kSliderThumbDiameter / 2;
        EXPECT_NEAR(sliderValueAt(x, kTrack, sp), snapSliderValue(mid, sp), 1e-9);
    }
    // Values past the range put the thumb at the end of the usable 200 points.
    EXPECT_DOUBLE_EQ(sliderThumbOffset(99, kTrack, scale(LookSlider::outline)), 200);
}

struct TextCase {
    LookSlider slider;
    double value;
    std::string text;
};

class SliderValueText : public ::testing::TestWithParam<TextCase> {};

TEST_P(SliderValueText, Formats) {
    const auto& c = GetParam();
    EXPECT_EQ(lookSliderInfo(c.slider).valueText(c.value), c.text);
}

INSTANTIATE_TEST_SUITE_P(Table, SliderValueText,
                         ::testing::Values(TextCase{LookSlider::lookahead, 10.0, "10.0 s"},
                                           TextCase{LookSlider::lookahead, 9.5, "9.5 s"},
                                           // printf rounds the exact tie 0.25 to even.
                                           TextCase{LookSlider::amplitude, 0.25, "0.2×"},
                                           TextCase{LookSlider::amplitude, 1.4, "1.4×"},
                                           TextCase{LookSlider::playheadPosition, 0.333, "33 %"},
                                           TextCase{LookSlider::backgroundOpacity, 0.6, "60 %"},
                                           TextCase{LookSlider::outline, 0.999, "99 %"},
                                           TextCase{LookSlider::outline, 0.0, "0 %"}));

TEST(SliderAccessibility, ValueAndSteps) {
    // The spoken value is the position within the range: (0.333 − 0.25) / 0.25 ≈ 33 and (10 − 5) /
    // 10 = 50.
    EXPECT_EQ(sliderAccessibilityValue(0.333, scale(LookSlider::playheadPosition)), "33 percent");
    EXPECT_EQ(sliderAccessibilityValue(10, scale(LookSlider::lookahead)), "50 percent");
    EXPECT_EQ(sliderAccessibilityValue(0.25, scale(LookSlider::amplitude)), "0 percent");
    // Continuous sliders step by a twentieth of their range; stepped ones by their step.
    EXPECT_DOUBLE_EQ(sliderAccessibilityIncrement(0.5, scale(LookSlider::outline)), 0.55);
    EXPECT_DOUBLE_EQ(sliderAccessibilityIncrement(9.5, scale(LookSlider::lookahead)), 10.0);
    EXPECT_DOUBLE_EQ(sliderAccessibilityDecrement(9.5, scale(LookSlider::lookahead)), 9.0);
    // A step past an end stops at that end: 0.59 goes up only to 0.6, and 0.26 goes down only to
    // 0.25.
    EXPECT_DOUBLE_EQ(sliderAccessibilityIncrement(0.59, scale(LookSlider::backgroundOpacity)), 0.6);
    EXPECT_DOUBLE_EQ(sliderAccessibilityDecrement(0.26, scale(LookSlider::amplitude)), 0.25);
}

TEST(SliderTable, LabelsRangesAndSteps) {
    EXPECT_EQ(lookSliderInfo(LookSlider::backgroundOpacity).label, "Background opacity");
    EXPECT_EQ(lookSliderInfo(LookSlider::outline).label, "Outline");
    EXPECT_EQ(lookSliderInfo(LookSlider::amplitude).label, "Amplitude");
    EXPECT_EQ(lookSliderInfo(LookSlider::lookahead).label, "Lookahead");
    EXPECT_EQ(lookSliderInfo(LookSlider::playheadPosition).label, "Playhead position");
    EXPECT_DOUBLE_EQ(scale(LookSlider::backgroundOpacity).range.upper, 0.6);
    EXPECT_DOUBLE_EQ(scale(LookSlider::amplitude).step, 0.05);
    EXPECT_DOUBLE_EQ(scale(LookSlider::lookahead).step, 0.5);
    EXPECT_DOUBLE_EQ(scale(LookSlider::playheadPosition).range.lower, 0.25);
}

}  // namespace

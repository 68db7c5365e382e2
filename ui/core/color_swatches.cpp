/*
 * Holds the waveform and playhead swatch lists as static arrays and returns spans over them. It
 * also finds which swatch matches a colour under the tolerant comparison.
 */
#include "ui/core/color_swatches.h"

#include <cmath>

namespace brontel::ui {

namespace {
constexpr model::Color kRoyalBlue{0.255, 0.412, 0.882, 1};
constexpr model::Color kGreen{0.196, 0.843, 0.294, 1};
constexpr model::Color kOrange{1.0, 0.584, 0.0, 1};
constexpr model::Color kWhite{1, 1, 1, 1};
constexpr model::Color kRed{1.0, 0.18, 0.18, 1};

constexpr Swatch kWaveform[] = {
    {"Royal blue", kRoyalBlue}, {"Green", kGreen}, {"Orange", kOrange}, {"White", kWhite}};
constexpr Swatch kPlayhead[] = {
    {"Red", kRed}, {"Royal blue", kRoyalBlue}, {"Green", kGreen}, {"White", kWhite}};
}  // namespace

bool estLaMeme(const model::Color& a, const model::Color& b) {
    return std::abs(a.r - b.r) < 0.01 && std::abs(a.g - b.g) < 0.01 && std::abs(a.b - b.b) < 0.01;
}

std::span<const Swatch> waveformSwatches() {
    return kWaveform;
}
std::span<const Swatch> playheadSwatches() {
    return kPlayhead;
}

// This is a linear scan that returns the first match. If two swatches both lie within 0.01 of
// `current`, the earlier index wins. A colour near no swatch gives -1.
int selectedSwatch(std::span<const Swatch> swatches, const model::Color& current) {
    for (size_t i = 0; i < swatches.size(); ++i)
        if (estLaMeme(swatches[i].color, current)) return static_cast<int>(i);
    return -1;
}

}  // namespace brontel::ui

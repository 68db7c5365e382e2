#pragma once

#include <span>
#include <string_view>

#include "model/view_model_types.h"

// The colour rows' swatches and the sameness rule that marks the selected one.
namespace brontel::ui {

struct Swatch {
    std::string_view name;
    model::Color color;
};

// Equal when red, green and blue each differ by less than 0.01 (opacity is not compared).
bool estLaMeme(const model::Color& a, const model::Color& b);

std::span<const Swatch> waveformSwatches();
std::span<const Swatch> playheadSwatches();

// Index of the swatch that equals `current`, or -1.
int selectedSwatch(std::span<const Swatch> swatches, const model::Color& current);

// What the colour editor writes: the picked colour made fully opaque.
inline model::Color opaque(model::Color c) {
    c.a = 1;
    return c;
}

inline constexpr std::string_view kOpenColorPickerHint = "Open color picker";
inline constexpr std::string_view kCloseColorPickerHint = "Close color picker";

}  // namespace brontel::ui

#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The waveform a plug-in keeps with its session: one peak amplitude per column of a fixed grid.
namespace brontel::tools::pluginsim {

// Column k holds the largest absolute sample value, over every channel, of the frames from
// floor(k × rate / columnsPerSecond) up to the next column's first frame; a last, shorter column
// takes the frames that remain. nullopt with `error` set when the file cannot be read.
std::optional<std::vector<float>> wavEnvelope(const std::filesystem::path& file,
                                              double columnsPerSecond, std::string* error);

// A made-up dialogue-like envelope: phrases of syllables between pauses, peaks up to about 0.9.
// The same seed always gives the same columns.
std::vector<float> generatedEnvelope(double seconds, double columnsPerSecond, uint32_t seed);

}  // namespace brontel::tools::pluginsim

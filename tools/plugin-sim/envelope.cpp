/*
 * Builds waveform envelopes with one float peak per column. wavEnvelope streams a sound file
 * through libsndfile in blocks of 4096 frames and keeps a running peak, which it flushes whenever
 * a frame reaches the next column's start. generatedEnvelope synthesises a speech-like pattern
 * from a seeded mt19937. Both index columns from 0 at the requested columns per second.
 */
#include "tools/plugin-sim/envelope.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace brontel::tools::pluginsim {

std::optional<std::vector<float>> wavEnvelope(const std::filesystem::path& file,
                                              double columnsPerSecond, std::string* error) {
    SF_INFO info{};
    SNDFILE* snd = sf_open(file.c_str(), SFM_READ, &info);
    if (!snd) {
        // sf_strerror with a null handle reports why the last open failed.
        if (error) *error = file.string() + ": " + sf_strerror(nullptr);
        return std::nullopt;
    }
    if (info.samplerate <= 0 || info.channels <= 0 || columnsPerSecond <= 0) {
        sf_close(snd);
        if (error) *error = file.string() + ": no audio";
        return std::nullopt;
    }
    // For example, 44100 Hz at 100 columns per second gives 441 frames per column. Each start is
    // floored on its own from k x framesPerColumn, so a fractional ratio never accumulates
    // rounding.
    const double framesPerColumn = info.samplerate / columnsPerSecond;
    auto columnStart = [&](uint64_t k) {
        return static_cast<uint64_t>(std::floor(static_cast<double>(k) * framesPerColumn));
    };

    std::vector<float> columns;
    std::vector<float> block(static_cast<size_t>(4096) * info.channels);
    uint64_t frame = 0;
    uint64_t column = 0;
    uint64_t nextStart = columnStart(1);
    float peak = 0;
    bool columnHasFrames = false;
    for (;;) {
        const sf_count_t got = sf_readf_float(snd, block.data(), 4096);
        if (got <= 0) break;
        for (sf_count_t f = 0; f < got; ++f, ++frame) {
            while (frame >= nextStart) {  // a column of zero frames when the grid is finer
                columns.push_back(peak);
                peak = 0;
                columnHasFrames = false;
                ++column;
                nextStart = columnStart(column + 1);
            }
            const float* s = &block[static_cast<size_t>(f) * info.channels];
            for (int c = 0; c < info.channels; ++c) peak = std::max(peak, std::fabs(s[c]));
            columnHasFrames = true;
        }
    }
    // Only a column that received frames is flushed at the end, so a file ending exactly on a
    // column start adds no empty trailing column, and an empty file gives an empty vector.
    if (columnHasFrames) columns.push_back(peak);
    sf_close(snd);
    return columns;
}

std::vector<float> generatedEnvelope(double seconds, double columnsPerSecond, uint32_t seed) {
    // A non-positive length gives no columns, and the phrase loop never runs because t starts
    // above it.
    const size_t count =
        seconds > 0 ? static_cast<size_t>(std::llround(seconds * columnsPerSecond)) : 0;
    std::vector<float> out(count, 0.0f);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // The first phrase starts 0.2-0.7 s in. Phrases hold 2-8 syllables, each 0.08-0.30 s long and
    // 0.25-0.90 high, with 0.02-0.10 s between syllables and a 0.3-1.5 s pause after each phrase.
    double t = 0.2 + 0.5 * unit(rng);
    while (t < seconds) {
        // A phrase: a few syllables, then a pause.
        const int syllables = 2 + static_cast<int>(unit(rng) * 7);
        for (int i = 0; i < syllables && t < seconds; ++i) {
            const double length = 0.08 + 0.22 * unit(rng);
            const double height = 0.25 + 0.65 * unit(rng);
            const size_t from = static_cast<size_t>(t * columnsPerSecond);
            const size_t to = std::min(count, static_cast<size_t>((t + length) * columnsPerSecond));
            for (size_t k = from; k < to; ++k) {
                const double x = (static_cast<double>(k) / columnsPerSecond - t) / length;
                // Half a sine over the syllable: at t 0.5, length 0.2 and 100 columns per second,
                // the bump spans columns 50-69 and peaks at column 60, where x is 0.5.
                const double bump = std::sin(M_PI * std::clamp(x, 0.0, 1.0));
                const double grain = 0.85 + 0.15 * unit(rng);
                // Taking the maximum keeps overlapping syllables from adding up. One grain is
                // drawn per column, so changing the rate or the length shifts every later draw
                // even with the same seed.
                out[k] = std::max(out[k], static_cast<float>(height * bump * grain));
            }
            t += length + 0.02 + 0.08 * unit(rng);
        }
        t += 0.3 + 1.2 * unit(rng);
    }
    return out;
}

}  // namespace brontel::tools::pluginsim

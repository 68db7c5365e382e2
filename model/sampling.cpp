// What the renderer reads: the visible window and tile grids of the waveform, and the simulated
// waveform shown before any real data.
#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "model/waveform_view_model.h"

namespace brontel::model {

namespace {

// Sample positions beyond this are silence anyway; the bound keeps the conversion to an integer
// defined for any window a corrupt setting could produce (infinite, NaN, huge).
constexpr double kPositionLimit = 4.0e18;
// A tile step computed as 1 / samplesPerSecond may come out a hair above one sample.
constexpr double kOneSample = 1.0 + 1e-9;

// Linear interpolation between column floor(p) and the next; outside the array is silence, so
// the column straddling either end ramps to or from zero.
inline float columnAt(const float* data, uint64_t size, double p) {
    if (!(p > -kPositionLimit && p < kPositionLimit)) return 0.0f;
    // floor without the library call the baseline instruction set needs for std::floor.
    auto i = static_cast<int64_t>(p);
    if (static_cast<double>(i) > p) --i;
    const auto f = static_cast<float>(p - static_cast<double>(i));
    // Negative indices wrap to huge unsigned values and fail the bound.
    const float a = static_cast<uint64_t>(i) < size ? data[i] : 0.0f;
    const float b = static_cast<uint64_t>(i + 1) < size ? data[i + 1] : 0.0f;
    return a + (b - a) * f;
}

// floor without the library call, for a p already known to be within the limit.
inline int64_t floorIndex(double p) {
    auto i = static_cast<int64_t>(p);
    if (static_cast<double>(i) > p) --i;
    return i;
}

// The highest value the interpolated waveform takes between positions pa and pb: the two ends
// and every source sample in between. A short peak thus shows at full height in whichever column
// holds it, whatever the phase of the columns against the samples.
inline float spanMax(const float* data, uint64_t size, double pa, double pb) {
    float v = std::max(columnAt(data, size, pa), columnAt(data, size, pb));
    if (!(pa > -kPositionLimit && pb < kPositionLimit && pb > pa)) return v;
    const int64_t last = static_cast<int64_t>(size) - 1;
    const int64_t from = std::max<int64_t>(floorIndex(pa) + 1, 0);
    const int64_t to = std::min<int64_t>(floorIndex(pb), last);
    for (int64_t k = from; k <= to; ++k) v = std::max(v, data[k]);
    return v;
}

}  // namespace

void WaveformViewModel::visibleSamples(double now, int count, std::vector<float>& out) const {
    const double lookahead = lookaheadSeconds();
    const double ratio = playheadRatio();
    const double span = lookahead / (1.0 - ratio);
    const double sps = samplesPerSecond;

    // Never fewer than 64 columns, never more than two per source sample: a zoomed-in window
    // gets fewer, wider columns rather than a staircase of repeated values.
    const double n = std::round(sps * span);
    int64_t columns = std::max<int64_t>(64, count);
    if (n > -kPositionLimit && n < kPositionLimit) {
        columns = std::max<int64_t>(64, std::min<int64_t>(count, 2 * static_cast<int64_t>(n)));
    }
    out.resize(static_cast<size_t>(columns));

    const double left = now - ratio * span;
    const float* data = allSamples.data();
    const auto size = static_cast<uint64_t>(allSamples.size());
    const double cols = static_cast<double>(columns);
    auto position = [&](int64_t j) {
        return (left + span * (static_cast<double>(j) / cols)) * sps;
    };
    // Each column shows the highest point of its own span, from its left edge to the next
    // column's. Positions only grow with j, so when the first and the last edge both read inside
    // the array (playback in the middle of a learned waveform) every one does: no bound checks.
    const double firstP = position(0);
    const double lastP = position(columns);
    if (firstP >= 0.0 && lastP < static_cast<double>(size) - 1.0 && lastP >= firstP) {
        auto at = [data](size_t i, double p) {
            const auto f = static_cast<float>(p - static_cast<double>(i));
            const float a = data[i];
            return a + (data[i + 1] - a) * f;
        };
        double pa = firstP;
        auto ia = static_cast<size_t>(pa);  // p >= 0: truncation is the floor
        float va = at(ia, pa);
        for (int64_t j = 0; j < columns; ++j) {
            const double pb = position(j + 1);
            const auto ib = static_cast<size_t>(pb);
            const float vb = at(ib, pb);
            float v = std::max(va, vb);
            for (size_t k = ia + 1; k <= ib; ++k) v = std::max(v, data[k]);
            out[static_cast<size_t>(j)] = v;
            ia = ib;
            va = vb;
        }
    } else {
        for (int64_t j = 0; j < columns; ++j) {
            out[static_cast<size_t>(j)] = spanMax(data, size, position(j), position(j + 1));
        }
    }

    // The simulation stands still: its right tenth fades in so it does not look cut off.
    if (dataSource() == DataSource::simulation) {
        const int64_t fade = columns / 10;
        const auto fadeF = static_cast<float>(fade);
        for (int64_t k = 0; k < fade; ++k) {
            const float w = static_cast<float>(k) / fadeF;
            out[static_cast<size_t>(columns - 1 - k)] *= w * w;
        }
    }

    const double g = manualGain() * cacheAutoGain;
    if (std::abs(g - 1.0) > 0.001 && !out.empty()) {
        const auto gf = static_cast<float>(g);
        for (float& v : out) v = std::min(v * gf, 1.0f);
    }
}

std::vector<float> WaveformViewModel::visibleSamples(double now, int count) const {
    std::vector<float> out;
    visibleSamples(now, count, out);
    return out;
}

void WaveformViewModel::tileSlice(double start, double step, int count,
                                  std::vector<float>& out) const {
    if (count < 1) {
        out.clear();
        return;
    }
    out.resize(static_cast<size_t>(count));
    const auto g = static_cast<float>(manualGain() * cacheAutoGain);
    const double sps = samplesPerSecond;
    const float* data = allSamples.data();
    const auto size = static_cast<uint64_t>(allSamples.size());
    // Tiles always take the gain and the clamp, even at unity. A tile column wider than one
    // source sample shows the highest point of its span, so that no peak falls between columns.
    const double width = step * sps;
    for (int j = 0; j < count; ++j) {
        const double p = (static_cast<double>(j) * step + start) * sps;
        const float v =
            width > kOneSample ? spanMax(data, size, p, p + width) : columnAt(data, size, p);
        out[static_cast<size_t>(j)] = std::min(v * g, 1.0f);
    }
}

std::vector<float> WaveformViewModel::tileSlice(double start, double step, int count) const {
    std::vector<float> out;
    tileSlice(start, step, count, out);
    return out;
}

std::optional<int64_t> WaveformViewModel::waveformTileGeneration() const {
    // The simulation is never drawn through tiles.
    if (dataSource() != DataSource::plugin || allSamples.empty()) return std::nullopt;
    const uint64_t generation = static_cast<uint64_t>(waveformGeneration) * 1000003ull;
    const auto gainBits = std::bit_cast<uint64_t>(manualGain() * cacheAutoGain);
    return static_cast<int64_t>(generation ^ gainBits);
}

bool WaveformViewModel::needsContinuousRedraw() const {
    return isPlaying() && dataSource() == DataSource::plugin;
}

namespace {
std::vector<float> makeSimulatedWaveform(double duration, double rate);
}  // namespace

// Every teardown shows the placeholder again: it is made once and copied, which costs a memcpy
// instead of a millisecond of sines on the main thread.
std::vector<float> WaveformViewModel::generateSimulatedWaveform(double duration, double rate) {
    if (duration == kSimulationSeconds && rate == kDefaultSamplesPerSecond) {
        static const std::vector<float> placeholder = makeSimulatedWaveform(duration, rate);
        return placeholder;
    }
    return makeSimulatedWaveform(duration, rate);
}

namespace {

std::vector<float> makeSimulatedWaveform(double duration, double rate) {
    const double total = duration * rate;
    if (!(total >= 1.0) || !std::isfinite(total)) return {};
    const auto n = static_cast<size_t>(total);

    // Phrases of syllables and silences from a fixed pseudo-random table: the same picture at
    // every launch.
    constexpr int kPhrases = 64;
    auto r = [](int k, double offset) {
        const double x = std::sin(12.9898 * k + offset) * 43758.5453;
        return x - std::floor(x);
    };
    struct Phrase {
        double len, gap, syllableRate, loudness;
    };
    Phrase phrases[kPhrases];
    for (int k = 0; k < kPhrases; ++k) {
        phrases[k] = {1.0 + 2.1 * r(k, 1.7), 0.35 + 2.0 * r(k, 4.3), 3.2 + 2.4 * r(k, 8.1),
                      0.26 + 0.74 * r(k, 5.9)};
    }

    constexpr double pi = std::numbers::pi;
    std::vector<float> out(n, 0.0f);
    // Time only grows, so the walk resumes where the previous sample left it; the cursor takes
    // the same sums as a walk from phrase 0 would.
    int k = 0;
    double c = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        while (k < kPhrases && t >= c + phrases[k].len + phrases[k].gap) {
            c = c + phrases[k].len + phrases[k].gap;
            ++k;
        }
        if (k >= kPhrases) break;  // past the last gap: silence
        const Phrase& ph = phrases[k];
        if (!(t < c + ph.len)) continue;  // in the gap after the phrase
        const double u = t - c;
        const double x = u / ph.len;
        double e = 1.0;
        if (x < 0.07) {
            e = x / 0.07;
        } else if (x > 0.86) {
            e = (1.0 - x) / 0.14;
        }
        const double s = std::abs(std::sin(ph.syllableRate * pi * u));
        const double a = (0.42 + 0.58 * s) * e * ph.loudness;
        if (!(a > 0.0)) continue;
        const double carrier =
            0.35 * std::sin(2 * pi * 1.1 * t) + 0.25 * std::sin(2 * pi * 3.3 * t) +
            0.2 * std::sin(2 * pi * 8.7 * t) + 0.12 * std::sin(2 * pi * 17.2 * t) +
            0.08 * std::sin(2 * pi * 31.5 * t);
        out[i] = static_cast<float>(std::min(std::abs(carrier) * a, 1.0));
    }
    return out;
}

}  // namespace

void WaveformViewModel::resetToSimulation() {
    BRONTEL_ASSERT_MAIN(env_.mainQueue);
    learnedSegmentsMirror.clear();
    samplesPerSecond = kDefaultSamplesPerSecond;
    dataSource = DataSource::simulation;
    pluginState = std::string("idle");
    pluginConnected = false;
    isPlaying = false;
    allSamples = generateSimulatedWaveform(kSimulationSeconds, samplesPerSecond);
    cacheAutoGain = 1.0;
    ++waveformGeneration;
    sessionOpen = false;
    restoreIdleLook();
}

void WaveformViewModel::handleWaveformCleared() {
    BRONTEL_ASSERT_MAIN(env_.mainQueue);
    // The connection and the settings stay as they are.
    samplesPerSecond = kDefaultSamplesPerSecond;
    dataSource = DataSource::simulation;
    pluginState = std::string("idle");
    allSamples = generateSimulatedWaveform(kSimulationSeconds, samplesPerSecond);
    cacheAutoGain = 1.0;
    ++waveformGeneration;
}

}  // namespace brontel::model

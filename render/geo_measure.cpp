/*
 * Diagnostic measuring how the waveform scrolls from frame to frame. At each start of playback
 * GeoMeasurement keeps the previous frame's columns, decalageColonnes finds the shift that best
 * aligns them with the current ones, and after kPairs pairs the shifts, time steps and residuals
 * are summarised into one logged line. colonnesDepuisGrille computes the tile path's columns on
 * the CPU by interpolating a whole-pixel grid. Each frame calls noteFrameStart before
 * mesurerGeometrie.
 */
#include "render/geo_measure.h"

#include <cmath>

#include "base/format.h"
#include "render/cadence_stats.h"
#include "support/diagnostic_log.h"

namespace brontel::render {

ColumnShift decalageColonnes(std::span<const float> previous, std::span<const float> current,
                             int max) {
    const size_t m = std::min(previous.size(), current.size());
    // Too few columns to skip 12 at each end and still compare: shift −1.
    if (m < 65) return {-1, 0.0};
    const auto mi = static_cast<int64_t>(m);
    double best = -1;
    int bestShift = 0;
    for (int s = 0; s <= max; ++s) {
        double sum = 0;
        // Every third column, 12 in from each end; the bound shrinks with s so previous[j + s]
        // stays inside. Ties keep the smaller shift.
        for (int64_t j = 12; j + s < mi - 12; j += 3) {
            sum += std::abs(static_cast<double>(current[j]) - previous[j + s]);
        }
        if (best < 0 || sum < best) {
            best = sum;
            bestShift = s;
        }
    }
    double amp = 0;
    int64_t n = 0;
    for (int64_t j = 12; j < mi - 12; j += 3) {
        amp += std::abs(static_cast<double>(current[j]));
        ++n;
    }
    const double a = n > 0 ? amp / static_cast<double>(n) : 0.0;
    const int64_t pairs = (mi - 24) / 3;
    // Mean difference per compared column relative to mean amplitude; e.g. m = 100 gives 25 pairs,
    // and best 5 with amplitude 0.4 gives 50 %.
    const double residual = a > 0 ? best / static_cast<double>(pairs) / a * 100 : 0.0;
    return {bestShift, residual};
}

void colonnesDepuisGrille(const GridSlice& slice, double pps, double leftSeconds, int count,
                          std::vector<float>& grid, std::vector<float>& out) {
    out.clear();
    if (count < 2 || !(pps > 0) || !slice) return;
    const double p = leftSeconds * pps;
    if (!std::isfinite(p)) return;
    const double base = std::floor(p);
    grid.clear();
    // count + 1 samples at whole-pixel times, one pixel apart, so each output can interpolate
    // between two neighbours.
    slice(base / pps, 1 / pps, count + 1, grid);
    if (grid.size() != static_cast<size_t>(count) + 1) return;
    // Example: p = 1000.25 gives base 1000 and f = 0.25, so out[i] lies a quarter of the way from
    // grid[i] to grid[i + 1].
    const auto f = static_cast<float>(p - base);
    out.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) out[i] = grid[i] + (grid[i + 1] - grid[i]) * f;
}

void GeoMeasurement::noteFrameStart(bool isPlaying) {
    // Only the rising edge of playback restarts a capture.
    if (isPlaying && !wasPlaying_) {
        shifts_.clear();
        residus_.clear();
        prev_.reset();
        capturing_ = true;
    }
    wasPlaying_ = isPlaying;
}

void GeoMeasurement::notePath(std::string_view path) {
    if (path != chemin_) {
        prev_.reset();
        chemin_ = std::string(path);
    }
}

std::optional<std::string> GeoMeasurement::mesurerGeometrie(double now,
                                                            std::span<const float> columns) {
    if (!capturing_ || columns.size() <= 64) return std::nullopt;
    // The first frame, or one of a new width, only becomes the reference.
    if (!prev_ || prev_->size() != columns.size()) {
        prev_.emplace(columns.begin(), columns.end());
        prevNow_ = now;
        return std::nullopt;
    }
    const ColumnShift r = decalageColonnes(*prev_, columns, 10);
    residus_.push_back(r.residual);
    shifts_.push_back({(now - prevNow_) * 1000, r.shift});
    if (shifts_.size() < kPairs) {
        prev_->assign(columns.begin(), columns.end());
        prevNow_ = now;
        return std::nullopt;
    }
    capturing_ = false;

    std::vector<double> dts, shifts;
    std::string suite;
    for (size_t i = 0; i < shifts_.size(); ++i) {
        dts.push_back(shifts_[i].dtMs);
        shifts.push_back(shifts_[i].shift);
        // Only the first 40 shifts are listed in the line.
        if (i < 40) {
            if (!suite.empty()) suite += ' ';
            suite += std::to_string(shifts_[i].shift);
        }
    }
    const SeriesStats dt = seriesStats(dts);
    const SeriesStats sh = seriesStats(shifts);
    const SeriesStats res = seriesStats(residus_);
    std::string line = base::sprintf(
        "GEO (%d img, chemin %s) | Δmédia ms med=%.2f sd=%.2f | DÉCALAGE colonnes med=%.0f "
        "moy=%.3f sd=%.2f min=%.0f max=%.0f | RÉSIDU après alignement med=%.2f%% max=%.2f%% | "
        "suite : %s",
        static_cast<int>(shifts_.size()), chemin_, dt.median, dt.stddev, sh.median, sh.mean,
        sh.stddev, sh.min, sh.max, res.median, res.max, suite);
    support::DiagnosticLog::mark(line);
    return line;
}

}  // namespace brontel::render

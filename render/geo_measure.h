#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brontel::render {

struct ColumnShift {
    int shift = -1;
    double residual = 0;  // percent of the mean amplitude
};

// How many columns (0…max) the content moved left from `previous` to `current`, and how well the
// two frames agree once aligned.
ColumnShift decalageColonnes(std::span<const float> previous, std::span<const float> current,
                             int max);

// The columns the tile path shows for a window starting at `leftSeconds`, computed on the CPU
// from the fixed grid; empty when it cannot be computed. `grid` is scratch space.
using GridSlice =
    std::function<void(double start, double step, int count, std::vector<float>& out)>;
void colonnesDepuisGrille(const GridSlice& slice, double pps, double leftSeconds, int count,
                          std::vector<float>& grid, std::vector<float>& out);

// At each start of playback, measures over 90 frames how many columns the picture moves per
// frame and how well consecutive frames line up, then writes one "GEO" line. Main thread only;
// the caller feeds it only while diagnostic logging is on.
class GeoMeasurement {
  public:
    static constexpr size_t kPairs = 90;

    // Every drawn frame, before it is measured.
    void noteFrameStart(bool isPlaying);
    // The drawing path of this frame ("barres" or "tuiles"); a change forgets the previous frame.
    void notePath(std::string_view path);
    bool capturing() const { return capturing_; }
    // Returns the GEO line when this frame completed the measurement (it is logged too).
    std::optional<std::string> mesurerGeometrie(double now, std::span<const float> columns);

    const std::string& chemin() const { return chemin_; }

  private:
    struct Shift {
        double dtMs;
        int shift;
    };
    bool capturing_ = false;
    bool wasPlaying_ = false;
    std::optional<std::vector<float>> prev_;
    double prevNow_ = 0;
    std::vector<Shift> shifts_;
    std::vector<double> residus_;
    std::string chemin_ = "barres";
};

}  // namespace brontel::render

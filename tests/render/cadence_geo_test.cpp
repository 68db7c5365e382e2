/*
 * Tests the render diagnostics that turn per-frame samples into French log lines. CadenceStats
 * gathers counts and durations inside a window measured on the fixture's host clock and returns a
 * CADENCE line once the window closes. GeoMeasurement compares successive column frames with
 * `decalageColonnes` and reports after 90 pairs. `seriesStats` and `colonnesDepuisGrille` are
 * checked directly. LogFixture supplies the clock, moved with `at(ms)`, the captured lines
 * returned by `logLines`, and `loggingOff`.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "log_fixture.h"
#include "render/cadence_stats.h"
#include "render/geo_measure.h"

namespace brontel::render {
namespace {

class CadenceTest : public testing::LogFixture {
  protected:
    CadenceStats stats{queue_.hostClock()};
};

TEST_F(CadenceTest, LineForAFixedWindow) {
    for (int i = 0; i < 5; ++i) stats.noteVsync();
    for (int i = 0; i < 4; ++i) stats.noteTick();
    stats.noteCoalesced();
    for (double d : {3.0, 20.0, 5.0}) stats.noteDrawDuration(d);
    for (double d : {1.5, 2.5}) stats.noteGpuDuration(d);
    for (double d : {-1.0, 0.5, 2.0}) stats.noteClockOffset(d);
    // Each row holds a host time in ms and a media time in s. The intervals 600, 800 and 700 give
    // median 700 and population deviation sqrt((100² + 100² + 0)/3) = 81.65, and the media
    // advances in the same steps.
    const double frames[][2] = {{0, 10.0}, {600, 10.6}, {1400, 11.4}, {2100, 12.1}};
    std::optional<std::string> line;
    for (const auto& f : frames) {
        at(f[0]);
        line = stats.noteCanvasDraw(f[1]);
    }
    ASSERT_TRUE(line);
    // Four frames over 2.1 s give 4 / 2.1 = 1.9/s. Draw times 3, 20 and 5 give median 5, and one
    // of them is above 16.7. Offsets of −1 and +2 give amplitude 3, which is 3 ms / 2100 ms =
    // 0.14%.
    const std::string expected =
        "CADENCE 2.1s | vsyncs=5 demandes=4 PEINTES=4 (1.9/s) fusionnees=1 | INTERVALLE ms: "
        "med=700.00 ecart-type=81.65 min=600.00 max=800.00 (>5ms=2) | AVANCE MEDIA ms: "
        "med=700.00 ecart-type=81.65 min=600.00 max=800.00 (>5ms=2) | DUREE DESSIN ms: med=5.00 "
        "max=20.00 (>16.7ms=1) | TEMPS GPU ms: med=2.50 max=2.50 (n=2) | RATTRAPAGE ms: "
        "min=-1.0 max=+2.0 amplitude=3.0 (0.14% de vitesse)";
    EXPECT_EQ(*line, expected);
    EXPECT_EQ(logLines("CADENCE"), std::vector<std::string>{expected});

    // The next window starts empty but keeps the last frame as its reference.
    at(2116);
    // The interval from the kept frame at 2100 to 2116 is 16 ms, and this draw alone is counted in
    // the new window.
    stats.noteCanvasDraw(12.116);
    const std::string next = stats.summary(1.0);
    EXPECT_NE(next.find("vsyncs=0 demandes=0 PEINTES=1 "), std::string::npos) << next;
    EXPECT_NE(next.find("INTERVALLE ms: med=16.00 "), std::string::npos) << next;
}

TEST_F(CadenceTest, WindowWaitsForThreeIntervals) {
    at(0);
    stats.noteCanvasDraw(0);
    at(2500);
    // By this point the window spans 2.5 s, yet no line comes until a third interval exists.
    EXPECT_FALSE(stats.noteCanvasDraw(2.5));
    at(2600);
    EXPECT_FALSE(stats.noteCanvasDraw(2.6));
    at(2700);
    const auto line = stats.noteCanvasDraw(2.7);
    ASSERT_TRUE(line);
    // Four frames over 2.7 s give 4 / 2.7 = 1.48, shown as 1.5/s.
    EXPECT_EQ(line->rfind("CADENCE 2.7s | vsyncs=0 demandes=0 PEINTES=4 (1.5/s)", 0), 0u);
    // Empty series read as zeros.
    EXPECT_NE(line->find("TEMPS GPU ms: med=0.00 max=0.00 (n=0)"), std::string::npos);
}

TEST_F(CadenceTest, NothingIsRecordedWhileLoggingIsOff) {
    loggingOff();
    stats.noteVsync();
    stats.noteDrawDuration(4);
    for (int i = 0; i < 5; ++i) {
        at(i * 1000.0);
        EXPECT_FALSE(stats.noteCanvasDraw(i));
    }
    // With logging off, the vsync and the draws leave every counter at zero.
    EXPECT_EQ(stats.summary(1).rfind("CADENCE 1.0s | vsyncs=0 demandes=0 PEINTES=0", 0), 0u);
}

TEST(SeriesStats, UpperMiddleAndPopulationDeviation) {
    const std::vector<double> even{4, 1, 3, 2};
    // Sorted, the values are 1, 2, 3, 4; the upper of the two middle values gives a median of 3.
    // The mean is 2.5, and the squared deviations sum to 5, so 5 / 4 = 1.25.
    const SeriesStats s = seriesStats(even);
    EXPECT_EQ(s.median, 3);
    EXPECT_DOUBLE_EQ(s.stddev, std::sqrt(1.25));
    EXPECT_EQ(s.min, 1);
    EXPECT_EQ(s.max, 4);
    const SeriesStats none = seriesStats({});
    EXPECT_EQ(none.median, 0);
    EXPECT_EQ(none.max, 0);
}

// A deterministic landscape read from absolute column c.
float landscape(int c) {
    return 0.5f +
           0.4f * std::sin(static_cast<float>(c) * 0.3f) * std::cos(static_cast<float>(c) * 0.071f);
}

// The frame holds columns `offset` to `offset + width - 1` of the landscape, so frameAt(3) is
// frameAt(0) moved left by three columns.
std::vector<float> frameAt(int offset, int width = 200) {
    std::vector<float> v(static_cast<size_t>(width));
    for (int j = 0; j < width; ++j) v[static_cast<size_t>(j)] = landscape(j + offset);
    return v;
}

TEST(DecalageColonnes, FindsTheShiftAndTheResidual) {
    struct Case {
        const char* what;
        std::vector<float> prev, cur;
        int shift;
        double residual;
    } cases[] = {
        {"identical", frameAt(0), frameAt(0), 0, 0},
        {"moved left by 3", frameAt(0), frameAt(3), 3, 0},
        {"moved left by 10", frameAt(5), frameAt(15), 10, 0},
        {"too short", frameAt(0, 64), frameAt(0, 64), -1, 0},
        {"silence", std::vector<float>(200, 0), std::vector<float>(200, 0), 0, 0},
        // A level change sums fewer differences at larger shifts, so the largest wins: 22
        // differences of 0.1 over 25 pairs of a 0.6 mean.
        {"level change", std::vector<float>(100, 0.5f), std::vector<float>(100, 0.6f), 10,
         22 * 0.1 / 25 / 0.6 * 100},
    };
    for (const auto& c : cases) {
        const ColumnShift r = decalageColonnes(c.prev, c.cur, 10);
        EXPECT_EQ(r.shift, c.shift) << c.what;
        EXPECT_NEAR(r.residual, c.residual, 1e-3) << c.what;
    }
}

TEST(ColonnesDepuisGrille, InterpolatesTheFixedGridAtTheScrollPosition) {
    std::vector<double> starts;
    GridSlice slice = [&](double start, double step, int count, std::vector<float>& out) {
        starts.push_back(start);
        out.resize(static_cast<size_t>(count));
        for (int j = 0; j < count; ++j)
            out[static_cast<size_t>(j)] = static_cast<float>(
                std::round((start + j * step) * 100));  // the media pixel index, at 100 px/s
    };
    std::vector<float> grid, out;
    // At 100 px/s, the left edge 12.3425 s is pixel 1234.25. The slice is asked from the whole
    // pixel 1234 (12.34 s), and the outputs are interpolated to 1234.25, 1235.25 and onward.
    colonnesDepuisGrille(slice, 100, 12.3425, 4, grid, out);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_DOUBLE_EQ(starts.at(0), 1234 / 100.0);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(out[static_cast<size_t>(i)], 1234.25 + i, 1e-3);

    struct Bad {
        double pps, left;
        int count;
    } bad[] = {{0, 1, 10}, {-5, 1, 10}, {100, 1, 1}, {100, NAN, 10}, {100, INFINITY, 10}};
    for (const auto& b : bad) {
        colonnesDepuisGrille(slice, b.pps, b.left, b.count, grid, out);
        EXPECT_TRUE(out.empty());
    }
    GridSlice shortSlice = [](double, double, int count, std::vector<float>& out) {
        out.assign(static_cast<size_t>(count - 1), 0.0f);
    };
    // A slice that returns one value fewer than asked must also leave `out` empty.
    colonnesDepuisGrille(shortSlice, 100, 1, 10, grid, out);
    EXPECT_TRUE(out.empty());
}

class GeoTest : public testing::LogFixture {};

TEST_F(GeoTest, NinetyPairsAfterPlaybackStartsGiveOneLine) {
    GeoMeasurement geo;
    geo.noteFrameStart(false);
    EXPECT_FALSE(geo.mesurerGeometrie(0, frameAt(0)));  // not playing: nothing measured
    int offset = 0;
    std::optional<std::string> line;
    // The 91 frames give 90 pairs; the first frame is only the reference. The offset steps
    // alternate 2, 3, 2, 3, so the shifts split 45 and 45: the median is 3 (upper middle), the
    // mean 2.5, the deviation 0.5, and the residual 0 because each shift is exact.
    for (int k = 0; k <= 90; ++k) {
        geo.noteFrameStart(true);
        EXPECT_TRUE(geo.capturing());
        line = geo.mesurerGeometrie(k * 0.016, frameAt(offset));
        offset += k % 2 == 0 ? 2 : 3;
    }
    ASSERT_TRUE(line);
    EXPECT_FALSE(geo.capturing());
    std::string suite;
    // The expected `suite` lists only the first 40 shifts, starting with 2.
    for (int i = 0; i < 40; ++i) suite += i == 0 ? "2" : (i % 2 ? " 3" : " 2");
    const std::string expected =
        "GEO (90 img, chemin barres) | Δmédia ms med=16.00 sd=0.00 | DÉCALAGE colonnes med=3 "
        "moy=2.500 sd=0.50 min=2 max=3 | RÉSIDU après alignement med=0.00% max=0.00% | suite : " +
        suite;
    EXPECT_EQ(*line, expected);
    EXPECT_EQ(logLines("GEO"), std::vector<std::string>{expected});

    // Still playing: no new capture until the next start.
    geo.noteFrameStart(true);
    EXPECT_FALSE(geo.capturing());
    geo.noteFrameStart(false);
    geo.noteFrameStart(true);
    EXPECT_TRUE(geo.capturing());
}

TEST_F(GeoTest, PathChangeAndNarrowFramesRestartTheReference) {
    GeoMeasurement geo;
    geo.noteFrameStart(true);
    geo.mesurerGeometrie(0, frameAt(0));
    geo.notePath("tuiles");
    EXPECT_EQ(geo.chemin(), "tuiles");
    // After `notePath`, this frame becomes the new reference; the line then names the path
    // "tuiles" instead of the "barres" shown when no path was set.
    geo.mesurerGeometrie(0.016, frameAt(2));       // a new reference, no pair
    geo.mesurerGeometrie(0.032, frameAt(4, 64));   // too narrow: ignored
    // This 300-wide frame is the reference for the remaining pairs: 89 give no line, and the 90th,
    // below, does.
    geo.mesurerGeometrie(0.032, frameAt(4, 300));  // another length: a new reference
    for (int k = 0; k < 89; ++k)
        EXPECT_FALSE(geo.mesurerGeometrie(0.048 + k * 0.016, frameAt(6 + 2 * k, 300)));
    const auto line = geo.mesurerGeometrie(2, frameAt(6 + 2 * 89, 300));
    ASSERT_TRUE(line);
    EXPECT_EQ(line->rfind("GEO (90 img, chemin tuiles) |", 0), 0u);
}

}  // namespace
}  // namespace brontel::render

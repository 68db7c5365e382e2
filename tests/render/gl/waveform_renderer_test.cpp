/*
 * Renders real frames with WaveformRenderer into an offscreen 3.3 core framebuffer, then reads the
 * pixels back. The checks cover coverage, colours, the playhead, column limits, the tile path
 * against the bar path, caches and failure reporting. For each test, RendererTest makes a context
 * current on an offscreen surface, builds a view model holding 60 s of samples, and creates the
 * renderer through renderer() or bars(). target() supplies a texture-backed framebuffer whose
 * bounds in points are its size divided by the scale. frame() draws, expects no GL error and
 * returns the image, so an error fails the test at the draw that raised it.
 */
#include <gtest/gtest.h>

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>
#include <QOpenGLVersionFunctionsFactory>
#include <QSurfaceFormat>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "../log_fixture.h"
#include "model/waveform_view_model.h"
#include "render/gl/waveform_renderer.h"

namespace brontel::render::gl {
namespace {

// Requests a 3.3 core profile with an 8-bit alpha channel. The same format is set on both the
// surface and the context so the two match.
QSurfaceFormat coreFormat() {
    QSurfaceFormat f;
    f.setVersion(3, 3);
    f.setProfile(QSurfaceFormat::CoreProfile);
    f.setAlphaBufferSize(8);
    return f;
}

// RGBA8 pixels read back from an offscreen framebuffer; rows from the top.
struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;  // bottom-up, as GL reads
    // Rows are stored bottom-up while yTop counts from the top. In a 41-row image, yTop 0 is row
    // 40 and yTop 20 is row 20.
    const uint8_t* at(int x, int yTop) const {
        const int row = height - 1 - yTop;
        return &rgba[(static_cast<size_t>(row) * width + x) * 4];
    }
    double alpha(int x, int yTop) const { return at(x, yTop)[3] / 255.0; }
    double red(int x, int yTop) const { return at(x, yTop)[0] / 255.0; }
};

class RendererTest : public testing::LogFixture {
  protected:
    void SetUp() override {
        LogFixture::SetUp();
        surface_.setFormat(coreFormat());
        surface_.create();
        context_.setFormat(coreFormat());
        ASSERT_TRUE(context_.create());
        ASSERT_TRUE(context_.makeCurrent(&surface_));
        f_ = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_3_3_Core>(&context_);
        ASSERT_TRUE(f_);
        ASSERT_TRUE(f_->initializeOpenGLFunctions());

        // Defaults: gain 1, a 4 s lookahead at ratio 0.2 (a 5 s window), no outline, a white
        // waveform and a red playhead. The samples are 6000 values of 0.5.
        vm_ = model::WaveformViewModel::create(
            {queue_, queue_.hostClock(), queue_.wallClock(), prefs_});
        vm_->manualGain = 1.0;
        vm_->lookaheadSeconds = 4.0;
        vm_->playheadRatio = 0.2;
        vm_->waveformOutline = 0.0;
        vm_->waveformColor = model::Color{1, 1, 1, 1};
        vm_->playheadColor = model::Color{1, 0, 0, 1};
        learned(std::vector<float>(6000, 0.5f));
    }
    void TearDown() override {
        // The renderer and the framebuffer are deleted before doneCurrent, while their GL context
        // is still current.
        renderer_.reset();
        releaseTarget();
        vm_.reset();
        context_.doneCurrent();
        LogFixture::TearDown();
    }

    void learned(std::vector<float> samples) {
        // At 100 samples per second, 6000 samples cover 60 s. Each call also increments
        // waveformGeneration alongside the new samples.
        vm_->allSamples = std::move(samples);
        vm_->samplesPerSecond = 100;
        vm_->dataSource = model::DataSource::plugin;
        ++vm_->waveformGeneration;
    }

    WaveformRenderer& renderer(WaveformRenderer::Options options = {}) {
        renderer_ = std::make_unique<WaveformRenderer>(std::move(options));
        return *renderer_;
    }
    // disableTiles forces the bar path, so renderers made by bars() never draw tiles.
    WaveformRenderer& bars() { return renderer({.entryOverrides = {}, .disableTiles = true}); }

    void releaseTarget() {
        if (fbo_) f_->glDeleteFramebuffers(1, &fbo_);
        if (tex_) f_->glDeleteTextures(1, &tex_);
        fbo_ = tex_ = 0;
    }
    // An RGBA8 framebuffer of w × h device pixels; `scale` device pixels per point.
    WaveformRenderer::Target target(int w, int h, double scale = 1.0) {
        releaseTarget();
        f_->glGenTextures(1, &tex_);
        f_->glBindTexture(GL_TEXTURE_2D, tex_);
        f_->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        f_->glGenFramebuffers(1, &fbo_);
        f_->glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
        f_->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex_, 0);
        EXPECT_EQ(f_->glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
        // Bounds are in points: an 820 × 130 target at scale 2 reports 410 × 65 points.
        return {fbo_, w, h, w / scale, h / scale};
    }
    Image read(const WaveformRenderer::Target& t) {
        Image img{t.width, t.height, std::vector<uint8_t>(size_t(t.width) * t.height * 4)};
        f_->glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
        // Rows are read tightly packed to match the vector of width × height × 4 bytes.
        f_->glPixelStorei(GL_PACK_ALIGNMENT, 1);
        f_->glReadPixels(0, 0, t.width, t.height, GL_RGBA, GL_UNSIGNED_BYTE, img.rgba.data());
        return img;
    }
    Image frame(WaveformRenderer& r, double media, const WaveformRenderer::Target& t,
                WaveformRenderer::Report* report = nullptr) {
        auto rep = r.draw(*vm_, media, t);
        if (report) *report = rep;
        EXPECT_EQ(f_->glGetError(), GLenum(GL_NO_ERROR));
        return read(t);
    }
    // The amplitude whose bar reaches `hPx` device pixels above the centre line.
    double amplitudeFor(double hPx, int h, double boundsH) {
        const float scale = static_cast<float>(std::max(0.0, (boundsH - 8) * 0.85) / boundsH);
        return hPx / (scale * h * 0.5);
    }

    QOffscreenSurface surface_;
    QOpenGLContext context_;
    QOpenGLFunctions_3_3_Core* f_ = nullptr;
    std::shared_ptr<model::WaveformViewModel> vm_;
    std::unique_ptr<WaveformRenderer> renderer_;
    GLuint fbo_ = 0, tex_ = 0;
};

// An odd height puts the centre line on a pixel centre: the pixel k rows above it has yPx = k.
// Each case has the same hPx − yPx and hPx + yPx as the documented samples (hPx 2, yPx 1.7 →
// 0.8; hPx 2, yPx 2.3 → 0.2; hPx 0.3, yPx 0 → 0.6; hPx 0, yPx 0.4 → 0).
TEST_F(RendererTest, AnalyticEdgeCoverage) {
    struct Case {
        double hPx;
        int rowsAbove;
        double coverage;
    } cases[] = {{1.3, 1, 0.8}, {1.7, 2, 0.2}, {0.3, 0, 0.6}, {0.0, 0, 0.0}, {3.0, 1, 1.0}};
    auto& r = bars();
    const auto t = target(64, 41);
    // Each case draws bars into a 64 × 41 target at media 30, then samples column 40 in the two
    // rows that mirror each other around centre row 20.
    for (const auto& c : cases) {
        learned(std::vector<float>(6000, static_cast<float>(amplitudeFor(c.hPx, 41, 41))));
        const Image img = frame(r, 30, t);
        const int centre = 20;
        EXPECT_NEAR(img.alpha(40, centre - c.rowsAbove), c.coverage, 2.5 / 255) << c.hPx;
        EXPECT_NEAR(img.alpha(40, centre + c.rowsAbove), c.coverage, 2.5 / 255) << c.hPx;
        // Colour is never multiplied by coverage in the source: white blended over transparent.
        if (c.coverage > 0.1) {
            EXPECT_NEAR(img.red(40, centre - c.rowsAbove), c.coverage, 3.0 / 255);
        }
    }
}

// A width of 200 at ratio 0.5 puts the playhead at x = 100. A past pixel at x has alpha ((x + 0.5)
// / 100)², so x = 97 gives 0.975² ≈ 0.951.
TEST_F(RendererTest, PastFadesQuadraticallyAndTheFutureKeepsItsAlpha) {
    vm_->playheadRatio = 0.5;
    vm_->waveformColor = model::Color{0.0, 0.5, 1.0, 0.5};
    learned(std::vector<float>(6000, 1.0f));
    auto& r = bars();
    const auto t = target(200, 61);
    const Image img = frame(r, 30, t);
    for (int x : {10, 25, 50, 75, 97}) {
        const double tt = (x + 0.5) / 200 / 0.5;
        EXPECT_NEAR(img.alpha(x, 30), tt * tt, 2.0 / 255) << x;
    }
    // The past is drawn in its lightened colour (red 0 → 0.7).
    EXPECT_NEAR(img.red(97, 30), 0.7 * 0.975 * 0.975, 2.0 / 255);
    // Right of the playhead the alpha stays at 0.5, and blue is stored as 1.0 × 0.5.
    for (int x : {103, 150, 199}) {
        EXPECT_NEAR(img.alpha(x, 30), 0.5, 2.0 / 255) << x;
        EXPECT_NEAR(img.at(x, 30)[2] / 255.0, 0.5, 2.0 / 255) << x;  // blue 1.0 × alpha 0.5
    }
}

// With silence and outline 1, only the outline's zero line appears: three black rows around centre
// 20, right of the playhead at x = 100. Left of the playhead nothing is drawn at all.
TEST_F(RendererTest, SilenceShowsTheZeroLineOnlyRightOfThePlayhead) {
    vm_->waveformOutline = 1.0;
    vm_->playheadRatio = 0.5;
    learned(std::vector<float>(6000, 0.0f));
    auto& r = bars();
    const auto t = target(200, 41);
    const Image img = frame(r, 30, t);
    for (int x : {20, 60, 95}) {
        for (int y = 10; y < 31; ++y) EXPECT_EQ(img.at(x, y)[3], 0) << x << "," << y;
    }
    for (int x : {110, 150, 190}) {
        for (int y : {19, 20, 21}) {
            EXPECT_NEAR(img.alpha(x, y), 1.0, 2.0 / 255) << x << "," << y;
            EXPECT_EQ(img.at(x, y)[0], 0);  // black
        }
        EXPECT_EQ(img.at(x, 17)[3], 0);
        EXPECT_EQ(img.at(x, 23)[3], 0);
    }
}

// Ratios 0.9995 and 0.0 are clamped to 0.999 and 0.001. The red line therefore stays inside the
// 1000-pixel target, at x = 998 and x = 1.
TEST_F(RendererTest, PlayheadIsKeptOffBothEdges) {
    learned(std::vector<float>(6000, 0.0f));
    struct Case {
        double ratio;
        int inside, outside;
    } cases[] = {{0.9995, 998, 990}, {0.0, 1, 10}, {0.5, 500, 510}};
    auto& r = bars();
    const auto t = target(1000, 101);
    for (const auto& c : cases) {
        vm_->playheadRatio = c.ratio;
        const Image img = frame(r, 30, t);
        EXPECT_GT(img.red(c.inside, 50), 0.95) << c.ratio;
        EXPECT_EQ(img.at(c.outside, 50)[3], 0) << c.ratio;
    }
}

// The 10000-pixel target is capped at 8192 columns, stretched over the whole width. The 2-pixel
// target uses 2 geometry columns, while the report counts 64 drawn.
TEST_F(RendererTest, ColumnCountLimits) {
    auto& r = bars();
    learned(std::vector<float>(20000, 1.0f));
    vm_->lookaheadSeconds = 80;  // 100 s window: 10000 source samples, 20000 columns allowed
    vm_->playheadRatio = 0.2;
    WaveformRenderer::Report report;
    const auto wide = target(10000, 21);
    Image img = frame(r, 50, wide, &report);
    EXPECT_EQ(report.columnsDrawn, 8192);
    EXPECT_GT(img.alpha(9999, 10), 0.99);  // the columns span the whole width
    const auto narrow = target(2, 21);
    img = frame(r, 50, narrow, &report);
    EXPECT_EQ(report.geometry.columns, 2);
    EXPECT_EQ(report.columnsDrawn, 64);
    EXPECT_GT(img.alpha(0, 10), 0.99);
    EXPECT_GT(img.alpha(1, 10), 0.99);
}

// Produces a slowly varying signal between 0.1 and 0.9, so both paths see the same smooth shapes.
std::vector<float> speechLike(size_t n) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / 100;
        v[i] = static_cast<float>(0.5 + 0.4 * std::sin(t * 1.7) * std::sin(t * 0.31));
    }
    return v;
}

// Both paths render the same frame at scale 2 into the same target. The check allows a mean byte
// difference under 1 % and fewer than 0.5 % of bytes differing by more than 64.
TEST_F(RendererTest, TilePathMatchesTheBarPath) {
    vm_->waveformOutline = 0.5;
    vm_->playheadRatio = 0.3;
    vm_->waveformColor = model::Color{0.3, 0.5, 0.9, 0.8};
    learned(speechLike(6000));
    const auto t = target(820, 130, 2.0);
    WaveformRenderer::Report tiled, barred;
    WaveformRenderer& tiles = renderer();
    ASSERT_TRUE(tiles.hasTileCache());
    const Image a = frame(tiles, 23.456, t, &tiled);
    EXPECT_STREQ(tiled.path, "tuiles");
    EXPECT_GE(tiled.tilesDrawn, 1);
    WaveformRenderer& plain = bars();
    const Image b = frame(plain, 23.456, t, &barred);
    EXPECT_STREQ(barred.path, "barres");

    double sum = 0;
    int worse = 0;
    for (size_t i = 0; i < a.rgba.size(); ++i) {
        const int d = std::abs(int(a.rgba[i]) - int(b.rgba[i]));
        sum += d;
        if (d > 64) ++worse;
    }
    const double mean = sum / static_cast<double>(a.rgba.size()) / 255;
    EXPECT_LT(mean, 0.01);
    // Edge pixels may differ (box-filtered bars against 4-sample coverage), never whole areas.
    EXPECT_LT(worse, static_cast<int>(a.rgba.size() / 200));
}

// Simulation data is drawn with bars and plugin data with tiles. A second identical frame reuses
// the rendered tile, so tileRenders stays at 1.
TEST_F(RendererTest, SimulationAndUnusableWindowsUseBars) {
    auto& r = renderer();
    const auto t = target(400, 100);
    WaveformRenderer::Report report;
    vm_->dataSource = model::DataSource::simulation;
    frame(r, 2, t, &report);
    EXPECT_STREQ(report.path, "barres");
    vm_->dataSource = model::DataSource::plugin;
    frame(r, 2, t, &report);
    EXPECT_STREQ(report.path, "tuiles");
    EXPECT_EQ(r.tileRenders(), 1);
    frame(r, 2, t, &report);  // same tile again: no render
    EXPECT_EQ(r.tileRenders(), 1);
}

// Media −100 with ratio 0 puts the whole 5 s window before time 0. The tile there holds only the
// black zero line, with nothing 4 rows above the centre.
TEST_F(RendererTest, TileBeforeTimeZeroHoldsOnlyTheZeroLine) {
    vm_->waveformOutline = 1.0;
    vm_->playheadRatio = 0.0;
    auto& r = renderer();
    const auto t = target(400, 101);
    WaveformRenderer::Report report;
    const Image img = frame(r, -100, t, &report);  // the whole window before time 0
    ASSERT_STREQ(report.path, "tuiles");
    const int centre = 50;
    for (int x : {50, 200, 390}) {
        EXPECT_NEAR(img.alpha(x, centre), 1.0, 3.0 / 255) << x;
        EXPECT_LT(img.at(x, centre)[0], 3) << x;  // black outline, no fill
        EXPECT_EQ(img.at(x, centre - 4)[3], 0) << x;
    }
}

TEST_F(RendererTest, TileCacheOnTheGpuReusesEvictedTextures) {
    auto& r = renderer();
    const auto t = target(400, 100);
    // 400 px over 5 s: one tile covers 25.6 s; walk over ten tiles.
    for (int i = 0; i < 10; ++i) frame(r, 1 + i * 25.6, t);
    ASSERT_TRUE(r.tileCache());
    // After ten tiles the cache holds 8, so the earliest were evicted. Redrawing the last window
    // renders nothing new.
    EXPECT_EQ(r.tileCache()->tileCount(), 8u);
    const int renders = r.tileRenders();
    frame(r, 1 + 9 * 25.6, t);
    EXPECT_EQ(r.tileRenders(), renders);
    vm_->manualGain = 1.2;  // new tile key: textures kept, tiles rendered again
    frame(r, 1 + 9 * 25.6, t);
    EXPECT_GT(r.tileRenders(), renders);
    // After the gain change, at least six textures sit in the spare pool.
    EXPECT_GE(r.tileCache()->spareCount(), 6u);
    EXPECT_EQ(f_->glGetError(), GLenum(GL_NO_ERROR));
}

// Identical media and settings reuse the columns from the last visibleSamples call. A 0.01 s
// change of media, or a new lookahead, computes them again.
TEST_F(RendererTest, StoppedTransportReusesItsColumns) {
    auto& r = bars();
    const auto t = target(300, 60);
    frame(r, 12, t);
    frame(r, 12, t);
    frame(r, 12, t);
    EXPECT_EQ(r.visibleSamplesCalls(), 1);
    frame(r, 12.01, t);
    EXPECT_EQ(r.visibleSamplesCalls(), 2);
    vm_->lookaheadSeconds = 5;
    frame(r, 12.01, t);
    EXPECT_EQ(r.visibleSamplesCalls(), 3);
}

TEST_F(RendererTest, BadInputDrawsNothingOrEmpty) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    auto& r = renderer();
    struct Case {
        const char* what;
        int w, h;
        double media;
        bool empty;
        WaveformRenderer::Outcome outcome;
    } cases[] = {
        {"zero width", 0, 50, 10, false, WaveformRenderer::Outcome::noDrawable},
        {"zero height", 50, 0, 10, false, WaveformRenderer::Outcome::noDrawable},
        {"NaN media", 200, 50, nan, false, WaveformRenderer::Outcome::drawn},
        {"infinite media", 200, 50, inf, false, WaveformRenderer::Outcome::drawn},
        {"empty waveform", 200, 50, 10, true, WaveformRenderer::Outcome::drawn},
        {"one pixel high", 200, 1, 10, false, WaveformRenderer::Outcome::drawn},
        {"one pixel", 1, 1, 10, false, WaveformRenderer::Outcome::drawn},
    };
    for (const auto& c : cases) {
        learned(c.empty ? std::vector<float>{} : std::vector<float>(6000, 0.7f));
        const auto t = target(std::max(c.w, 1), std::max(c.h, 1));
        // The framebuffer is at least 1 × 1, but used carries the case's own size. Zero sizes
        // therefore reach draw without creating a zero-sized framebuffer.
        WaveformRenderer::Target used = t;
        used.width = c.w;
        used.height = c.h;
        const auto report = r.draw(*vm_, c.media, used);
        EXPECT_EQ(report.outcome, c.outcome) << c.what;
        EXPECT_EQ(f_->glGetError(), GLenum(GL_NO_ERROR)) << c.what;
        // Only frames wider and taller than 2 pixels are read back, checking x = 190 on the centre
        // row.
        if (c.outcome == WaveformRenderer::Outcome::drawn && c.w > 2 && c.h > 2) {
            // Nothing but the playhead: the centre row is empty away from it.
            const Image img = read(t);
            EXPECT_EQ(img.at(190, c.h / 2)[3], 0) << c.what;
        }
    }
}

TEST_F(RendererTest, RefusedProgramsAreReported) {
    {
        // An invalid tile blit fragment shader leaves the renderer without a tile cache, yet draws
        // still succeed through the bar path.
        WaveformRenderer r({.entryOverrides = {{"tileblit_fragment", "#version 330 core\nnope"}}});
        EXPECT_FALSE(r.hasTileCache());
        const auto t = target(200, 50);
        EXPECT_EQ(r.draw(*vm_, 10, t).outcome, WaveformRenderer::Outcome::drawn);
    }
    // The refusal and the resulting tile unavailability are each logged exactly once.
    auto refused = logLines("PIPELINE METAL REFUSÉ (tileblit_vertex/tileblit_fragment) : ");
    EXPECT_EQ(refused.size(), 1u);
    EXPECT_EQ(logLines("TUILES INDISPONIBLES"),
              std::vector<std::string>{"TUILES INDISPONIBLES : pipeline refusé par ce GPU "
                                       "(fill=true outline=true blit=false). Rendu de la waveform "
                                       "en barres, comme avant le 2026-09-04."});
    {
        // A broken bar vertex shader makes every draw report pipelinesMissing without raising a GL
        // error.
        WaveformRenderer r(
            {.entryOverrides = {{"bar_vertex", "#version 330 core\nvoid main() {"}}});
        const auto t = target(200, 50);
        EXPECT_EQ(r.draw(*vm_, 10, t).outcome, WaveformRenderer::Outcome::pipelinesMissing);
        EXPECT_EQ(r.draw(*vm_, 10, t).outcome, WaveformRenderer::Outcome::pipelinesMissing);
        EXPECT_EQ(f_->glGetError(), GLenum(GL_NO_ERROR));
    }
    // Two failed draws still produce a single refusal line and a single dead-render line.
    EXPECT_EQ(logLines("PIPELINE METAL REFUSÉ (bar_vertex/bar_fragment) : ").size(), 1u);
    EXPECT_EQ(logLines("RENDU MORT"),
              std::vector<std::string>{"RENDU MORT : pipeline Metal absent (bar=false solid=true "
                                       "tri=true buffers=3). La waveform ne sera PAS dessinée."});
}

// onGpuDuration receives times only when collectGpuTimes runs. After glFinish, at least three of
// the five frames report a non-negative duration.
TEST_F(RendererTest, GpuTimeIsReportedOnceTheFrameIsDone) {
    auto& r = bars();
    std::vector<double> times;
    r.onGpuDuration = [&](double ms) { times.push_back(ms); };
    const auto t = target(400, 100);
    for (int i = 0; i < 5; ++i) frame(r, 10 + i * 0.016, t);
    f_->glFinish();
    r.collectGpuTimes();
    EXPECT_GE(times.size(), 3u);
    for (double ms : times) EXPECT_GE(ms, 0);
}

}  // namespace
}  // namespace brontel::render::gl

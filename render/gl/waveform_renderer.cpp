/*
 * Draws each waveform frame with OpenGL 3.3 core. The constructor compiles the bar, solid and
 * triangle programs and, when allowed, the tile programs; it also creates a ring of heights
 * buffers, two vertex arrays and one timer query per frame slot. When the tile programs build and
 * the GPU offers 4 samples, it creates a GlTileFactory that feeds a WaveformTileCache. draw()
 * waits on the fence of the frame drawn three slots earlier and times the frame when that slot's
 * query is free. It then clears the target and draws cached tiles, or bars as the fallback, with
 * the playhead last. Fences, queries and frameSlot_ advance together over kFramesInFlight slots,
 * and a tile render leaves the factory's framebuffer bound, so the target is rebound before each
 * blit.
 */
#include "render/gl/waveform_renderer.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>
#include <QOpenGLVersionFunctionsFactory>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "base/format.h"
#include "model/waveform_view_model.h"
#include "render/gl/shader_source.h"
#include "support/diagnostic_log.h"

namespace brontel::render::gl {

namespace {

// This is the longest wait for a slot's fence before the frame is skipped: 33,000,000 ns is 33 ms,
// about two frames at 60 Hz.
constexpr GLuint64 kBufferWaitNs = 33'000'000;  // 33 ms

const char* yesNo(bool v) {
    return v ? "true" : "false";
}

// Empties the error queue so that the next glGetError reports only the calls that follow. The
// limit of 16 ends the loop even if errors keep being reported.
void drainErrors(QOpenGLFunctions_3_3_Core* f) {
    for (int i = 0; i < 16 && f->glGetError() != GL_NO_ERROR; ++i) {
    }
}

}  // namespace

// Tiles as RG8 textures, rendered through one 4-sample RG8 renderbuffer and resolved with
// glBlitFramebuffer; fill and outline share the program and differ by their write masks.
class GlTileFactory final : public TileTextureFactory {
  public:
    // Attribute 0 reads one float per instance (divisor 1) from a buffer sized for kTileTexels
    // amplitudes, so one instanced draw of 6 vertices gives one quad per texel column. Both
    // framebuffers start empty: makeMultisampleTarget attaches the renderbuffer later, and
    // renderTile attaches the texture.
    GlTileFactory(QOpenGLFunctions_3_3_Core* f, unsigned program, int uniforms)
        : f_(f), program_(program), uniforms_(uniforms) {
        f_->glGenVertexArrays(1, &vao_);
        f_->glGenBuffers(1, &amplitudes_);
        f_->glBindVertexArray(vao_);
        f_->glBindBuffer(GL_ARRAY_BUFFER, amplitudes_);
        f_->glBufferData(GL_ARRAY_BUFFER, kTileTexels * sizeof(float), nullptr, GL_DYNAMIC_DRAW);
        f_->glEnableVertexAttribArray(0);
        f_->glVertexAttribPointer(0, 1, GL_FLOAT, GL_FALSE, sizeof(float), nullptr);
        f_->glVertexAttribDivisor(0, 1);
        f_->glBindVertexArray(0);
        f_->glGenFramebuffers(1, &msFbo_);
        f_->glGenFramebuffers(1, &resolveFbo_);
    }
    // The renderbuffer is detached and freed first, while msFbo_ still exists to detach it from.
    ~GlTileFactory() override {
        releaseMultisampleTarget();
        f_->glDeleteFramebuffers(1, &msFbo_);
        f_->glDeleteFramebuffers(1, &resolveFbo_);
        f_->glDeleteBuffers(1, &amplitudes_);
        f_->glDeleteVertexArrays(1, &vao_);
    }

    // Errors are drained beforehand so that any error seen after the allocation belongs to this
    // texture. In that case the texture is deleted and 0 is returned as the failure handle. There
    // is a single level with linear filtering and clamped edges, so sampling never wraps into the
    // opposite edge of the tile.
    TextureHandle makeTileTexture(int height) override {
        drainErrors(f_);
        GLuint tex = 0;
        f_->glGenTextures(1, &tex);
        f_->glBindTexture(GL_TEXTURE_2D, tex);
        f_->glTexImage2D(GL_TEXTURE_2D, 0, GL_RG8, kTileTexels, height, 0, GL_RG, GL_UNSIGNED_BYTE,
                         nullptr);
        f_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        f_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        f_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        f_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        f_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        f_->glBindTexture(GL_TEXTURE_2D, 0);
        if (f_->glGetError() != GL_NO_ERROR) {
            f_->glDeleteTextures(1, &tex);
            return 0;
        }
        return tex;
    }
    void releaseTileTexture(TextureHandle texture) override {
        auto tex = static_cast<GLuint>(texture);
        f_->glDeleteTextures(1, &tex);
    }
    // Replaces any previous target with a 4-sample RG8 renderbuffer of this height attached to
    // msFbo_. If the framebuffer is incomplete or a GL error occurs, the renderbuffer is released
    // and msRb_ goes back to 0, so renderTile refuses to draw until a later call succeeds.
    bool makeMultisampleTarget(int height) override {
        releaseMultisampleTarget();
        drainErrors(f_);
        f_->glGenRenderbuffers(1, &msRb_);
        f_->glBindRenderbuffer(GL_RENDERBUFFER, msRb_);
        f_->glRenderbufferStorageMultisample(GL_RENDERBUFFER, 4, GL_RG8, kTileTexels, height);
        f_->glBindRenderbuffer(GL_RENDERBUFFER, 0);
        f_->glBindFramebuffer(GL_FRAMEBUFFER, msFbo_);
        f_->glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, msRb_);
        const bool ok = f_->glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE &&
                        f_->glGetError() == GL_NO_ERROR;
        if (!ok) releaseMultisampleTarget();
        msHeight_ = ok ? height : 0;
        return ok;
    }
    // Returns at once when no renderbuffer exists, so the destructor and makeMultisampleTarget can
    // call it unconditionally. It leaves msFbo_ bound.
    void releaseMultisampleTarget() override {
        if (msRb_ == 0) return;
        f_->glBindFramebuffer(GL_FRAMEBUFFER, msFbo_);
        f_->glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, 0);
        f_->glDeleteRenderbuffers(1, &msRb_);
        msRb_ = 0;
        msHeight_ = 0;
    }
    // Needs a multisample target and exactly kTileTexels amplitudes, and returns false otherwise
    // or when the texture is not a complete colour attachment. The tile is drawn into the cleared
    // multisample buffer and then resolved into the texture. The texture is attached to
    // resolveFbo_ only for the length of this call.
    bool renderTile(TextureHandle texture, std::span<const float> amps,
                    const TileBarUniforms& outline, const TileBarUniforms& fill) override {
        if (msRb_ == 0 || amps.size() != static_cast<size_t>(kTileTexels)) return false;
        const auto tex = static_cast<GLuint>(texture);
        f_->glBindFramebuffer(GL_FRAMEBUFFER, resolveFbo_);
        f_->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
        if (f_->glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return false;

        f_->glBindFramebuffer(GL_FRAMEBUFFER, msFbo_);
        // The viewport and the blit both use msHeight_, the height the multisample target was made
        // with.
        f_->glViewport(0, 0, kTileTexels, msHeight_);
        // Blending is off so that each pass overwrites its channel instead of mixing with the
        // clear colour.
        f_->glDisable(GL_BLEND);
        f_->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        f_->glClearColor(0, 0, 0, 0);
        f_->glClear(GL_COLOR_BUFFER_BIT);

        f_->glUseProgram(program_);
        f_->glBindVertexArray(vao_);
        f_->glBindBuffer(GL_ARRAY_BUFFER, amplitudes_);
        f_->glBufferSubData(GL_ARRAY_BUFFER, 0, kTileTexels * sizeof(float), amps.data());

        // The outline pass writes only green and the fill pass writes only red, both with the same
        // program. One RG8 texel therefore holds outline coverage in G and fill coverage in R.
        // Each upload passes three floats starting at stepFrac to the uniform vector.
        f_->glColorMask(GL_FALSE, GL_TRUE, GL_FALSE, GL_FALSE);
        f_->glUniform3fv(uniforms_, 1, &outline.stepFrac);
        f_->glDrawArraysInstanced(GL_TRIANGLES, 0, 6, kTileTexels);
        f_->glColorMask(GL_TRUE, GL_FALSE, GL_FALSE, GL_FALSE);
        f_->glUniform3fv(uniforms_, 1, &fill.stepFrac);
        f_->glDrawArraysInstanced(GL_TRIANGLES, 0, 6, kTileTexels);
        // Restores the full write mask so that later clears and draws on this context write every
        // channel.
        f_->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);

        f_->glBindFramebuffer(GL_READ_FRAMEBUFFER, msFbo_);
        f_->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, resolveFbo_);
        // Source and destination rectangles are equal, so this blit only resolves the 4 samples of
        // each pixel into one texel of the texture.
        f_->glBlitFramebuffer(0, 0, kTileTexels, msHeight_, 0, 0, kTileTexels, msHeight_,
                              GL_COLOR_BUFFER_BIT, GL_NEAREST);
        f_->glBindFramebuffer(GL_FRAMEBUFFER, resolveFbo_);
        // Detaches the texture so it is no longer a render target when the blit program samples
        // it.
        f_->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
        f_->glBindVertexArray(0);
        // WaveformRenderer::tileRenders reads this count of successful tile renders.
        ++renders;
        return true;
    }

    int renders = 0;

  private:
    QOpenGLFunctions_3_3_Core* f_;
    unsigned program_;
    int uniforms_;
    GLuint vao_ = 0, amplitudes_ = 0, msFbo_ = 0, resolveFbo_ = 0, msRb_ = 0;
    int msHeight_ = 0;
};

// The text for each stage comes from options_.entryOverrides when the entry is listed there, and
// from entrySource otherwise. The fragment stage is compiled only if the vertex stage succeeded,
// so error holds the first failure. Shaders are deleted after linking whether or not the link
// worked. On success the locations of "u" and "tile" are read; each is -1 when the program does
// not use that name.
std::optional<WaveformRenderer::Program> WaveformRenderer::buildProgram(const char* vertex,
                                                                        const char* fragment) {
    auto compile = [&](GLenum type, const char* entry, std::string& error) -> GLuint {
        auto over = options_.entryOverrides.find(entry);
        const std::string text =
            over != options_.entryOverrides.end()
                ? over->second
                : entrySource(type == GL_VERTEX_SHADER ? vertexSource() : fragmentSource(), entry);
        GLuint s = f_->glCreateShader(type);
        const char* src = text.c_str();
        f_->glShaderSource(s, 1, &src, nullptr);
        f_->glCompileShader(s);
        GLint ok = 0;
        f_->glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
        if (!ok) {
            // The fixed buffer keeps at most 1023 characters of the log, plus the terminating
            // null.
            char log[1024] = {};
            f_->glGetShaderInfoLog(s, sizeof log, nullptr, log);
            error = std::string(entry) + ": " + log;
            f_->glDeleteShader(s);
            return 0;
        }
        return s;
    };
    std::string error;
    GLuint vs = compile(GL_VERTEX_SHADER, vertex, error);
    GLuint fs = vs ? compile(GL_FRAGMENT_SHADER, fragment, error) : 0;
    GLuint program = 0;
    if (vs && fs) {
        program = f_->glCreateProgram();
        f_->glAttachShader(program, vs);
        f_->glAttachShader(program, fs);
        f_->glLinkProgram(program);
        GLint ok = 0;
        f_->glGetProgramiv(program, GL_LINK_STATUS, &ok);
        if (!ok) {
            char log[1024] = {};
            f_->glGetProgramInfoLog(program, sizeof log, nullptr, log);
            error = std::string("link: ") + log;
            f_->glDeleteProgram(program);
            program = 0;
        }
    }
    if (vs) f_->glDeleteShader(vs);
    if (fs) f_->glDeleteShader(fs);
    // Trailing newlines and spaces are trimmed from the driver log so that the diagnostic line
    // ends on the message.
    if (program == 0) {
        while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) error.pop_back();
        support::DiagnosticLog::mark(std::string("PIPELINE METAL REFUSÉ (") + vertex + "/" +
                                     fragment + ") : " + error);
        return std::nullopt;
    }
    Program p;
    p.id = program;
    p.uniforms = f_->glGetUniformLocation(program, "u");
    p.sampler = f_->glGetUniformLocation(program, "tile");
    return p;
}

// With no current context, or when 3.3 core functions can't be resolved, nothing is built and f_
// stays null, so draw reports pipelinesMissing. A refused program is left as nullopt; the
// constructor does not abort.
WaveformRenderer::WaveformRenderer(Options options) : options_(std::move(options)) {
    QOpenGLContext* context = QOpenGLContext::currentContext();
    if (!context) return;  // no GPU: nothing is built
    f_ = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_3_3_Core>(context);
    if (!f_ || !f_->initializeOpenGLFunctions()) {
        f_ = nullptr;
        return;
    }

    bar_ = buildProgram("bar_vertex", "bar_fragment");
    solid_ = buildProgram("solid_vertex", "solid_fragment");
    tri_ = buildProgram("tri_vertex", "tri_fragment");

    // Only buffers whose allocation raised no error are kept. draw needs at least one, and
    // drawBars rotates over however many were made.
    for (int i = 0; i < kFramesInFlight; ++i) {
        drainErrors(f_);
        GLuint b = 0;
        f_->glGenBuffers(1, &b);
        f_->glBindBuffer(GL_ARRAY_BUFFER, b);
        f_->glBufferData(GL_ARRAY_BUFFER, kHeightsBytes, nullptr, GL_DYNAMIC_DRAW);
        if (f_->glGetError() == GL_NO_ERROR) {
            heightsBuffers_.push_back(b);
        } else {
            f_->glDeleteBuffers(1, &b);
        }
    }
    f_->glBindBuffer(GL_ARRAY_BUFFER, 0);
    // barVao_ enables attribute 0 per instance here, but drawBars sets its pointer each frame
    // after binding that frame's heights buffer. emptyVao_ has no attributes and serves the draws
    // whose vertices come from the shaders alone, since core profile draws need some vertex array
    // bound.
    f_->glGenVertexArrays(1, &barVao_);
    f_->glBindVertexArray(barVao_);
    f_->glEnableVertexAttribArray(0);
    f_->glVertexAttribDivisor(0, 1);
    f_->glGenVertexArrays(1, &emptyVao_);
    f_->glBindVertexArray(0);
    f_->glGenQueries(kFramesInFlight, queries_.data());

    // Fill and outline are the same program under two write masks; tiles need 4-sample RG8.
    std::optional<Program> tileFill, tileOutline;
    if (!options_.disableTiles) {
        GLint maxSamples = 0;
        f_->glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
        // A slot is refused when fewer than 4 samples are available. The fill slot builds the
        // program. The outline slot copies fill's program when fill built, and otherwise tries the
        // build again, so both slots share one id whenever fill succeeded.
        for (auto* slot : {&tileFill, &tileOutline}) {
            if (maxSamples < 4) {
                support::DiagnosticLog::mark(base::sprintf(
                    "PIPELINE METAL REFUSÉ (tilebar_vertex/tilebar_fragment) : 4-sample RG8 "
                    "targets unsupported (GL_MAX_SAMPLES=%d)",
                    maxSamples));
            } else if (slot == &tileFill) {
                *slot = buildProgram("tilebar_vertex", "tilebar_fragment");
            } else if (tileFill) {
                *slot = tileFill;
            } else {
                *slot = buildProgram("tilebar_vertex", "tilebar_fragment");
            }
        }
        // Only fill's program is stored; outline holds the same id, and the destructor deletes it
        // once.
        tileBar_ = tileFill;
        tileBlit_ = buildProgram("tileblit_vertex", "tileblit_fragment");
        if (tileFill && tileOutline && tileBlit_) {
            tileFactory_ = std::make_unique<GlTileFactory>(f_, tileFill->id, tileFill->uniforms);
            tileCache_ = std::make_unique<WaveformTileCache>(*tileFactory_);
            // The slice reads sliceVm_, which drawTiles sets only for the length of its tile loop.
            // The callback is valid only while that loop runs.
            slice_ = [this](double start, double step, int count, std::vector<float>& out) {
                sliceVm_->tileSlice(start, step, count, out);
            };
        } else {
            support::DiagnosticLog::mark(
                std::string("TUILES INDISPONIBLES : pipeline refusé par ce GPU (fill=") +
                yesNo(tileFill.has_value()) + " outline=" + yesNo(tileOutline.has_value()) +
                " blit=" + yesNo(tileBlit_.has_value()) +
                "). Rendu de la waveform en barres, comme avant le 2026-09-04.");
        }
    }
    lastSamples_.reserve(kMaxColumns);
}

// The cache is released before the factory it was built on, while f_ can still delete their GL
// objects. Program ids are gathered into a set so that each id is deleted once.
WaveformRenderer::~WaveformRenderer() {
    if (!f_) return;
    tileCache_.reset();
    tileFactory_.reset();
    for (auto& fence : fences_) {
        if (fence) f_->glDeleteSync(static_cast<GLsync>(fence));
    }
    f_->glDeleteQueries(kFramesInFlight, queries_.data());
    for (GLuint b : heightsBuffers_) f_->glDeleteBuffers(1, &b);
    f_->glDeleteVertexArrays(1, &barVao_);
    f_->glDeleteVertexArrays(1, &emptyVao_);
    std::set<unsigned> programs;
    for (const auto* p : {&bar_, &solid_, &tri_, &tileBar_, &tileBlit_}) {
        if (*p) programs.insert((*p)->id);
    }
    for (unsigned id : programs) f_->glDeleteProgram(id);
}

// Returns 0 when tiles were never set up.
int WaveformRenderer::tileRenders() const {
    return tileFactory_ ? tileFactory_->renders : 0;
}

// Polls without blocking. A slot stays pending until the GPU publishes its result, and draw does
// not begin a new query in a pending slot. For example, 4,200,000 ns is reported as 4.2 ms, and
// only finite, non-negative values reach onGpuDuration.
void WaveformRenderer::collectGpuTimes() {
    if (!f_) return;
    for (int i = 0; i < kFramesInFlight; ++i) {
        if (!queryPending_[i]) continue;
        GLint available = 0;
        f_->glGetQueryObjectiv(queries_[i], GL_QUERY_RESULT_AVAILABLE, &available);
        if (!available) continue;
        GLuint64 ns = 0;
        f_->glGetQueryObjectui64v(queries_[i], GL_QUERY_RESULT, &ns);
        queryPending_[i] = false;
        const double ms = static_cast<double>(ns) / 1e6;
        if (onGpuDuration && std::isfinite(ms) && ms >= 0) onGpuDuration(ms);
    }
}

// Restores the target state that tile rendering changes. Colour is blended as source-over by
// source alpha. Alpha follows the same over rule, so the framebuffer alpha stays right for
// compositing: source alpha 0.5 over destination 0.5 gives 0.5 + 0.5 × 0.5 = 0.75.
void WaveformRenderer::bindTarget(const Target& target) {
    f_->glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
    f_->glViewport(0, 0, target.width, target.height);
    f_->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    f_->glEnable(GL_BLEND);
    f_->glBlendEquation(GL_FUNC_ADD);
    f_->glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

WaveformRenderer::Report WaveformRenderer::draw(const model::WaveformViewModel& vm, double media,
                                                const Target& target) {
    Report report;
    // The missing-pipeline message is logged only on the first refused frame. Later frames return
    // pipelinesMissing silently.
    if (!f_ || !bar_ || !solid_ || !tri_ || heightsBuffers_.empty()) {
        if (!pipelinesManquantesSignalees_) {
            pipelinesManquantesSignalees_ = true;
            support::DiagnosticLog::mark(base::sprintf(
                "RENDU MORT : pipeline Metal absent (bar=%s solid=%s tri=%s buffers=%d). La "
                "waveform ne sera PAS dessinée.",
                yesNo(bar_.has_value()), yesNo(solid_.has_value()), yesNo(tri_.has_value()),
                static_cast<int>(heightsBuffers_.size())));
        }
        report.outcome = Outcome::pipelinesMissing;
        return report;
    }
    // An unusable drawable returns the default report, whose outcome is noDrawable.
    if (!drawableUsable(target.width, target.height)) return report;

    // At most three frames in flight: this slot's fence is the frame drawn three frames ago.
    const int slot = frameSlot_;
    // On timeout or failure the frame is skipped and frameSlot_ does not advance, so the next draw
    // waits on the same fence again. The expiry is logged only once.
    if (fences_[slot]) {
        const GLenum r = f_->glClientWaitSync(static_cast<GLsync>(fences_[slot]),
                                              GL_SYNC_FLUSH_COMMANDS_BIT, kBufferWaitNs);
        if (r == GL_TIMEOUT_EXPIRED || r == GL_WAIT_FAILED) {
            if (!attenteTamponSignalee_) {
                attenteTamponSignalee_ = true;
                support::DiagnosticLog::mark(
                    "RENDU : attente de tampon expirée (GPU en retard), image sautée");
            }
            report.outcome = Outcome::bufferWaitExpired;
            return report;
        }
        f_->glDeleteSync(static_cast<GLsync>(fences_[slot]));
        fences_[slot] = nullptr;
    }
    collectGpuTimes();
    // The slot's query begins only when its previous result has been read. Otherwise this frame
    // goes untimed, so a query still in use is never restarted.
    const bool timing = !queryPending_[slot];
    if (timing) f_->glBeginQuery(GL_TIME_ELAPSED, queries_[slot]);

    FrameInput in;
    in.drawableWidth = target.width;
    in.drawableHeight = target.height;
    in.boundsWidth = target.boundsWidth;
    in.boundsHeight = target.boundsHeight;
    in.lookaheadSeconds = vm.lookaheadSeconds();
    in.playheadRatio = vm.playheadRatio();
    in.media = media;
    in.outline = vm.waveformOutline();
    const model::Color wc = vm.waveformColor();
    const model::Color pc = vm.playheadColor();
    in.waveformColor = {wc.r, wc.g, wc.b, wc.a};
    in.playheadColor = {pc.r, pc.g, pc.b, pc.a};
    const FrameGeometry g = frameGeometry(in);
    report.geometry = g;

    bindTarget(target);
    f_->glClearColor(0, 0, 0, 0);
    f_->glClear(GL_COLOR_BUFFER_BIT);

    // A frame without a finite media time is drawn empty: the playhead only.
    if (std::isfinite(media)) {
        bool tiled = false;
        // Tiles are tried only with a cache, a blit program and a tile generation from the view
        // model. When planTiles gives no plan, or no tile could be drawn, bars are drawn in the
        // same frame instead.
        if (tileCache_ && tileBlit_ && vm.waveformTileGeneration()) {
            if (auto plan = planTiles(g)) {
                report.plan = plan;
                tiled = drawTiles(vm, g, *plan, target, report);
            }
        }
        if (tiled) {
            report.path = "tuiles";
        } else {
            drawBars(vm, g, report);
        }
    }
    // The playhead is drawn last, over the waveform, even on frames with no finite media time.
    drawPlayhead(g);

    if (timing) {
        f_->glEndQuery(GL_TIME_ELAPSED);
        queryPending_[slot] = true;
    }
    // The fence covers every command of this frame. The slot then advances cyclically, 0, 1, 2, 0.
    fences_[slot] = f_->glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    frameSlot_ = (slot + 1) % kFramesInFlight;
    f_->glBindVertexArray(0);
    f_->glUseProgram(0);

    // Each distinct GL error code is logged once per process, because the set is static and shared
    // by every renderer. The queue is then drained, and the frame still reports drawn.
    const GLenum error = f_->glGetError();
    if (error != GL_NO_ERROR) {
        static std::set<GLenum> reported;
        if (reported.insert(error).second) {
            support::DiagnosticLog::mark(
                base::sprintf("COMMAND BUFFER EN ERREUR : erreur OpenGL 0x%04x", error));
        }
        drainErrors(f_);
    }
    report.outcome = Outcome::drawn;
    return report;
}

bool WaveformRenderer::drawTiles(const model::WaveformViewModel& vm, const FrameGeometry& g,
                                 const TilePlan& plan, const Target& target, Report& report) {
    // draw calls this only after checking that the generation is present.
    const int64_t generation = *vm.waveformTileGeneration();
    sliceVm_ = &vm;
    for (int64_t i = plan.first; i <= plan.last; ++i) {
        const auto tex = tileCache_->texture(i, plan.geometry, generation, slice_);
        if (!tex) {
            ++tileFailureLogCount_;
            // Logs the first 20 failures, then only every 100th (the 100th, 200th, and so on), so
            // a persistently failing cache does not flood the log.
            if (tileFailureLogCount_ <= 20 || tileFailureLogCount_ % 100 == 0) {
                support::DiagnosticLog::mark(base::sprintf(
                    "TUILE waveform indisponible (index=%d, occurrence n°%d) — tuile sautée, le "
                    "reste est dessiné",
                    static_cast<long long>(i), tileFailureLogCount_));
            }
            continue;
        }
        // A tile render leaves its own framebuffer and state bound.
        bindTarget(target);
        // The blit uniforms are uploaded as 4 vec4 values starting at pastColor, and the tile
        // texture is sampled from unit 0.
        const TileBlitUniforms u = tileBlitUniforms(g, plan, i);
        f_->glUseProgram(tileBlit_->id);
        f_->glUniform4fv(tileBlit_->uniforms, 4, &u.pastColor.x);
        f_->glUniform1i(tileBlit_->sampler, 0);
        f_->glActiveTexture(GL_TEXTURE0);
        f_->glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(*tex));
        f_->glBindVertexArray(emptyVao_);
        // Six vertices form the two triangles of one tile's quad.
        f_->glDrawArrays(GL_TRIANGLES, 0, 6);
        ++report.tilesDrawn;
    }
    sliceVm_ = nullptr;
    // Rebinding after the loop leaves the target bound for the playhead, or for bars on fallback,
    // whatever the last cache call left bound.
    bindTarget(target);
    f_->glBindTexture(GL_TEXTURE_2D, 0);
    // A frame counts as tiled when at least one tile was drawn, even if others were skipped.
    return report.tilesDrawn > 0;
}

// Samples are fetched again only when the key changes. The key covers bar media time, column
// count, gain, lookahead, playhead ratio, whether the source is the plugin, and waveform
// generation. Otherwise the previous columns are reused and visibleSamplesCalls_ does not rise.
void WaveformRenderer::drawBars(const model::WaveformViewModel& vm, const FrameGeometry& g,
                                Report& report) {
    const SampleKey key{g.barMedia,           g.columns,
                        vm.manualGain(),      vm.lookaheadSeconds(),
                        vm.playheadRatio(),   vm.dataSource() == model::DataSource::plugin,
                        vm.waveformGeneration};
    if (!lastSampleKey_ || !(*lastSampleKey_ == key) || !haveLastSamples_) {
        vm.visibleSamples(g.barMedia, g.columns, lastSamples_);
        ++visibleSamplesCalls_;
        lastSampleKey_ = key;
        haveLastSamples_ = true;
    }
    // At most kMaxColumns columns are drawn. Fewer than 2 draw nothing and leave columnsDrawn at
    // 0.
    const int n = static_cast<int>(std::min<size_t>(lastSamples_.size(), kMaxColumns));
    if (n < 2) return;

    // Each frame moves to the next heights buffer so that the upload avoids the buffer an earlier
    // frame used. With 3 buffers the index goes 1, 2, 0. A buffer of kHeightsBytes holds 8192
    // floats.
    heightsIndex_ = (heightsIndex_ + 1) % static_cast<int>(heightsBuffers_.size());
    f_->glBindBuffer(GL_ARRAY_BUFFER, heightsBuffers_[static_cast<size_t>(heightsIndex_)]);
    f_->glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(n * sizeof(float)),
                        lastSamples_.data());
    f_->glUseProgram(bar_->id);
    f_->glBindVertexArray(barVao_);
    // The pointer is set after binding the buffer because the vertex array records the buffer
    // bound at this call.
    f_->glVertexAttribPointer(0, 1, GL_FLOAT, GL_FALSE, sizeof(float), nullptr);

    // The outline pass, when needed, is drawn before the fill so that the fill lands on top. Each
    // pass uploads 4 vec4 values starting at count.
    if (outlinePassNeeded(g)) {
        const BarUniforms u = barOutlineUniforms(g, n);
        f_->glUniform4fv(bar_->uniforms, 4, &u.count);
        f_->glDrawArraysInstanced(GL_TRIANGLES, 0, 6, n);
    }
    const BarUniforms u = barFillUniforms(g, n);
    f_->glUniform4fv(bar_->uniforms, 4, &u.count);
    f_->glDrawArraysInstanced(GL_TRIANGLES, 0, 6, n);
    report.columnsDrawn = n;
}

// The line uploads a rectangle as 2 vec4 values for 6 vertices, and the marker uploads 3 vec4
// values for one triangle.
void WaveformRenderer::drawPlayhead(const FrameGeometry& g) {
    f_->glBindVertexArray(emptyVao_);
    const SolidUniforms line = playheadLineUniforms(g);
    f_->glUseProgram(solid_->id);
    f_->glUniform4fv(solid_->uniforms, 2, &line.rect.x);
    f_->glDrawArrays(GL_TRIANGLES, 0, 6);
    const TriUniforms marker = playheadMarkerUniforms(g);
    f_->glUseProgram(tri_->id);
    f_->glUniform4fv(tri_->uniforms, 3, &marker.p0p1.x);
    f_->glDrawArrays(GL_TRIANGLES, 0, 3);
}

}  // namespace brontel::render::gl

/*
 * Records each PluginEndpoint call as one line of text under a mutex, so a test can compare what
 * the link asked of the application with a list of expected strings. Each override builds its line
 * with the num and flt formatters and passes it to record. calls copies the list and take empties
 * it, both under the same lock, so a call arriving from another thread is never torn and never
 * lost between a read and a clear.
 */
#pragma once

#include <charconv>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/format.h"
#include "link/plugin_endpoint.h"

namespace brontel::testing {

// A PluginEndpoint that writes down every call as one line of text, so that a test compares what
// the link asked of the application with a plain list of expected calls. Numbers are written in
// their shortest form (doubles as wire doubles, sample floats as floats), absent values as "none".
class RecordingEndpoint final : public link::PluginEndpoint {
  public:
    // Returns a copy made under the lock, so the caller can read it while new calls keep arriving.
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // The calls so far, forgetting them.
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        // std::exchange swaps in an empty list under a single lock, so no call recorded between
        // the read and the clear can be dropped.
        return std::exchange(calls_, {});
    }

    static std::string num(double v) { return base::formatWireDouble(v); }
    // An absent value prints as none, so sel=none tells a missing selection apart from sel=0.
    static std::string num(std::optional<double> v) { return v ? num(*v) : "none"; }
    static std::string flt(float v) {
        char buf[32];
        // std::to_chars with no format gives the shortest text that reads back as the same float,
        // so 0.25f prints as 0.25 and not as a widened double; 32 characters hold any float.
        const auto res = std::to_chars(buf, buf + sizeof buf, v);
        return std::string(buf, res.ptr);
    }

    void loadPluginCache(std::vector<float> samples, double rate, double startSeconds) override {
        std::string list;
        // Samples are joined by commas with no spaces: {0.5f, 0.25f} gives [0.5,0.25], and an
        // empty vector gives [].
        for (size_t i = 0; i < samples.size(); ++i) list += (i ? "," : "") + flt(samples[i]);
        record("loadPluginCache([" + list + "] rate=" + num(rate) + " start=" + num(startSeconds) +
               ")");
    }
    void pluginHello(const std::string& trackName) override {
        record("pluginHello(" + trackName + ")");
    }
    void updateFromPlugin(double time, bool isPlaying, double rate, bool looping,
                          uint64_t receivedAtNs, std::optional<double> selectionStart) override {
        record("updateFromPlugin(time=" + num(time) + " playing=" + (isPlaying ? "true" : "false") +
               " rate=" + num(rate) + " looping=" + (looping ? "true" : "false") +
               " at=" + std::to_string(receivedAtNs) + " sel=" + num(selectionStart) + ")");
    }
    void updatePluginState(const std::string& state) override {
        record("updatePluginState(" + state + ")");
    }
    void triggerOfflineLearn(std::optional<double> startSeconds,
                             std::optional<double> endSeconds) override {
        record("triggerOfflineLearn(start=" + num(startSeconds) + " end=" + num(endSeconds) + ")");
    }
    void cancelLearnFromPlugin() override { record("cancelLearnFromPlugin()"); }
    void handleWaveformCleared() override { record("handleWaveformCleared()"); }
    void showSettingsFromPlugin() override { record("showSettingsFromPlugin()"); }
    void applySessionLiteSettings(const link::SessionLiteSettings& s) override {
        std::string values;
        // The thirteen fields are written in this fixed order, joined by commas, so an expected
        // string must list them in the same order.
        for (double v : {s.r, s.g, s.b, s.a, s.pr, s.pg, s.pb, s.pa, s.bgop, s.outline, s.gain,
                         s.look, s.phratio})
            values += (values.empty() ? "" : ",") + num(v);
        record("applySessionLiteSettings(" + values + ")");
    }
    void pluginConnectionEstablished() override { record("pluginConnectionEstablished()"); }
    void pushLearnedStateToPlugins() override { record("pushLearnedStateToPlugins()"); }
    void handlePluginSocketDisconnected() override { record("handlePluginSocketDisconnected()"); }

  private:
    // Every override goes through here, so this lock guards each append against other calls and
    // against reads.
    void record(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }

    // mutable so that the const calls() can still lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

}  // namespace brontel::testing

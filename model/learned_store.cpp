// The learned waveform: installing segments from a learn or from the plug-in's session store,
// and giving them back to a plug-in that reconnects.
#include <algorithm>
#include <cmath>

#include "link/plugin_messages.h"
#include "model/waveform_view_model.h"
#include "support/diagnostic_log.h"

namespace brontel::model {

namespace {

// Two segments closer than this are the same place on the timeline.
constexpr double kSameStartSeconds = 0.001;

// No real session comes near this: about 93 hours at 100 columns per second. A segment that
// would reach past it is a corrupt message, and installing it would exhaust memory.
constexpr double kMaxColumns = 33'554'432.0;

// Columns a segment of `count` columns at `from` per second takes at `to` per second.
double convertedColumnCount(size_t count, double from, double to) {
    if (from == to || count == 0) return static_cast<double>(count);
    return std::max(1.0, std::round(static_cast<double>(count) * to / from));
}

// Each new column takes the peak of the old columns it overlaps: peaks survive either way.
std::vector<float> convertColumns(const std::vector<float>& in, double from, double to) {
    const auto count = static_cast<size_t>(convertedColumnCount(in.size(), from, to));
    std::vector<float> out(count, 0.0f);
    const double ratio = from / to;
    // Guards the boundaries against rounding: 2.0000000001 is column 2's end, not column 3's.
    constexpr double kSlack = 1e-9;
    for (size_t k = 0; k < count; ++k) {
        auto i0 = static_cast<size_t>(std::floor(static_cast<double>(k) * ratio + kSlack));
        auto i1 = static_cast<size_t>(std::ceil(static_cast<double>(k + 1) * ratio - kSlack));
        i0 = std::min(i0, in.size() - 1);
        i1 = std::clamp(i1, i0 + 1, in.size());
        out[k] = *std::max_element(in.begin() + static_cast<ptrdiff_t>(i0),
                                   in.begin() + static_cast<ptrdiff_t>(i1));
    }
    return out;
}

// Writes a segment (already at `rate`) into the array, growing it with silence as needed.
void layColumns(std::vector<float>& array, const LearnedSegment& segment, double rate) {
    const auto offset = static_cast<size_t>(std::max(0.0, std::round(segment.startSeconds * rate)));
    const size_t end = offset + segment.samples.size();
    if (array.size() < end) array.resize(end, 0.0f);
    std::copy(segment.samples.begin(), segment.samples.end(),
              array.begin() + static_cast<ptrdiff_t>(offset));
}

}  // namespace

double WaveformViewModel::autoGain(std::span<const float> samples, double target, double maxGain) {
    if (samples.empty()) return 1.0;
    // Compared as the samples are kept, in single precision.
    const float peak = *std::max_element(samples.begin(), samples.end());
    if (!(peak > 0.001f)) return 1.0;
    const double g = std::min(target / static_cast<double>(peak), maxGain);
    return g > 1.05 ? g : 1.0;
}

void WaveformViewModel::loadPluginCache(std::vector<float> samples, double rate,
                                        double startSeconds) {
    // From the plug-in's cache: the plug-in on this connection holds it already.
    installSegment(std::move(samples), rate, startSeconds, pluginLinkOpen_);
}

void WaveformViewModel::installSegment(std::vector<float> samples, double rate, double startSeconds,
                                       bool pluginHoldsIt) {
    BRONTEL_ASSERT_MAIN(env_.mainQueue);
    if (!(rate > 0.0) || !std::isfinite(rate) || !std::isfinite(startSeconds)) return;
    // One array, one rate: the first segment sets it, later ones are converted to it, so that a
    // segment is drawn where it belongs whatever rate it came at.
    const bool fresh = dataSource() != DataSource::plugin;
    const double arrayRate = fresh && learnedSegmentsMirror.empty() ? rate : samplesPerSecond;
    const double columns = convertedColumnCount(samples.size(), rate, arrayRate);
    // The start sizes the array: refuse what cannot be laid out before it reaches the mirror, so
    // it is never sent back either.
    const double first = std::max(0.0, std::round(startSeconds * arrayRate));
    if (!(first + columns <= kMaxColumns)) return;
    if (rate != arrayRate) samples = convertColumns(samples, rate, arrayRate);

    auto same = std::find_if(learnedSegmentsMirror.begin(), learnedSegmentsMirror.end(),
                             [&](const LearnedSegment& s) {
                                 return std::abs(s.startSeconds - startSeconds) < kSameStartSeconds;
                             });
    const bool replaced = same != learnedSegmentsMirror.end();
    if (replaced) {
        same->samples = samples;
        same->heldByPlugin = pluginHoldsIt;
    } else {
        learnedSegmentsMirror.push_back({startSeconds, samples, pluginHoldsIt});
    }

    // Data arriving proves the link.
    if (!pluginConnected()) triggerConnectionFlash();

    if (replaced || fresh) {
        // What is shown is what is saved: a shorter replacement leaves no old tail behind, and
        // the simulated placeholder is dropped, not overlaid.
        allSamples.clear();
        for (const auto& s : learnedSegmentsMirror) layColumns(allSamples, s, arrayRate);
    } else {
        layColumns(allSamples, learnedSegmentsMirror.back(), arrayRate);
    }

    samplesPerSecond = arrayRate;
    dataSource = DataSource::plugin;
    pluginState = std::string("ready");
    cacheAutoGain = autoGain(allSamples, kAutoGainTarget, kAutoGainMax);
    ++waveformGeneration;
    refreshHeartbeat();
}

void WaveformViewModel::pushLearnedStateToPlugins() {
    BRONTEL_ASSERT_MAIN(env_.mainQueue);
    if (learnedSegmentsMirror.empty()) return;
    // Another session's outline written into this plug-in would be saved with its session: the
    // state stays on screen, and the plug-in's own cache speaks for its session.
    if (!learnedStateMatchesPlugin) {
        support::DiagnosticLog::mark("RE-SEMIS : session non confirmée, rien renvoyé au plugin (" +
                                     std::to_string(learnedSegmentsMirror.size()) +
                                     " segment(s) gardés à l'écran)");
        return;
    }

    // Only what this connection has not received: a learn's store_waveform may have gone out
    // while no plug-in listened, and a re-inserted plug-in is a fresh instance.
    std::vector<LearnedSegment> segments;
    for (auto& s : learnedSegmentsMirror) {
        if (s.heldByPlugin) continue;
        segments.push_back(s);
        s.heldByPlugin = true;
    }

    // An hour of envelope is megabytes of text: built off the main thread, over a copy.
    if (!learnedStateWorker_) {
        learnedStateWorker_ = std::make_unique<base::SerialQueue>("brontel.learned-state");
    }
    auto* mainQueue = &env_.mainQueue;
    std::weak_ptr<WaveformViewModel> weak = weak_from_this();
    learnedStateWorker_->async([segments = std::move(segments), mainQueue, weak]() {
        std::vector<std::string> messages;
        messages.reserve(segments.size());
        for (const auto& s : segments) {
            messages.push_back(link::storeWaveformMessage(s.startSeconds, s.samples));
        }
        // Never lock the view model here: its last owner must not be this thread.
        mainQueue->post([weak, messages = std::move(messages)]() {
            auto vm = weak.lock();
            if (!vm) return;
            for (const auto& m : messages) vm->send(m);
            vm->pushLiteSettingsToSession();
            support::DiagnosticLog::mark("RE-SEMIS : " + std::to_string(messages.size()) +
                                         " segment(s) + look renvoyés au plugin");
        });
    });
}

void WaveformViewModel::waitForLearnedStateWorker() {
    if (learnedStateWorker_) learnedStateWorker_->drain();
}

}  // namespace brontel::model

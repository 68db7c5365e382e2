/*
 * Reads a learn's finished bounce from its work folder into envelope columns and a comma-joined
 * sample text, then deletes the folder. Exactly one top-level ".wav" is accepted; several give a
 * refusal, and none, a failed analysis or a near-silent result give an empty reading.
 */
#include "learn/bounce_ingest.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "base/format.h"
#include "learn/bounced_waveform_analyzer.h"
#include "learn/format_duration.h"

namespace brontel::learn {

namespace {

// The comparison ignores case, so "TAKE.WAV" counts; each byte goes through unsigned char so
// tolower never sees a negative value.
bool hasWavExtension(const std::filesystem::path& file) {
    std::string extension = file.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".wav";
}

// The peak test is negated so that a NaN peak is also taken for silence.
BounceReading read(const std::filesystem::path& directory) {
    const auto wavs = bounceWavFiles(directory);
    if (wavs.empty()) return {};
    if (wavs.size() > 1) {
        BounceReading refused;
        refused.refusal = std::string(kSeveralBounceFilesReason);
        return refused;
    }
    auto result = BouncedWaveformAnalyzer::envelope(wavs.front());
    if (!result.ok() || result.columns.empty()) return {};
    const float peak = *std::max_element(result.columns.begin(), result.columns.end());
    if (!(peak > kSilencePeak)) return {};

    BounceReading reading;
    // Seven characters per column, as in "0.1234,".
    reading.sampleList.reserve(result.columns.size() * 7);
    for (size_t i = 0; i < result.columns.size(); ++i) {
        if (i > 0) reading.sampleList += ',';
        base::appendFixed4(reading.sampleList, result.columns[i]);
    }
    reading.envelope = std::move(result.columns);
    return reading;
}

}  // namespace

// An error while opening or stepping through the folder gives an empty list, which read treats as
// no bounce at all.
std::vector<std::filesystem::path> bounceWavFiles(const std::filesystem::path& directory) {
    std::error_code ec;
    std::vector<std::filesystem::path> wavs;
    for (std::filesystem::directory_iterator it(directory, ec), end; !ec && it != end;
         it.increment(ec)) {
        if (hasWavExtension(it->path())) wavs.push_back(it->path());
    }
    if (ec) return {};
    // Sorted, so that the same folder gives the same answer every time.
    std::sort(wavs.begin(), wavs.end());
    return wavs;
}

// The folder is removed after reading whatever the outcome, and a failed removal is ignored.
BounceReading readBounce(const std::filesystem::path& directory) {
    BounceReading reading = read(directory);
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
    return reading;
}

std::string learnedSummaryReason(double totalSeconds, double bounceSeconds) {
    // Clamped at zero: a total of 5 s with a 6 s bounce gives an analysis of 0 s.
    const double analysis = std::max(totalSeconds - bounceSeconds, 0.0);
    return "Learned in " + formatDuration(totalSeconds) + " (bounce " +
           formatDuration(bounceSeconds) + ", analysis " + formatDuration(analysis) + ")";
}

}  // namespace brontel::learn

#include "learn/bounce_ingest.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "base/format.h"
#include "learn/bounced_waveform_analyzer.h"
#include "learn/format_duration.h"

namespace brontel::learn {

namespace {

bool hasWavExtension(const std::filesystem::path& file) {
    std::string extension = file.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".wav";
}

std::optional<std::filesystem::path> firstWav(const std::filesystem::path& directory) {
    std::error_code ec;
    std::vector<std::filesystem::path> entries;
    for (std::filesystem::directory_iterator it(directory, ec), end; !ec && it != end;
         it.increment(ec)) {
        entries.push_back(it->path());
    }
    if (ec) return std::nullopt;
    // Sorted, so that a folder holding two bounces gives the same answer every time.
    std::sort(entries.begin(), entries.end());
    for (const auto& entry : entries) {
        if (hasWavExtension(entry)) return entry;
    }
    return std::nullopt;
}

BounceReading read(const std::filesystem::path& directory) {
    auto wav = firstWav(directory);
    if (!wav) return {};
    auto result = BouncedWaveformAnalyzer::envelope(*wav);
    if (!result.ok() || result.columns.empty()) return {};
    const float peak = *std::max_element(result.columns.begin(), result.columns.end());
    if (!(peak > kSilencePeak)) return {};

    BounceReading reading;
    reading.sampleList.reserve(result.columns.size() * 7);
    for (size_t i = 0; i < result.columns.size(); ++i) {
        if (i > 0) reading.sampleList += ',';
        base::appendFixed4(reading.sampleList, result.columns[i]);
    }
    reading.envelope = std::move(result.columns);
    return reading;
}

}  // namespace

BounceReading readBounce(const std::filesystem::path& directory) {
    BounceReading reading = read(directory);
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
    return reading;
}

std::string learnedSummaryReason(double totalSeconds, double bounceSeconds) {
    const double analysis = std::max(totalSeconds - bounceSeconds, 0.0);
    return "Learned in " + formatDuration(totalSeconds) + " (bounce " +
           formatDuration(bounceSeconds) + ", analysis " + formatDuration(analysis) + ")";
}

}  // namespace brontel::learn

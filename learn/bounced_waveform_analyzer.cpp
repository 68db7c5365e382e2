#include "learn/bounced_waveform_analyzer.h"

#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <new>
#include <string>
#include <system_error>

#include "base/paths.h"
#include "learn/bounce_byte_source.h"
#include "learn/bounce_wav_probe.h"

namespace brontel::learn {

namespace {

using Failure = BouncedWaveformAnalyzer::Failure;
using EnvelopeResult = BouncedWaveformAnalyzer::EnvelopeResult;

// Above this many floats the read buffer is refused rather than attempted: only an absurd
// sample rate in a corrupt header asks for it.
constexpr int64_t kMaxBufferFloats = int64_t(1) << 28;

EnvelopeResult failed(Failure failure) {
    return {{}, std::move(failure)};
}

// The reader's view of a BounceByteSource.
sf_count_t vioLength(void* user) {
    return static_cast<BounceByteSource*>(user)->length();
}
sf_count_t vioSeek(sf_count_t offset, int whence, void* user) {
    return static_cast<BounceByteSource*>(user)->seek(offset, whence);
}
sf_count_t vioRead(void* destination, sf_count_t count, void* user) {
    return static_cast<BounceByteSource*>(user)->read(destination, count);
}
sf_count_t vioTell(void* user) {
    return static_cast<BounceByteSource*>(user)->tell();
}

struct SndfileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using SndfilePtr = std::unique_ptr<SNDFILE, SndfileCloser>;

// The current frame position, false when the reader cannot tell.
bool framePosition(SNDFILE* file, sf_count_t& position) {
    position = sf_seek(file, 0, SF_SEEK_CUR);
    return position >= 0;
}

// One buffer's worth of frames; false when the read reports a failure, with its text.
bool readFrames(SNDFILE* file, const BounceByteSource& source, float* buffer, sf_count_t capacity,
                sf_count_t& delivered, std::string& error) {
    delivered = sf_readf_float(file, buffer, capacity);
    if (source.ioError()) {
        error = *source.ioError();
        return false;
    }
    if (delivered < 0 || sf_error(file) != SF_ERR_NO_ERROR) {
        const char* text = sf_strerror(file);
        error = text ? text : "";
        return false;
    }
    return true;
}

// The largest |sum of a frame's channels| over `frames` interleaved frames. A NaN frame never
// wins a comparison, so it counts as silence. Eight running maxima instead of one break the
// dependency from frame to frame (and let the compiler use vector max); the maximum of a set
// does not depend on the order it is taken in, so the result is the same.
template <int Channels>
float largestMixMagnitude(const float* samples, int64_t frames, int channels, float largest) {
    const int width = Channels > 0 ? Channels : channels;
    auto magnitude = [&](const float* frame) {
        float sum = frame[0];
        for (int c = 1; c < width; ++c) sum += frame[c];
        return std::fabs(sum);
    };
    constexpr int kLanes = 8;
    float lanes[kLanes];
    for (float& lane : lanes) lane = largest;
    int64_t i = 0;
    for (; i + kLanes <= frames; i += kLanes) {
        for (int k = 0; k < kLanes; ++k) {
            const float m = magnitude(samples + (i + k) * width);
            lanes[k] = m > lanes[k] ? m : lanes[k];
        }
    }
    for (; i < frames; ++i) {
        const float m = magnitude(samples + i * width);
        largest = m > largest ? m : largest;
    }
    for (float lane : lanes) largest = lane > largest ? lane : largest;
    return largest;
}

float largestMix(const float* samples, int64_t frames, int channels, float largest) {
    switch (channels) {
        case 1:
            return largestMixMagnitude<1>(samples, frames, channels, largest);
        case 2:
            return largestMixMagnitude<2>(samples, frames, channels, largest);
        case 6:
            return largestMixMagnitude<6>(samples, frames, channels, largest);
        default:
            return largestMixMagnitude<0>(samples, frames, channels, largest);
    }
}

// The level of a column from the largest |sum| in it: the mono mix, capped at full scale.
// Dividing once per column gives the same value as dividing every frame: rounding is monotonic.
float columnPeak(float largestSum, int channels) {
    return std::min(largestSum / static_cast<float>(channels), 1.0f);
}

// Where the columns fall in frames, exactly: column k starts at frame k × rate / 100 rounded
// down, so rounding never accumulates.
class ColumnGrid {
  public:
    explicit ColumnGrid(int64_t sampleRate) : rate_(sampleRate) {}

    int64_t framesIn(int64_t column) const {
        if (rate_ < BouncedWaveformAnalyzer::kColumnsPerSecond) return 1;
        return startOf(column + 1) - startOf(column);
    }
    int64_t shortestColumn() const {
        return std::max<int64_t>(1, rate_ / BouncedWaveformAnalyzer::kColumnsPerSecond);
    }
    int64_t longestColumn() const {
        constexpr int64_t kPerSecond = BouncedWaveformAnalyzer::kColumnsPerSecond;
        return std::max<int64_t>(1, (rate_ + kPerSecond - 1) / kPerSecond);
    }

  private:
    int64_t startOf(int64_t column) const {
        // Whole seconds apart from the rest, so that no product outgrows the frames read.
        constexpr int64_t kPerSecond = BouncedWaveformAnalyzer::kColumnsPerSecond;
        return column / kPerSecond * rate_ + column % kPerSecond * rate_ / kPerSecond;
    }
    int64_t rate_;
};

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

std::filesystem::path standardised(const std::filesystem::path& location) {
    std::error_code ec;
    std::filesystem::path result = std::filesystem::weakly_canonical(location, ec);
    if (ec) result = location.lexically_normal();
    if (!result.has_filename() && result.has_relative_path()) result = result.parent_path();
    return result;
}

// The content modification time; the distant past when it cannot be read.
base::WallTime modificationTime(const std::filesystem::path& entry) {
    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0) return base::WallTime::min();
    using namespace std::chrono;
    return base::WallTime(duration_cast<base::WallTime::duration>(seconds(st.st_mtim.tv_sec) +
                                                                  nanoseconds(st.st_mtim.tv_nsec)));
}

}  // namespace

BouncedWaveformAnalyzer::EnvelopeResult BouncedWaveformAnalyzer::envelope(
    const std::filesystem::path& location) {
    std::string error;
    auto source = BounceByteSource::openFile(location, error);
    if (!source) return failed(Failure::unreadable(error));
    return envelope(*source);
}

BouncedWaveformAnalyzer::EnvelopeResult BouncedWaveformAnalyzer::envelope(
    std::span<const unsigned char> fileBytes) {
    auto source = BounceByteSource::overMemory(fileBytes);
    return envelope(source);
}

BouncedWaveformAnalyzer::EnvelopeResult BouncedWaveformAnalyzer::envelope(
    BounceByteSource& source) {
    {
        // The reader takes integer samples narrower than a byte for 8-bit ones: refused here.
        std::vector<unsigned char> head(BounceWavProbe::kProbeBytes);
        head.resize(static_cast<size_t>(
            std::max<int64_t>(0, source.read(head.data(), static_cast<int64_t>(head.size())))));
        source.seek(0, SEEK_SET);
        const auto format = BounceWavProbe::format(head);
        if (format && format->integerSamples() && !format->usableWidth()) {
            return failed(Failure::unreadable("largeur d'échantillon inutilisable (" +
                                              std::to_string(format->bitsPerSample) +
                                              " bits), fichier probablement corrompu"));
        }
    }
    SF_VIRTUAL_IO io{vioLength, vioSeek, vioRead, nullptr, vioTell};
    SF_INFO info{};
    SndfilePtr file(sf_open_virtual(&io, SFM_READ, &info, &source));
    if (!file) {
        if (source.ioError()) return failed(Failure::unreadable(*source.ioError()));
        return failed(Failure::unreadable(sf_strerror(nullptr)));
    }
    if (info.channels == 0 || info.frames < 1) return failed(Failure::empty());
    const int channels = info.channels;
    if (channels > kMaxChannels || channels < 0) {
        return failed(Failure::unreadable("nombre de canaux invraisemblable (" +
                                          std::to_string(channels) +
                                          "), fichier probablement corrompu"));
    }

    // Column k covers the frames from k × rate / 100 up to (k + 1) × rate / 100, rounded down:
    // at 22,050 Hz the columns alternate 220 and 221 frames, so none drifts from its time. Below
    // 100 Hz a column is one frame.
    const ColumnGrid grid(info.samplerate);
    EnvelopeResult result;
    // The reservation trusts the header only as far as the file's own size allows.
    const int64_t shortestColumn = grid.shortestColumn();
    const int64_t expectedColumns = info.frames / shortestColumn + 2;
    const int64_t plausibleColumns = source.length() / shortestColumn + 2;
    result.columns.reserve(static_cast<size_t>(std::min(expectedColumns, plausibleColumns)));

    // Two seconds of columns, or the whole file when it is shorter: a small file with a corrupt
    // sample rate must not cost a huge buffer.
    const int64_t capacity = std::min<int64_t>(grid.longestColumn() * kBufferColumns, info.frames);
    std::unique_ptr<float[]> buffer;
    if (capacity * channels <= kMaxBufferFloats) {
        buffer.reset(new (std::nothrow) float[static_cast<size_t>(capacity * channels)]);
    }
    if (!buffer) {
        return failed(
            Failure::unreadable("tampon de " + std::to_string(capacity) + " trames impossible"));
    }

    static const std::string kNoPosition =
        "position de lecture inaccessible, fichier probablement corrompu";
    sf_count_t position = 0;
    if (!framePosition(file.get(), position)) return failed(Failure::unreadable(kNoPosition));

    float largest = 0.0f;  // of the column being filled, carried from one read to the next
    int64_t counted = 0;
    int64_t column = 0;
    int64_t framesPerColumn = grid.framesIn(column);
    while (position < info.frames) {
        sf_count_t delivered = 0;
        std::string error;
        if (!readFrames(file.get(), source, buffer.get(), capacity, delivered, error)) {
            if (error.empty()) error = "lecture refusée, fichier probablement corrompu";
            return failed(Failure::unreadable(std::move(error)));
        }
        if (delivered <= 0) break;
        const float* samples = buffer.get();
        int64_t left = delivered;
        while (left > 0) {
            const int64_t run = std::min(left, framesPerColumn - counted);
            largest = largestMix(samples, run, channels, largest);
            samples += run * channels;
            left -= run;
            counted += run;
            if (counted == framesPerColumn) {
                result.columns.push_back(columnPeak(largest, channels));
                largest = 0.0f;
                counted = 0;
                framesPerColumn = grid.framesIn(++column);
            }
        }
        if (!framePosition(file.get(), position)) return failed(Failure::unreadable(kNoPosition));
    }
    if (counted >= 1) result.columns.push_back(columnPeak(largest, channels));
    if (result.columns.empty()) return failed(Failure::empty());
    return result;
}

int BouncedWaveformAnalyzer::sweepLeftovers(
    double olderThanSeconds, const base::Preferences& preferences, const base::WallClock& wallClock,
    std::optional<std::filesystem::path> temporaryDirectory) {
    namespace fs = std::filesystem;
    const fs::path temporary = temporaryDirectory.value_or(base::userTemporaryDirectory());
    std::vector<fs::path> folders{temporary};
    auto chosen = preferences.getString(kBounceWorkDirectoryKey);
    if (chosen.present() && !chosen.value->empty() &&
        standardised(*chosen.value) != standardised(temporary)) {
        folders.emplace_back(*chosen.value);
    }

    // Kept within what the clock's nanoseconds can hold.
    olderThanSeconds = std::isnan(olderThanSeconds) ? 0 : std::clamp(olderThanSeconds, -1e9, 1e9);
    const auto cutOff = wallClock.now() - std::chrono::duration_cast<base::WallTime::duration>(
                                              std::chrono::duration<double>(olderThanSeconds));
    int deleted = 0;
    for (const fs::path& folder : folders) {
        std::error_code ec;
        std::vector<fs::path> leftovers;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const fs::path& entry = it->path();
            if (startsWith(entry.filename().native(), kWorkFolderPrefix) &&
                modificationTime(entry) < cutOff) {
                leftovers.push_back(entry);
            }
        }
        for (const fs::path& entry : leftovers) {
            std::error_code removal;
            if (fs::remove_all(entry, removal) > 0 && !removal) ++deleted;
        }
    }
    return deleted;
}

}  // namespace brontel::learn

#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brontel::learn {

// The background half of a learn's ingest: what a finished bounce gives the view model.
//
// The view model's ingestBounce(directory, startSeconds) is wired on top of it:
//   1. it returns at once; a detached worker thread runs readBounce(directory), which also
//      deletes the work folder whatever happens;
//   2. the worker posts the BounceReading to the main queue, holding the view model weakly;
//   3. on the main thread, if the view model still exists:
//      - with an envelope: loadPluginCache(envelope, kLearnedColumnRate, startSeconds); when
//        sendToPlugin is set, store_waveform with band 1, start = startSeconds and sampleList;
//        when learnStartedAt is present, learnSummary becomes ok with
//        learnedSummaryReason(seconds since learnStartedAt, learnBounceSeconds);
//      - without one: learnSummary becomes not ok with kNoAudioDetectedReason, and when
//        sendToPlugin is set, offline_done is sent.
struct BounceReading {
    // The columns to install, present when the bounce held audio.
    std::optional<std::vector<float>> envelope;
    // The same columns with four decimals, joined by commas: the samples of store_waveform.
    std::string sampleList;
    // Why the bounce was not read, when the user can do better than "no audio".
    std::optional<std::string> refusal;
};

// Learned columns are 100 per second of timeline whatever the bounce's sample rate.
inline constexpr double kLearnedColumnRate = 100.0;

// Below this peak a bounce is taken for silence.
inline constexpr float kSilencePeak = 0.001f;

inline constexpr std::string_view kNoAudioDetectedReason =
    "No audio detected during the learn. Check that the track isn't muted.";

inline constexpr std::string_view kSeveralBounceFilesReason =
    "Pro Tools bounced the track into several files, and Brontel reads a single one. Learn again; "
    "if it happens every time, run the Brontel installer again.";

// The ".wav" files of the work folder that the reader considers: the top level only, sorted.
std::vector<std::filesystem::path> bounceWavFiles(const std::filesystem::path& directory);

// Reads the one ".wav" of the work folder (not recursively) into its envelope, then deletes the
// folder. More than one is refused (kSeveralBounceFilesReason): summing them as separate channels
// of one mix is not what a single file would give. Runs on any thread.
BounceReading readBounce(const std::filesystem::path& directory);

// "Learned in 1 min 05 s (bounce 58 s, analysis 7 s)": the whole learn, the bounce part, and
// what remains (never below zero).
std::string learnedSummaryReason(double totalSeconds, double bounceSeconds);

}  // namespace brontel::learn

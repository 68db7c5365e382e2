#pragma once

#include <string_view>

// The interface texts tied to the plug-in's connection state. Where and in which order they show
// is the waveform panel's and the settings panel's business.
namespace brontel::model::connection_texts {

inline constexpr std::string_view kConnectedFlash = "Plug-in connected";
inline constexpr std::string_view kLostBanner =
    "Lost the Brontel plug-in.\nThe waveform below is the last one received.";
inline constexpr std::string_view kFeedStalled =
    "Pro Tools has stopped feeding this track.\nCheck it isn't inactive, muted or bypassed.";
inline constexpr std::string_view kInsertPlugin =
    "Insert the Brontel plug-in on a track in Pro Tools.";
inline constexpr std::string_view kLearnNeeded =
    "Waveform learn needed. Click the gear icon, then Learn Selection.";

inline constexpr std::string_view kStatusNotConnected = "Plug-in · not connected";
inline constexpr std::string_view kStatusReady = "Plug-in · waveform ready";
inline constexpr std::string_view kStatusLearning = "Plug-in · learning…";
inline constexpr std::string_view kStatusConnected = "Plug-in · connected";

}  // namespace brontel::model::connection_texts

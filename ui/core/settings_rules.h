/*
 * Declares the settings panel's fixed texts, and the small decision functions and result types
 * that pick its status line, learn button and clear-waveform state.
 */
#pragma once

#include <string>
#include <string_view>

#include "model/view_model_types.h"

// What the settings panel shows for a given state of the view model.
namespace brontel::ui {

inline constexpr std::string_view kSettingsTitle = "Settings";
inline constexpr std::string_view kHelpButtonHint = "Getting Started";
inline constexpr std::string_view kDoneButton = "Done";
inline constexpr std::string_view kClearWaveformButton = "Clear Waveform";
inline constexpr std::string_view kSnapButton = "Snap to Pro Tools Video";
inline constexpr std::string_view kResetButton = "Reset Waveform Size & Position";
inline constexpr std::string_view kTrackLabel = "Track:";
inline constexpr std::string_view kWaveformColorLabel = "Waveform color";
inline constexpr std::string_view kPlayheadColorLabel = "Playhead color";
inline constexpr std::string_view kSkipConfirmationTitle = "Skip Learn success confirmation";
inline constexpr std::string_view kSkipConfirmationHelp =
    "No OK to click when a learn succeeds. Failures are always shown.";
inline constexpr std::string_view kImportLookTitle = "Restore waveform's look from session";
inline constexpr std::string_view kImportLookHelp =
    "Off: your own settings stay, whatever the session holds.";
inline constexpr std::string_view kSyncOffsetRowTitle = "Sync offset";
inline constexpr std::string_view kSyncOffsetRowHelp = "Lines the waveform up with what you hear";
// A JSON message of type clear_waveform, kept verbatim as a string.
inline constexpr std::string_view kClearWaveformMessage = R"({"type":"clear_waveform"})";

struct PluginStatus {
    std::string_view text;
    // pluginStatus sets this true for ready and for the generic connected state, and false when
    // disconnected or learning.
    bool green = false;  // else orange
};
// pluginState is compared against the exact strings scanning and ready.
PluginStatus pluginStatus(bool connected, std::string_view pluginState);

struct LearnButtonState {
    // learnButtonState fills this only from string literals, so the view outlives the call.
    std::string_view label;
    bool enabled = false;
};
LearnButtonState learnButtonState(bool connected, std::string_view pluginState,
                                  bool learnedSegmentsPresent, model::DataSource source);

// True only with a connection and a waveform whose source is the plug-in.
bool clearWaveformEnabled(bool connected, model::DataSource source);

// The column continues below the visible area (8 points of slack); unchanged while the viewport
// has no height yet.
bool moreSettingsBelow(double markerMaxY, double viewportHeight, bool current);

}  // namespace brontel::ui

#pragma once

#include <string_view>

#include "model/view_model_types.h"
#include "support/diagnostic_log.h"

// Every key this application keeps in the user's preferences, with its stored type, its value
// when absent and who writes it. Nothing else in the code spells a key.
namespace brontel::model::prefs {

// ---- The look (travels with the Pro Tools session while the import is on). Owner: settings. ----

// double, seconds shown ahead of the playhead. Default 9.5; loaded clamped to 5...15.
inline constexpr std::string_view kLookaheadSeconds = "lookaheadSeconds";
// double, playhead position as a fraction of the width. Default 0.25; loaded clamped to 0.25...0.5.
inline constexpr std::string_view kPlayheadRatio = "playheadRatio";
// array of 4 doubles (r, g, b, a in sRGB). Default 0.255, 0.412, 0.882, 1.
inline constexpr std::string_view kWaveformColor = "waveformColor";
// array of 4 doubles (r, g, b, a in sRGB). Default 1.0, 0.18, 0.18, 1.
inline constexpr std::string_view kPlayheadColor = "playheadColor";
// double, opacity of the black backing. Default 0.25; loaded clamped to 0...0.6.
inline constexpr std::string_view kBackgroundOpacity = "backgroundOpacity";
// double, outline strength. Default 0.5; loaded clamped to 0...1.
inline constexpr std::string_view kWaveformOutline = "waveformOutline";
// double, amplitude multiplier. Default 1.4; loaded clamped to 0.25...10.
inline constexpr std::string_view kManualGain = "manualGain";

// ---- Other settings. Owner: settings. ----

// Boolean, the session's look takes over while a session is open. Default true.
inline constexpr std::string_view kImportSessionWaveformLook = "importSessionWaveformLook";
// double, milliseconds the waveform is shifted against the reported position. Default 0;
// loaded clamped to -200...500. Saved in every state; never part of the session look.
inline constexpr std::string_view kSyncOffsetMs = "syncOffsetMs";
// Boolean, no interim success summary after a learn. Default false. Written on every change.
inline constexpr std::string_view kSkipLearnSuccessConfirmation = "skipLearnSuccessConfirmation";
// Boolean, docked onto the video window. Default false. Written by the setting's change unless
// suppressPinPersist is set (docking switched off for one run only).
inline constexpr std::string_view kPinnedToVideo = "pinnedToVideo";

// ---- Window layout. Owners: waveform panel and docking. ----

// double, docked band height as a fraction of the video height; accepted when > 0.01 and <= 1.0.
// Default 0.2007042253521127. Written by the band resize, removed by the snap; read by docking.
inline constexpr std::string_view kPinHeightRatio = "pinHeightRatio";
// text rectangle "{{x, y}, {w, h}}". Absent: the window is centred. Waveform panel and docking.
inline constexpr std::string_view kWaveformWindowFrame = "waveformWindowFrame";
// text rectangle. Absent by default. Written when docking, read when undocking, removed by reset.
inline constexpr std::string_view kWaveformWindowFrameBeforePin = "waveformWindowFrameBeforePin";

// ---- Application shell and support. ----

// Boolean. Default false. Written and read by the first-launch step of start-up.
inline constexpr std::string_view kHasLaunchedBefore = "hasLaunchedBefore";
// Boolean. Default false. Written by the debug window's switch; read by the diagnostic log and
// by every hot path before it builds a line. The log itself owns the spelling.
inline constexpr std::string_view kDiagnosticLoggingEnabled = support::DiagnosticLog::kEnabledKey;
// Boolean, may be absent (unknown). Written and read by stop settling.
inline constexpr std::string_view kInsertionFollowsPlaybackLearned =
    "insertionFollowsPlaybackLearned";
// Boolean. Default true. Never written by the application; read by frame pacing.
inline constexpr std::string_view kWaveformIdleThrottle = "waveformIdleThrottle";
// text, a folder path. Default: the temporary folder. Written by the debug window; read by the
// learn workflow and the bounce reader.
inline constexpr std::string_view kBounceWorkDirectory = "bounceWorkDirectory";
// date. Absent until the first scan. Crash reporter.
inline constexpr std::string_view kCrashReporterLastCheckDate = "crashReporter.lastCheckDate";
// text, a UUID made on first need. Update checker.
inline constexpr std::string_view kAnalyticsAnonymousInstanceId = "analytics.anonymousInstanceId";
// Boolean. Default false. Never written by the application; read by the socket server for every
// accepted connection (tests and the demo set it in their own profile).
inline constexpr std::string_view kIpcAllowUnverifiedPeers = "ipcAllowUnverifiedPeers";

// ---- Defaults and load-time ranges of the settings above. ----

struct Range {
    double min;
    double max;
};

inline constexpr double kDefaultLookaheadSeconds = 9.5;
inline constexpr Range kLookaheadSecondsRange{5.0, 15.0};
inline constexpr double kDefaultPlayheadRatio = 0.25;
inline constexpr Range kPlayheadRatioRange{0.25, 0.5};
inline constexpr Color kDefaultWaveformColor{0.255, 0.412, 0.882, 1.0};
inline constexpr Color kDefaultPlayheadColor{1.0, 0.18, 0.18, 1.0};
inline constexpr double kDefaultBackgroundOpacity = 0.25;
inline constexpr Range kBackgroundOpacityRange{0.0, 0.6};
inline constexpr double kDefaultWaveformOutline = 0.5;
inline constexpr Range kWaveformOutlineRange{0.0, 1.0};
inline constexpr double kDefaultManualGain = 1.4;
inline constexpr Range kManualGainRange{0.25, 10.0};
inline constexpr bool kDefaultImportSessionWaveformLook = true;
inline constexpr double kDefaultSyncOffsetMs = 0.0;
inline constexpr Range kSyncOffsetMsRange{-200.0, 500.0};
inline constexpr double kDefaultPinHeightRatio = 0.2007042253521127;

}  // namespace brontel::model::prefs

#pragma once

#include <span>
#include <string>
#include <string_view>

#include "link/plugin_endpoint.h"

// The exact text of every message the application writes to the plug-in (without the line feed,
// which the socket writer adds).
namespace brontel::link {

std::string welcomeMessage();        // {"type":"welcome"}
std::string clearWaveformMessage();  // {"type":"clear_waveform"}
std::string learnStartedMessage();   // {"type":"learn_started"}
std::string offlineDoneMessage();    // {"type":"offline_done"}
// {"type":"set_lite_settings","r":N,...,"phratio":N}: every value as a wire double.
std::string setLiteSettingsMessage(const SessionLiteSettings& settings);
// {"type":"offline_error","reason":"S"} with the reason escaped as escapeReason does.
std::string offlineErrorMessage(std::string_view reason);
// {"type":"store_waveform","band":1,"start":N,"samples":[F,...]}: F with four decimals.
std::string storeWaveformMessage(double startSeconds, std::span<const float> samples);

// Backslash, double quote, line feed, carriage return and tab, in that order; any other control
// character as \u00XX so that the line stays valid JSON; every other byte as it is.
std::string escapeReason(std::string_view reason);
// The text with every ill-formed UTF-8 sequence replaced by U+FFFD (one per maximal subpart).
std::string replaceInvalidUtf8(std::string_view text);

}  // namespace brontel::link

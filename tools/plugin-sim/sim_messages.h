#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tools/plugin-sim/scenario.h"

// The lines the stand-in writes, laid out as the plug-in lays them out (without the line feed).
namespace brontel::tools::pluginsim {

// Shortest decimal form that reads back as the same double; valid JSON, whatever the locale.
std::string jsonNumber(double value);
// A JSON string literal, quotes included.
std::string jsonString(std::string_view text);

std::string helloMessage(std::string_view track);
std::string stateMessage(std::string_view state);
std::string posMessage(const Tick& tick);
std::string learnOfflineMessage(std::optional<double> startSeconds,
                                std::optional<double> endSeconds);
std::string learnCancelMessage();
std::string showUiMessage();
std::string waveformClearedMessage();

// The thirteen session look values, in wire order, with the values the application assumes when
// one is missing.
inline constexpr std::array<std::string_view, 13> kLiteKeys = {
    "r", "g", "b", "a", "pr", "pg", "pb", "pa", "bgop", "outline", "gain", "look", "phratio"};
using LiteValues = std::array<double, 13>;
inline constexpr LiteValues kLiteDefaults = {0, 0, 0, 1, 0, 0, 0, 1, 0.25, 0, 1, 9.5, 0.25};
// "r=1,look=6": the named values over the defaults. nullopt with `error` set on a bad entry.
std::optional<LiteValues> parseLiteSettings(std::string_view text, std::string* error);
std::string liteSettingsMessage(const LiteValues& values);

// {"type":"cache","band":1,"rate":R,"start":S,"samples":[...]}, the samples with four decimals.
// The application scans this message as text, so the layout matters: no white space anywhere.
std::string cacheMessage(std::span<const float> samples, double rate, double startSeconds);

// The "type" of a received line, when it is a JSON object with a string "type".
std::optional<std::string> messageType(std::string_view line);

}  // namespace brontel::tools::pluginsim

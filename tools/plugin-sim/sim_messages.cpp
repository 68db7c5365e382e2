/*
 * Builds each outgoing line by hand, in a fixed key order and with no white space, using
 * jsonNumber for numbers and jsonString for strings. The same file also parses the look settings
 * text over their defaults, and reads the "type" of an incoming line through nlohmann::json.
 */
#include "tools/plugin-sim/sim_messages.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <system_error>

namespace brontel::tools::pluginsim {

std::string jsonNumber(double value) {
    if (!std::isfinite(value)) return "0";  // JSON has no infinities; never produced by the sim
    char buf[64];
    // With no format given, to_chars writes the shortest text that reads back as the same double;
    // 64 bytes is more than any double needs.
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, res.ptr);
}

std::string jsonString(std::string_view text) {
    // An indent of -1 gives compact output. ensure_ascii set to false keeps UTF-8 as it is, and
    // the replace handler substitutes invalid UTF-8 bytes instead of throwing.
    return nlohmann::json(std::string(text))
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string helloMessage(std::string_view track) {
    return R"({"type":"hello","track":)" + jsonString(track) + "}";
}

std::string stateMessage(std::string_view state) {
    return R"({"type":"state","state":)" + jsonString(state) + "}";
}

std::string posMessage(const Tick& tick) {
    std::string out = R"({"type":"pos","time":)" + jsonNumber(tick.time);
    out += tick.playing ? R"(,"playing":true)" : R"(,"playing":false)";
    out += R"(,"rate":)" + jsonNumber(tick.rate);
    out += tick.looping ? R"(,"looping":true)" : R"(,"looping":false)";
    // "sel" is left out entirely when there is no selection, rather than being written as null.
    if (tick.selection) out += R"(,"sel":)" + jsonNumber(*tick.selection);
    out += "}";
    return out;
}

std::string learnOfflineMessage(std::optional<double> startSeconds,
                                std::optional<double> endSeconds) {
    std::string out = R"({"type":"learn_offline")";
    if (startSeconds) out += R"(,"startSeconds":)" + jsonNumber(*startSeconds);
    if (endSeconds) out += R"(,"endSeconds":)" + jsonNumber(*endSeconds);
    out += "}";
    return out;
}

std::string learnCancelMessage() {
    return R"({"type":"learn_cancel"})";
}
std::string showUiMessage() {
    return R"({"type":"show_ui"})";
}
std::string waveformClearedMessage() {
    return R"({"type":"waveform_cleared"})";
}

// "r=1,look=6" sets values[0] to 1 and values[11] to 6 and keeps the other defaults. Keys must
// match exactly, with no trimming, so " r=1" fails. When a key repeats, the later value wins. An
// entry without '=' leaves an empty number and fails.
std::optional<LiteValues> parseLiteSettings(std::string_view text, std::string* error) {
    LiteValues values = kLiteDefaults;
    while (!text.empty()) {
        const size_t comma = text.find(',');
        const std::string_view entry = text.substr(0, comma);
        // The rest of the text is advanced before the entry is checked, so empty entries from ",,"
        // can simply be skipped.
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        if (entry.empty()) continue;
        const size_t eq = entry.find('=');
        const std::string_view key = entry.substr(0, eq);
        size_t index = kLiteKeys.size();
        for (size_t i = 0; i < kLiteKeys.size(); ++i) {
            if (kLiteKeys[i] == key) index = i;
        }
        double value = 0;
        const std::string_view number =
            eq == std::string_view::npos ? std::string_view() : entry.substr(eq + 1);
        const auto res = std::from_chars(number.data(), number.data() + number.size(), value);
        if (index == kLiteKeys.size() || number.empty() || res.ec != std::errc() ||
            res.ptr != number.data() + number.size() || !std::isfinite(value)) {
            if (error) *error = "bad look value \"" + std::string(entry) + "\"";
            return std::nullopt;
        }
        values[index] = value;
    }
    return values;
}

std::string liteSettingsMessage(const LiteValues& values) {
    std::string out = R"({"type":"lite_settings")";
    for (size_t i = 0; i < kLiteKeys.size(); ++i) {
        out += ",\"";
        out += kLiteKeys[i];
        out += "\":" + jsonNumber(values[i]);
    }
    out += "}";
    return out;
}

std::string cacheMessage(std::span<const float> samples, double rate, double startSeconds) {
    std::string out = R"({"type":"cache","band":1,"rate":)" + jsonNumber(rate) + R"(,"start":)" +
                      jsonNumber(startSeconds) + R"(,"samples":[)";
    out.reserve(out.size() + samples.size() * 7 + 2);
    char buf[32];
    for (size_t i = 0; i < samples.size(); ++i) {
        if (i) out += ',';
        const float v = std::isfinite(samples[i]) ? samples[i] : 0.0f;
        // Fixed notation with precision 4 writes 0.5f as "0.5000". Non-finite samples were already
        // turned into 0.
        const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 4);
        out.append(buf, res.ptr);
    }
    out += "]}";
    return out;
}

std::optional<std::string> messageType(std::string_view line) {
    // With exceptions off, bad JSON becomes a discarded value, which is not an object and so
    // yields nullopt.
    const auto json = nlohmann::json::parse(line, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    const auto it = json.find("type");
    if (it == json.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace brontel::tools::pluginsim

#include "link/plugin_protocol.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "support/diagnostic_log.h"

namespace brontel::link {

namespace {

using Json = nlohmann::json;

constexpr std::string_view kCachePrefix = R"({"type":"cache")";
constexpr std::string_view kStopTracePrefix = "TRACE PLUGIN autour du stop | ";

// The run of characters a cache number may be made of: digits, "." and "-". A space or a "+"
// ends it; an exponent is taken when it is complete (2.0833333333333333e-05, as the shortest
// round-trip form of a double reads), since that is how this program writes small numbers.
bool isNumberTokenChar(char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == '-';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The end of the exponent that starts at `at` ("e", an optional sign, digits), or `at` itself
// when there is no complete one there.
size_t exponentEnd(std::string_view text, size_t at) {
    if (at >= text.size() || (text[at] != 'e' && text[at] != 'E')) return at;
    size_t i = at + 1;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const size_t digits = i;
    while (i < text.size() && isDigit(text[i])) ++i;
    return i > digits ? i : at;
}

enum class TokenStatus { converted, invalid };

struct Token {
    TokenStatus status = TokenStatus::invalid;
    double value = 0;
};

// Whether a token that does not fit a double is too large (rather than too small): the decimal
// order of its first significant digit, exponent included, is not negative.
bool beyondRange(std::string_view text) {
    const size_t e = text.find_first_of("eE");
    const std::string_view mantissa = text.substr(0, e);
    long long exponent = 0;
    if (e != std::string_view::npos) {
        std::string_view digits = text.substr(e + 1);
        const bool negative = !digits.empty() && digits.front() == '-';
        if (!digits.empty() && (digits.front() == '-' || digits.front() == '+'))
            digits.remove_prefix(1);
        for (const char c : digits) {
            // Saturates far beyond any double's order.
            exponent = std::min(exponent * 10 + (c - '0'), 1'000'000'000LL);
        }
        if (negative) exponent = -exponent;
    }
    const auto point = mantissa.find('.');
    const std::string_view whole = mantissa.substr(0, point);
    const auto firstWhole = whole.find_first_of("123456789");
    if (firstWhole != std::string_view::npos) {
        const auto order = static_cast<long long>(whole.size() - firstWhole) - 1;
        return order + exponent >= 0;
    }
    if (point == std::string_view::npos) return false;
    const std::string_view fraction = mantissa.substr(point + 1);
    const auto firstFraction = fraction.find_first_of("123456789");
    if (firstFraction == std::string_view::npos) return false;
    return -static_cast<long long>(firstFraction) - 1 + exponent >= 0;
}

// Converts the whole of `text` to a double, locale-free. A value beyond the double range is
// reported as an infinity (and one too small as zero), so that the callers can refuse it by
// value rather than mistake it for an absent member.
Token convertWhole(std::string_view text) {
    Token token;
    if (text.empty()) return token;
    const char* first = text.data();
    const char* last = first + text.size();
    double value = 0;
    const auto res = std::from_chars(first, last, value, std::chars_format::general);
    if (res.ptr != last) return token;
    if (res.ec == std::errc{}) {
        token = {TokenStatus::converted, value};
    } else if (res.ec == std::errc::result_out_of_range) {
        const bool negative = text.front() == '-';
        value = beyondRange(text) ? std::numeric_limits<double>::infinity() : 0.0;
        token = {TokenStatus::converted, negative ? -value : value};
    }
    return token;
}

// The number right after the first `key`; invalid when the key is absent or its run does not
// convert.
Token readKeyedNumber(std::string_view line, std::string_view key) {
    const auto at = line.find(key);
    if (at == std::string_view::npos) return {};
    const size_t begin = at + key.size();
    size_t end = begin;
    while (end < line.size() && isNumberTokenChar(line[end])) ++end;
    end = exponentEnd(line, end);
    return convertWhole(line.substr(begin, end - begin));
}

// One piece of the samples list as a 32-bit float; false when it does not convert (a leading
// space, trailing garbage, or a value that is not a finite amplitude).
bool convertSample(const char* first, const char* last, float& out) {
    const auto res = std::from_chars(first, last, out, std::chars_format::general);
    if (res.ptr != last) return false;
    if (res.ec == std::errc{}) return std::isfinite(out);
    if (res.ec != std::errc::result_out_of_range) return false;
    // Out of float range: a value too small to represent still stands for (near) silence at its
    // column, while one too large is no amplitude at all.
    double wide = 0;
    const auto wideRes = std::from_chars(first, last, wide, std::chars_format::general);
    if (wideRes.ptr != last || wideRes.ec != std::errc{}) return false;
    if (!(std::fabs(wide) < 1.0)) return false;
    out = static_cast<float>(wide);
    return true;
}

std::optional<double> numberMember(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

bool boolMember(const Json& object, const char* key, bool fallback) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_boolean()) return fallback;
    return it->get<bool>();
}

const std::string* stringMember(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
}

SessionLiteSettings liteSettingsFrom(const Json& object) {
    SessionLiteSettings s;
    s.present = 0;
    int bit = 0;
    const auto read = [&](const char* key, double& field) {
        if (auto v = numberMember(object, key)) {
            field = *v;
            s.present = static_cast<uint16_t>(s.present | (1u << bit));
        }
        ++bit;
    };
    read("r", s.r);
    read("g", s.g);
    read("b", s.b);
    read("a", s.a);
    read("pr", s.pr);
    read("pg", s.pg);
    read("pb", s.pb);
    read("pa", s.pa);
    read("bgop", s.bgop);
    read("outline", s.outline);
    read("gain", s.gain);
    read("look", s.look);
    read("phratio", s.phratio);
    return s;
}

}  // namespace

std::optional<CacheMessage> parseCacheMessage(std::string_view line) {
    constexpr std::string_view kRate = R"("rate":)";
    constexpr std::string_view kSamples = R"("samples":[)";
    constexpr std::string_view kStart = R"("start":)";
    constexpr std::string_view kBand = R"("band":)";

    const Token rate = readKeyedNumber(line, kRate);
    if (rate.status != TokenStatus::converted) return std::nullopt;
    // A rate that is not a positive, finite count of samples per second would put the whole
    // waveform off its time grid (or divide by zero downstream).
    if (!std::isfinite(rate.value) || rate.value <= 0) return std::nullopt;

    const auto samplesAt = line.find(kSamples);
    if (samplesAt == std::string_view::npos) return std::nullopt;

    double start = 0;
    if (const Token t = readKeyedNumber(line, kStart); t.status == TokenStatus::converted) {
        // An infinite start has no column to go to.
        if (!std::isfinite(t.value)) return std::nullopt;
        start = t.value;
    }

    if (const Token t = readKeyedNumber(line, kBand); t.status == TokenStatus::converted) {
        const double band = std::trunc(t.value);
        // 2^63 is the first double past the 64-bit range.
        if (!std::isfinite(band) || band >= 9223372036854775808.0 || band < -9223372036854775808.0)
            return std::nullopt;
        if (static_cast<int64_t>(band) != 1) return std::nullopt;
    }

    const size_t listBegin = samplesAt + kSamples.size();
    const char* const first = line.data() + listBegin;
    const char* const lineEnd = line.data() + line.size();
    const auto* close =
        static_cast<const char*>(std::memchr(first, ']', static_cast<size_t>(lineEnd - first)));
    if (!close) return std::nullopt;

    CacheMessage message;
    message.rate = rate.value;
    message.startSeconds = start;
    message.samples.reserve(static_cast<size_t>(std::count(first, close, ',')) + 1);
    const char* p = first;
    while (p < close) {
        const auto* comma =
            static_cast<const char*>(std::memchr(p, ',', static_cast<size_t>(close - p)));
        const char* pieceEnd = comma ? comma : close;
        if (pieceEnd > p) {
            float value = 0;
            if (convertSample(p, pieceEnd, value)) message.samples.push_back(value);
        }
        p = comma ? comma + 1 : close;
    }
    return message;
}

PluginProtocol::PluginProtocol(base::MainQueue& mainQueue, const base::HostClock& hostClock,
                               std::weak_ptr<PluginEndpoint> endpoint)
    : mainQueue_(mainQueue), hostClock_(hostClock), endpoint_(std::move(endpoint)) {}

void PluginProtocol::parseAndDispatch(std::string_view line) {
    if (base::Task task = decode(line)) mainQueue_.post(std::move(task));
}

base::Task PluginProtocol::decode(std::string_view line) const {
    // Every action runs on the main thread, in arrival order, and only while the endpoint lives.
    const auto post = [this](auto action) -> base::Task {
        return [endpoint = endpoint_, action = std::move(action)]() mutable {
            if (auto strong = endpoint.lock()) action(*strong);
        };
    };

    if (line.substr(0, kCachePrefix.size()) == kCachePrefix) {
        auto cache = parseCacheMessage(line);
        if (!cache) return {};
        return post([cache = std::move(*cache)](PluginEndpoint& endpoint) mutable {
            endpoint.loadPluginCache(std::move(cache.samples), cache.rate, cache.startSeconds);
        });
    }

    const Json object = Json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (!object.is_object() || object.empty()) return {};
    const std::string* type = stringMember(object, "type");
    if (!type) return {};

    // Taken here, before the hop, so that the main thread's delay is not counted in it.
    const uint64_t receivedAtNs = hostClock_.nowNs();

    if (*type == "pos") {
        const auto time = numberMember(object, "time");
        if (!time) return {};
        const bool playing = boolMember(object, "playing", false);
        const double rate = numberMember(object, "rate").value_or(1.0);
        const bool looping = boolMember(object, "looping", false);
        std::optional<double> selection = numberMember(object, "sel");
        if (selection && *selection < 0) selection.reset();
        return post([=](PluginEndpoint& endpoint) {
            endpoint.updateFromPlugin(*time, playing, rate, looping, receivedAtNs, selection);
        });
    } else if (*type == "hello") {
        const std::string* track = stringMember(object, "track");
        if (!track || track->empty()) return {};
        return post([track = *track](PluginEndpoint& endpoint) { endpoint.pluginHello(track); });
    } else if (*type == "state") {
        const std::string* state = stringMember(object, "state");
        if (!state) return {};
        return post(
            [state = *state](PluginEndpoint& endpoint) { endpoint.updatePluginState(state); });
    } else if (*type == "learn_offline") {
        const auto startSeconds = numberMember(object, "startSeconds");
        const auto endSeconds = numberMember(object, "endSeconds");
        return post([=](PluginEndpoint& endpoint) {
            endpoint.triggerOfflineLearn(startSeconds, endSeconds);
        });
    } else if (*type == "learn_cancel") {
        return post([](PluginEndpoint& endpoint) { endpoint.cancelLearnFromPlugin(); });
    } else if (*type == "waveform_cleared") {
        return post([](PluginEndpoint& endpoint) { endpoint.handleWaveformCleared(); });
    } else if (*type == "plugin_stop_trace") {
        const std::string* blocks = stringMember(object, "blocks");
        if (!blocks) return {};
        return post([blocks = *blocks](PluginEndpoint&) {
            if (!support::DiagnosticLog::isEnabled()) return;
            std::string text;
            text.reserve(kStopTracePrefix.size() + blocks.size());
            text += kStopTracePrefix;
            text += blocks;
            support::DiagnosticLog::mark(text);
        });
    } else if (*type == "show_ui") {
        return post([](PluginEndpoint& endpoint) { endpoint.showSettingsFromPlugin(); });
    } else if (*type == "lite_settings") {
        return post([settings = liteSettingsFrom(object)](PluginEndpoint& endpoint) {
            endpoint.applySessionLiteSettings(settings);
        });
    }
    // Any other type is a message of a newer plug-in: ignored.
    return {};
}

}  // namespace brontel::link

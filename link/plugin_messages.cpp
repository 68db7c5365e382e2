#include "link/plugin_messages.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/format.h"

namespace brontel::link {

std::string welcomeMessage() {
    return R"({"type":"welcome"})";
}
std::string clearWaveformMessage() {
    return R"({"type":"clear_waveform"})";
}
std::string learnStartedMessage() {
    return R"({"type":"learn_started"})";
}
std::string offlineDoneMessage() {
    return R"({"type":"offline_done"})";
}

std::string setLiteSettingsMessage(const SessionLiteSettings& s) {
    std::string out;
    out.reserve(320);
    out += R"({"type":"set_lite_settings")";
    const auto field = [&out](std::string_view key, double value) {
        out += ",\"";
        out += key;
        out += "\":";
        base::appendWireDouble(out, value);
    };
    field("r", s.r);
    field("g", s.g);
    field("b", s.b);
    field("a", s.a);
    field("pr", s.pr);
    field("pg", s.pg);
    field("pb", s.pb);
    field("pa", s.pa);
    field("bgop", s.bgop);
    field("outline", s.outline);
    field("gain", s.gain);
    field("look", s.look);
    field("phratio", s.phratio);
    out += '}';
    return out;
}

std::string replaceInvalidUtf8(std::string_view text) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += text[i++];
            continue;
        }
        // The well-formed sequences (overlong forms and surrogates excluded) by their lead byte:
        // their length and the range of their second byte.
        size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c == 0xE0) {
            length = 3, low = 0xA0;
        } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
            length = 3;
        } else if (c == 0xED) {
            length = 3, high = 0x9F;
        } else if (c == 0xF0) {
            length = 4, low = 0x90;
        } else if (c >= 0xF1 && c <= 0xF3) {
            length = 4;
        } else if (c == 0xF4) {
            length = 4, high = 0x8F;
        } else {
            out += kReplacement;
            ++i;
            continue;
        }
        size_t good = 1;
        for (; good < length && i + good < text.size(); ++good) {
            const auto d = static_cast<unsigned char>(text[i + good]);
            const bool fits = good == 1 ? (d >= low && d <= high) : (d >= 0x80 && d <= 0xBF);
            if (!fits) break;
        }
        if (good == length) {
            out.append(text.substr(i, length));
        } else {
            // One replacement for the longest start of a sequence that could have been valid.
            out += kReplacement;
        }
        i += good;
    }
    return out;
}

std::string escapeReason(std::string_view reason) {
    static constexpr char kHex[] = "0123456789abcdef";
    // A name from the system (a mount point, a track) may not be UTF-8; the line must stay JSON.
    const std::string text = replaceInvalidUtf8(reason);
    std::string out;
    out.reserve(text.size() + 8);
    // One pass gives the same text as the five replacements made in turn, backslash first.
    for (const char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                // Any other control character would make the line invalid JSON and the plug-in
                // would drop the whole message.
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += "\\u00";
                    out += kHex[(c >> 4) & 0xF];
                    out += kHex[c & 0xF];
                } else {
                    out += c;
                }
        }
    }
    return out;
}

std::string offlineErrorMessage(std::string_view reason) {
    std::string out = R"({"type":"offline_error","reason":")";
    out += escapeReason(reason);
    out += "\"}";
    return out;
}

namespace {

// Below this magnitude a sample is written by the fast path; anything else (and any non-finite
// value) goes through base::appendFixed4, which writes the same text, only slower.
constexpr float kFastLimit = 100000.0f;
// Sign, six integer digits (99999.99995 rounds up to 100000.0000), point, four decimals, comma.
constexpr size_t kFastMaxChars = 13;

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// "%.4f" of a float, as the C locale writes it, for |v| < kFastLimit. A float times 10000 is
// exact in a double (24 + 14 significant bits), so rounding that product half to even gives the
// correctly rounded four-decimal value, exactly as printf (and std::to_chars) round.
char* writeFixed4(char* p, float v) {
    double scaled = static_cast<double>(v) * 10000.0;
    if (std::signbit(v)) {
        *p++ = '-';
        scaled = -scaled;
    }
    auto n = static_cast<uint32_t>(scaled);
    const double rest = scaled - static_cast<double>(n);
    if (rest > 0.5 || (rest == 0.5 && (n & 1u))) ++n;
    const uint32_t whole = n / 10000;
    const uint32_t frac = n % 10000;
    char digits[8];
    char* end = digits + sizeof digits;
    char* d = end;
    uint32_t w = whole;
    do {
        *--d = static_cast<char>('0' + w % 10);
        w /= 10;
    } while (w);
    std::memcpy(p, d, static_cast<size_t>(end - d));
    p += end - d;
    *p++ = '.';
    std::memcpy(p, kDigitPairs + 2 * (frac / 100), 2);
    std::memcpy(p + 2, kDigitPairs + 2 * (frac % 100), 2);
    return p + 4;
}

}  // namespace

std::string storeWaveformMessage(double startSeconds, std::span<const float> samples) {
    constexpr std::string_view kHead = R"({"type":"store_waveform","band":1,"start":)";
    constexpr std::string_view kList = R"(,"samples":[)";
    constexpr std::string_view kTail = "]}";
    std::string out;
    out.reserve(kHead.size() + 32 + kList.size());
    out += kHead;
    base::appendWireDouble(out, startSeconds);
    out += kList;

    // One hour is 360,000 samples: written straight into a buffer sized for the worst case of the
    // fast path, then trimmed, rather than appended piece by piece.
    size_t used = out.size();
    out.resize(used + samples.size() * kFastMaxChars + kTail.size());
    std::string slow;
    for (size_t i = 0; i < samples.size(); ++i) {
        const float v = samples[i];
        if (std::fabs(v) < kFastLimit) {  // false for NaN too
            char* p = out.data() + used;
            if (i) *p++ = ',';
            used = static_cast<size_t>(writeFixed4(p, v) - out.data());
            continue;
        }
        slow.clear();
        if (i) slow += ',';
        base::appendFixed4(slow, v);
        const size_t needed =
            used + slow.size() + (samples.size() - i - 1) * kFastMaxChars + kTail.size();
        if (needed > out.size()) out.resize(needed);
        std::memcpy(out.data() + used, slow.data(), slow.size());
        used += slow.size();
    }
    out.resize(used);
    out += kTail;
    return out;
}

}  // namespace brontel::link

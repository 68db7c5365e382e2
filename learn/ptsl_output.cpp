/*
 * Turns the bytes a PTSL helper writes into lines, error records and events. LineAccumulator cuts
 * buffered bytes at line feeds, dropping overlong and undecodable lines but keeping error lines
 * with bad bytes replaced. handleLearnOutputLine records each error line in a ScriptErrorLine and
 * reads JSON progress and offline-end events, keeping a valid selection in a LearnBoundsLine. Both
 * holders lock their own mutex, as one thread writes them while another reads. learnFailureReason
 * then picks what to show from those records.
 */
#include "learn/ptsl_output.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace brontel::learn {

namespace {

constexpr std::string_view kErrorMark = "\xE2\x9C\x97";  // ✗ U+2717
constexpr std::string_view kStatusDump = "status=";

// substr clamps to the text's size, so a text shorter than the prefix just compares unequal.
bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

// An empty or all-blank text gives an empty view, and carriage returns are kept. Example: two
// spaces, "a" and a tab give first = 2 and last = 2, so "a".
std::string_view trimSpacesAndTabs(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Walks one sequence at a time, with the lead byte fixing its length. Leads 0x80 to 0xC1 and from
// 0xF5 on fail at once, which already excludes overlong two-byte forms. Example: C3 A9 gives
// length 2 and cp = 0x03, then (0x03 << 6) | 0x29 = 0xE9.
bool isValidUtf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int length;
        uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the input fails, which decodeUtf8Leniently counts on
        // when it tries short prefixes.
        if (end - p < length) return false;
        for (int i = 1; i < length; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
        if ((length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        p += length;
    }
    return true;
}

bool isErrorLine(std::string_view line) {
    return startsWith(trimSpacesAndTabs(line), kErrorMark);
}

namespace {

// An error line as recorded: without surrounding spaces and tabs, nor the carriage return of a
// CRLF line ending.
std::string_view trimErrorLine(std::string_view line) {
    // The carriage return is cut only at the end, together with trailing blanks; leading blanks go
    // in trimSpacesAndTabs.
    const auto last = line.find_last_not_of(" \t\r");
    if (last == std::string_view::npos) return {};
    return trimSpacesAndTabs(line.substr(0, last + 1));
}

}  // namespace

// At each position this tries prefixes of one to four bytes, and the lead byte fixes the only
// length that can pass. A byte that starts no valid sequence becomes one U+FFFD. For example, E2
// 9C at the end of the input yields two replacements: no prefix from E2 is complete, and 9C is no
// lead.
std::string decodeUtf8Leniently(std::string_view bytes) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        // The longest valid sequence from here, at most four bytes.
        size_t length = 0;
        for (size_t n = 1; n <= 4 && i + n <= bytes.size(); ++n) {
            if (isValidUtf8(bytes.substr(i, n))) {
                length = n;
                break;
            }
        }
        if (length == 0) {
            out += kReplacement;
            ++i;
        } else {
            out.append(bytes.substr(i, length));
            i += length;
        }
    }
    return out;
}

std::optional<std::string> LineAccumulator::decoded(std::string_view line) const {
    if (isValidUtf8(line)) return std::string(line);
    // An error line is the helper's own explanation: shown with what cannot be decoded replaced.
    if (isErrorLine(line)) return decodeUtf8Leniently(line);
    return std::nullopt;
}

// The search resumes at scanned_, so bytes searched in an earlier call are not searched again.
// Example: "ab" leaves buffer "ab" and scanned_ 2. Then "c\nd" finds the line feed at 3 searching
// from 2, yields "abc", and leaves buffer "d" with scanned_ 1.
std::vector<std::string> LineAccumulator::extractLines(std::string_view bytes) {
    buffer.append(bytes);
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t lf; (lf = buffer.find('\n', std::max(start, scanned_))) != std::string::npos;
         start = lf + 1) {
        if (!skipping_) {
            if (auto line = decoded(std::string_view(buffer.data() + start, lf - start))) {
                lines.push_back(std::move(*line));
            }
        }
        // Any line feed ends the skipped line unreported. The next line begins after it, so the
        // old scan mark no longer applies.
        skipping_ = false;
        scanned_ = 0;
    }
    buffer.erase(0, start);
    scanned_ = buffer.size();
    // The partial line is thrown away, and the rest of it, up to its line feed, is skipped.
    if (buffer.size() > kMaxLineBytes) {
        buffer.clear();
        scanned_ = 0;
        skipping_ = true;
    }
    return lines;
}

// Every field is reset, so the accumulator can serve a new stream; the tail of a skipped line
// gives nothing.
std::optional<std::string> LineAccumulator::finish() {
    std::optional<std::string> last;
    if (!skipping_ && !buffer.empty()) last = decoded(buffer);
    buffer.clear();
    scanned_ = 0;
    skipping_ = false;
    return last;
}

// raw follows every error line, but value only those without a status dump, so a later dump never
// replaces a plain reason recorded earlier.
void ScriptErrorLine::record(std::string trimmedLine) {
    std::lock_guard guard(lock);
    if (trimmedLine.find(kStatusDump) == std::string::npos) value = trimmedLine;
    raw = std::move(trimmedLine);
}

std::optional<std::string> ScriptErrorLine::reason() const {
    std::lock_guard guard(lock);
    return value;
}

std::optional<std::string> ScriptErrorLine::rawLine() const {
    std::lock_guard guard(lock);
    return raw;
}

void LearnBoundsLine::store(SelectionBounds b) {
    std::lock_guard guard(lock);
    value = b;
}

std::optional<SelectionBounds> LearnBoundsLine::bounds() const {
    std::lock_guard guard(lock);
    return value;
}

// The error check runs before, and apart from, the JSON parse, so an error line is recorded though
// it is not JSON. Parsing without exceptions turns malformed input into a discarded value, which
// is no object, so nothing is returned.
std::optional<LearnOutputEvent> handleLearnOutputLine(std::string_view line,
                                                      ScriptErrorLine& errors,
                                                      LearnBoundsLine& bounds) {
    const std::string_view trimmed = trimErrorLine(line);
    if (startsWith(trimmed, kErrorMark)) errors.record(std::string(trimmed));

    const auto json = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (!json.is_object()) return std::nullopt;
    const auto type = json.find("type");
    if (type == json.end() || !type->is_string()) return std::nullopt;
    const auto& kind = type->get_ref<const std::string&>();

    if (kind == "bounce_progress") {
        const auto pct = json.find("pct");
        if (pct == json.end() || !pct->is_number()) return std::nullopt;
        // A whole percentage; a helper that overshoots must not push the bar past its ends.
        const double whole = std::trunc(pct->get<double>());
        return LearnProgress{std::clamp(whole / 100.0, 0.0, 1.0)};
    }
    if (kind == "learn_offline_end") {
        // The event carries the raw line even without bounds. A pair is kept only when both values
        // are numbers and start < end, so start 10 with end 10 keeps none.
        LearnOfflineEnd end{std::string(line), std::nullopt};
        const auto start = json.find("startSeconds");
        const auto stop = json.find("endSeconds");
        if (start != json.end() && stop != json.end() && start->is_number() && stop->is_number()) {
            const SelectionBounds pair{start->get<double>(), stop->get<double>()};
            if (pair.start < pair.end) {
                bounds.store(pair);
                end.bounds = pair;
            }
        }
        return end;
    }
    return std::nullopt;
}

namespace {

// The last line of `text` that begins with "✗" (untrimmed), trimmed of spaces, tabs and the
// carriage return of a CRLF line.
std::optional<std::string> lastErrorLine(std::string_view text) {
    // Walks back one line at a time, and the text after the last line feed counts as a line.
    // Unlike isErrorLine, the mark must open the line itself, with no blanks before it.
    size_t end = text.size();
    while (end > 0) {
        const size_t lf = text.rfind('\n', end - 1);
        const size_t start = lf == std::string_view::npos ? 0 : lf + 1;
        const std::string_view line = text.substr(start, end - start);
        if (startsWith(line, kErrorMark)) return std::string(trimErrorLine(line));
        if (lf == std::string_view::npos) break;
        end = lf;
    }
    return std::nullopt;
}

}  // namespace

std::string extractErrorReason(std::string_view text) {
    return lastErrorLine(text).value_or(std::string(kBounceDidNotFinishReason));
}

std::string learnFailureReason(const ScriptErrorLine& errors, std::string_view standardError) {
    if (auto reason = errors.reason()) return *reason;
    // Decoding first means the returned line is valid UTF-8 even when standard error held stray
    // bytes.
    if (auto fromError = lastErrorLine(decodeUtf8Leniently(standardError))) return *fromError;
    // Only a gRPC dump was said: still the helper's own words, better than a guess at a cancel.
    if (auto raw = errors.rawLine()) return *raw;
    return std::string(kBounceDidNotFinishReason);
}

}  // namespace brontel::learn

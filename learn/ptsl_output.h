#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// What the PTSL helper writes while it learns: its standard output is read on a background thread,
// split into lines, and each line is checked for an error ("✗ …") and for a JSON event.
namespace brontel::learn {

// Shown when a learn failed and the helper said nothing that explains why.
inline constexpr std::string_view kBounceDidNotFinishReason =
    "The bounce didn't finish. If you cancelled it in Pro Tools, that's expected.";

// Splits a byte stream into lines at line feeds. Used by one thread at a time.
class LineAccumulator {
  public:
    // A line longer than this is skipped whole (up to its line feed): a progress bar redrawn
    // with carriage returns for an hour must not grow without end.
    static constexpr size_t kMaxLineBytes = size_t(1) << 20;

    // Appends `bytes` and returns the complete lines now available, in order. A line that is not
    // valid UTF-8 is dropped, unless it is an error line ("✗ …"): that one comes with U+FFFD in
    // place of what does not decode. A carriage return stays in the line. Bytes after the last
    // line feed wait for the next call. Each byte is scanned once, however the stream is cut.
    std::vector<std::string> extractLines(std::string_view bytes);
    // Once the stream has ended: the bytes after the last line feed, as a last line (decoded as
    // above), when there are any.
    std::optional<std::string> finish();

    std::string buffer;

  private:
    std::optional<std::string> decoded(std::string_view line) const;

    size_t scanned_ = 0;     // bytes of `buffer` known to hold no line feed
    bool skipping_ = false;  // the current line outgrew kMaxLineBytes
};

// The helper's last error lines, written by the output reader, read by the main thread.
class ScriptErrorLine {
  public:
    // `trimmedLine` is an error line without its surrounding spaces and tabs. Lines carrying a gRPC
    // "status=" dump are kept for the log only; the others are also the reason shown to the user.
    void record(std::string trimmedLine);
    std::optional<std::string> reason() const;
    std::optional<std::string> rawLine() const;

    mutable std::mutex lock;
    std::optional<std::string> value;
    std::optional<std::string> raw;
};

// The selection, in seconds of timeline, that the helper reports it bounced.
struct SelectionBounds {
    double start = 0;
    double end = 0;
    bool operator==(const SelectionBounds&) const = default;
};

class LearnBoundsLine {
  public:
    void store(SelectionBounds bounds);
    std::optional<SelectionBounds> bounds() const;

    mutable std::mutex lock;
    std::optional<SelectionBounds> value;
};

// What one output line asks of the main thread.
struct LearnProgress {
    double fraction = 0;  // the whole percentage / 100, within 0…1
};
struct LearnOfflineEnd {
    std::string line;                       // the line as received, for the plug-in
    std::optional<SelectionBounds> bounds;  // present when the pair was valid
};
using LearnOutputEvent = std::variant<LearnProgress, LearnOfflineEnd>;

// Applies one line of a learn's standard output: an error line is recorded in `errors`, a valid
// bounced selection is stored in `bounds`. The returned event is what the main thread must be told
// while the helper runs; the last drain after the helper ended ignores it.
std::optional<LearnOutputEvent> handleLearnOutputLine(std::string_view line,
                                                      ScriptErrorLine& errors,
                                                      LearnBoundsLine& bounds);

// The text to show when the helper failed without an error line on its standard output: the last
// "✗" line of its standard error (the last one even without a line feed), trimmed of spaces, tabs
// and a carriage return, else kBounceDidNotFinishReason.
std::string extractErrorReason(std::string_view text);

// The reason of a failed learn, the helper's own words whenever it gave any: the error line seen
// on standard output, else the last "✗" line of standard error (decoded leniently: one stray
// byte must not silence the rest), else a gRPC "status=" error line of standard output, else
// kBounceDidNotFinishReason.
std::string learnFailureReason(const ScriptErrorLine& errors, std::string_view standardError);

// Helpers shared with the queries.
std::string_view trimSpacesAndTabs(std::string_view text);
bool isValidUtf8(std::string_view bytes);
// `bytes` with U+FFFD in place of each sequence that is not UTF-8.
std::string decodeUtf8Leniently(std::string_view bytes);
// True when the line, trimmed of spaces and tabs, begins with "✗" (U+2717).
bool isErrorLine(std::string_view line);

}  // namespace brontel::learn

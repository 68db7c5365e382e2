#pragma once

#include <optional>
#include <string>
#include <string_view>

// The sync offset editor's rules, without any widget: what it accepts and what it shows.
namespace brontel::ui {

inline constexpr double kSyncOffsetMinMs = -200;
inline constexpr double kSyncOffsetMaxMs = 500;

inline constexpr std::string_view kSyncOffsetTitle = "Sync Offset";
inline constexpr std::string_view kSyncOffsetExplanation =
    "Shifts the waveform against Pro Tools' reported position, to line it up with what you "
    "actually hear. Set it once for your rig: play a sharp transient and adjust until the "
    "waveform lands on it.";
inline constexpr std::string_view kSyncOffsetUnit = "ms";
inline constexpr std::string_view kSyncOffsetPlaceholder = "0";

// "Positive delays the waveform. Range -200 to 500 ms. Stays on this computer."
std::string syncOffsetRangeLine();
// "Enter a whole number between -200 and 500."
std::string syncOffsetInvalidLine();

// The entry as milliseconds: blanks and tabs trimmed at both ends, the rest read whole as a
// C-locale decimal number, a whole value within -200...500. Anything else is refused.
std::optional<double> parseSyncOffset(std::string_view text);

// The field's first text: the value with its fraction dropped.
std::string syncOffsetFieldText(double milliseconds);

// The button of the settings row: the value as a whole number, then the unit ("12 ms").
std::string syncOffsetButtonText(double milliseconds);

// The editor's state between showing and completing. `confirm` is OK (and Return): a valid entry
// completes with its value, anything else raises the invalid line and completes nothing.
class SyncOffsetEntry {
  public:
    explicit SyncOffsetEntry(double initialValue) : text(syncOffsetFieldText(initialValue)) {}

    std::optional<double> confirm() {
        auto value = parseSyncOffset(text);
        showInvalid = !value.has_value();
        return value;
    }

    std::string text;
    bool showInvalid = false;
};

}  // namespace brontel::ui

/*
 * Builds the sync offset editor's range and error lines from the limit constants and checks typed
 * entries against those limits. It also formats a stored value for the field and the settings
 * button by dropping its fraction.
 */
#include "ui/core/sync_offset.h"

#include <cmath>

#include "base/format.h"

namespace brontel::ui {

std::string syncOffsetRangeLine() {
    return base::sprintf("Positive delays the waveform. Range %d to %d ms. Stays on this computer.",
                         static_cast<int>(kSyncOffsetMinMs), static_cast<int>(kSyncOffsetMaxMs));
}

std::string syncOffsetInvalidLine() {
    return base::sprintf("Enter a whole number between %d and %d.",
                         static_cast<int>(kSyncOffsetMinMs), static_cast<int>(kSyncOffsetMaxMs));
}

std::optional<double> parseSyncOffset(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    // A leading plus is part of a C-locale number; the shared parser refuses it.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        // Only one sign may lead: "+-5" and "++5" are refused here, before the parser sees them.
        if (!text.empty() && (text.front() == '-' || text.front() == '+')) return std::nullopt;
    }
    double value = 0;
    if (!base::parseDouble(text, value)) return std::nullopt;
    // Fractions are refused, so "12.5" fails. A value with a zero fraction, such as 7.0, passes if
    // the parser reads it.
    if (!std::isfinite(value) || value != std::round(value)) return std::nullopt;
    if (value < kSyncOffsetMinMs || value > kSyncOffsetMaxMs) return std::nullopt;
    return value == 0 ? 0.0 : value;  // no "-0"
}

namespace {
long long wholePart(double milliseconds) {
    // NaN and infinities display as 0. Other values are truncated toward zero, so −3.7 shows as
    // −3.
    if (!std::isfinite(milliseconds)) return 0;
    return static_cast<long long>(std::trunc(milliseconds));
}
}  // namespace

std::string syncOffsetFieldText(double milliseconds) {
    return base::sprintf("%lld", wholePart(milliseconds));
}

std::string syncOffsetButtonText(double milliseconds) {
    return base::sprintf("%lld ms", wholePart(milliseconds));
}

}  // namespace brontel::ui

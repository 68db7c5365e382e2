/*
 * Writes doubles in a locale-independent decimal form that reads back exactly, writes floats with
 * four fixed decimals, and parses a whole text as a double. appendWireDouble gets the shortest
 * digits from std::to_chars in scientific form and then places the decimal point itself; each
 * format function only wraps its append counterpart.
 */
#include "base/format.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace brontel::base {

void appendWireDouble(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "nan";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }
    // Shortest digits in scientific form first; then lay them out ourselves.
    char sci[64];
    // Scientific form gives the digits and the exponent separately, e.g. 3601.5 becomes
    // "3.6015e+03".
    auto res = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
    std::string_view s(sci, static_cast<size_t>(res.ptr - sci));
    const auto ePos = s.find('e');
    std::string_view mantissa = s.substr(0, ePos);
    int exponent = 0;
    // std::from_chars for int refuses a leading '+', so it is skipped.
    std::from_chars(s.data() + ePos + 1 + (s[ePos + 1] == '+' ? 1 : 0), s.data() + s.size(),
                    exponent);
    const bool negative = !mantissa.empty() && mantissa[0] == '-';
    if (negative) mantissa.remove_prefix(1);
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits += c;

    if (negative) out += '-';
    // E.g. 1e-5 gives digits "1" and exponent -5, written "1e-05"; the exponent always gets at
    // least two digits.
    if (value != 0.0 && (exponent < -4 || exponent >= 16)) {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1, std::string::npos);
        }
        out += 'e';
        out += exponent < 0 ? '-' : '+';
        const int mag = exponent < 0 ? -exponent : exponent;
        if (mag < 10) out += '0';
        out += std::to_string(mag);
        return;
    }
    if (exponent < 0) {
        out += "0.";
        // Writes -exponent-1 zeros after the point: 0.25 has exponent -1, so none, giving "0.25".
        out.append(static_cast<size_t>(-exponent - 1), '0');
        out += digits;
        return;
    }
    const auto intDigits = static_cast<size_t>(exponent) + 1;
    // Integral values are padded with zeros and always get ".0": 1.0 is digits "1" with exponent
    // 0, giving "1.0"; 3601.5 splits "36015" after 4 digits.
    if (digits.size() <= intDigits) {
        out += digits;
        out.append(intDigits - digits.size(), '0');
        out += ".0";
    } else {
        out.append(digits, 0, intDigits);
        out += '.';
        out.append(digits, intDigits, std::string::npos);
    }
}

std::string formatWireDouble(double value) {
    std::string out;
    appendWireDouble(out, value);
    return out;
}

void appendFixed4(std::string& out, float value) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, static_cast<double>(value),
                             std::chars_format::fixed, 4);
    // On a to_chars error, fmt's locale-free formatting produces the four decimals instead.
    if (res.ec != std::errc{}) {
        out += fmt::format("{:.4f}", static_cast<double>(value));
        return;
    }
    out.append(buf, res.ptr);
}

std::string formatFixed4(float value) {
    std::string out;
    appendFixed4(out, value);
    return out;
}

bool parseDouble(std::string_view text, double& out) {
    if (text.empty()) return false;
    const char* first = text.data();
    const char* last = first + text.size();
    // A leading '+' is refused, and so is any text left after the number, e.g. "1.5x".
    if (*first == '+') return false;
    auto res = std::from_chars(first, last, out, std::chars_format::general);
    return res.ec == std::errc{} && res.ptr == last;
}

}  // namespace brontel::base

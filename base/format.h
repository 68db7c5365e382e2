#pragma once

#include <fmt/format.h>
#include <fmt/printf.h>

#include <string>
#include <string_view>

// Every number the program writes, on the wire or in the log, uses "." whatever the locale: Qt
// sets the C locale from the environment, so printf-family calls are never used for output.
namespace brontel::base {

// Shortest decimal form that reads back as the same double, always with a fractional part
// (1.0, 0.25, 3601.5); exponent form below 1e-4 and from 1e16 on (1e-05, 2.5e+16).
std::string formatWireDouble(double value);
void appendWireDouble(std::string& out, double value);

// Exactly four digits after the point, as "%.4f" would write them in the C locale.
std::string formatFixed4(float value);
void appendFixed4(std::string& out, float value);

// printf-style formatting, locale-free (fmt never consults the global locale for these).
template <class... Args>
std::string sprintf(std::string_view format, const Args&... args) {
    return fmt::sprintf(format, args...);
}

// Locale-free conversion of a whole text to a double; false unless every character is used.
bool parseDouble(std::string_view text, double& out);

}  // namespace brontel::base

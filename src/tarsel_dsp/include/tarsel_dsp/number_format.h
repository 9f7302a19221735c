#pragma once
// Numbers in the system's own log text. Scientific notation there writes the exponent
// as a plain signed integer, "6.00e-7" and "1.50e3", where fmt's "{:.2e}" would pad it
// to two digits and sign positive ones ("6.00e-07", "1.50e+03").
#include <cstddef>
#include <string>

#include <fmt/format.h>

namespace halcyn::dsp {

// `value` with `digits` digits after the point and a bare exponent; infinities and NaN
// as fmt writes them ("inf", "-inf", "nan").
inline std::string format_scientific(double value, int digits) {
    std::string text = fmt::format("{:.{}e}", value, digits);
    const std::size_t e = text.find('e');
    if (e == std::string::npos) return text;  // inf, nan
    std::size_t digits_begin = e + 1;
    if (text[digits_begin] == '+') {
        text.erase(digits_begin, 1);
    } else if (text[digits_begin] == '-') {
        ++digits_begin;
    }
    // Leading zeros of the exponent go, but a zero exponent keeps its one digit.
    std::size_t zeros = 0;
    while (digits_begin + zeros + 1 < text.size() && text[digits_begin + zeros] == '0') ++zeros;
    text.erase(digits_begin, zeros);
    return text;
}

}  // namespace halcyn::dsp

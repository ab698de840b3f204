#include "decoder/value_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "decoder/beacon_layout.h"

namespace nixa {

namespace {

constexpr int kSignificantDigits = 15;

// Nearest whole number, an exact half going to the even neighbour.
double RoundHalfEven(double value)
{
    return std::nearbyint(value);  // the default rounding mode is to nearest, ties to even
}

}  // namespace

std::string OneDecimalText(double value, char decimalMark)
{
    if (!std::isfinite(value))
        return std::isnan(value) ? "NaN" : (value < 0 ? "-Infinity" : "Infinity");

    // d.dddddddddddddde±x: the 15 significant digits decide, not the binary value.
    char sci[40];
    const auto res = std::to_chars(sci, sci + sizeof sci, std::fabs(value), std::chars_format::scientific, kSignificantDigits - 1);
    const char* e = static_cast<const char*>(std::memchr(sci, 'e', static_cast<std::size_t>(res.ptr - sci)));
    // The text is not NUL-terminated: read the exponent up to res.ptr only.
    int exponent = 0;
    std::from_chars(e + 2, res.ptr, exponent);
    if (e[1] == '-')
        exponent = -exponent;
    char digits[kSignificantDigits];
    digits[0] = sci[0];
    std::copy(sci + 2, sci + 1 + kSignificantDigits, digits + 1);

    // Digit k (counted from 0) stands for 10^(exponent - k); we want the
    // digits down to 10^-1 and look at 10^-2 to round.
    auto digitAt = [&](int power) -> int {
        const int k = exponent - power;
        return k >= 0 && k < kSignificantDigits ? digits[k] - '0' : 0;
    };
    // The whole part and first decimal as one integer of tenths; values of 1e17 and
    // more have no decimals among their 15 digits and are written out digit by digit.
    std::string magnitude;  // decimal digits of the tenths
    const int top = std::max(exponent, 0);
    for (int power = top; power >= -1; --power)
        magnitude.push_back(static_cast<char>('0' + digitAt(power)));
    if (digitAt(-2) >= 5) {
        int i = static_cast<int>(magnitude.size()) - 1;
        while (i >= 0 && magnitude[i] == '9')
            magnitude[i--] = '0';
        if (i >= 0)
            ++magnitude[i];
        else
            magnitude.insert(magnitude.begin(), '1');
    }
    // No leading zeros beyond the one digit before the mark.
    std::size_t lead = 0;
    while (lead + 2 < magnitude.size() && magnitude[lead] == '0')
        ++lead;
    magnitude.erase(0, lead);

    std::string text;
    const bool isZero = magnitude.find_first_not_of('0') == std::string::npos;
    if (value < 0 && !isZero)
        text.push_back('-');
    text.append(magnitude, 0, magnitude.size() - 1);
    text.push_back(decimalMark);
    text.push_back(magnitude.back());
    return text;
}

std::string DisplayText(int channel, double value, char decimalMark)
{
    switch (kChannels[static_cast<std::size_t>(channel)].form) {
    case ValueForm::OneDecimal:
        return OneDecimalText(value, decimalMark);
    case ValueForm::Whole: {
        char text[32];
        std::snprintf(text, sizeof text, "%.0f", RoundHalfEven(value) + 0.0);  // + 0.0: no "-0"
        return text;
    }
    case ValueForm::Hex: {
        // Like a 32-bit integer's hex text: a negative number shows its two's complement.
        // No byte gives NaN or infinity; should one come, it shows as 0x0 rather than undefined bits.
        const double wrapped = std::fmod(RoundHalfEven(value), 4294967296.0);
        const auto bits = std::isfinite(wrapped) ? static_cast<std::uint32_t>(static_cast<std::int64_t>(wrapped)) : 0u;
        char text[16];
        std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(bits));
        return text;
    }
    }
    return {};
}

}  // namespace nixa

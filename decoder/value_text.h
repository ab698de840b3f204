#pragma once

#include <string>

namespace nixa {

// The number to 15 significant digits, then to one decimal place with a 5 in
// the second place rounding away from zero: "3.1", "-0.3", "31.0".
std::string OneDecimalText(double value, char decimalMark);

// What the value box of a channel shows: a whole number, the one-decimal text,
// or "0x" and hexadecimal digits, by the channel's form.
std::string DisplayText(int channel, double value, char decimalMark);

}  // namespace nixa

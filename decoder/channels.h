#pragma once

#include <array>
#include <string_view>

namespace nixa {

inline constexpr int kChannelCount = 11;

enum class ValueForm {
    Whole,       // rounded to a whole number
    OneDecimal,  // one-decimal text
    Hex,         // "0x" and upper-case hexadecimal digits
};

struct Channel {
    std::string_view caption;
    std::string_view unit;  // empty: no unit text
    bool hasUnitLabel;      // channels 8 to 10 have no unit label at all
    ValueForm form;
};

// Index = channel number; it ties the caption, the unit, Value(i) and the grid controls together.
extern const std::array<Channel, kChannelCount> kChannels;

}  // namespace nixa

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace nixa {

inline constexpr int kChannelCount = 11;

// How a value box shows a channel's value.
enum class ValueForm {
    Whole,       // rounded to a whole number
    OneDecimal,  // one-decimal text
    Hex,         // "0x" and upper-case hexadecimal digits
};

// A channel's value from its byte b: (b + offset) * factor / divisor, in double
// precision and in this order, so Batt Current multiplies before it divides.
struct Scaling {
    double offset = 0;
    double factor = 1;
    double divisor = 1;

    constexpr double operator()(std::uint8_t b) const { return (b + offset) * factor / divisor; }
};

inline constexpr Scaling kByteValue{};  // the byte as it is

struct Channel {
    int position;  // of its byte in the beacon
    std::string_view caption;
    std::string_view unit;  // empty: no unit text
    bool hasUnitLabel;      // channels 8 to 10 have no unit label at all
    ValueForm form;
    Scaling value;
};

// Bytes taken as characters, one character per byte.
struct TextField {
    int position;
    int length;
};

// Where everything stands in one beacon. Positions count from 1 at the KISS
// command byte of the unescaped frame.
struct BeaconLayout {
    std::size_t length;  // command byte included
    // Path: the characters of pathFrom, the arrow, the characters of pathTo.
    TextField pathFrom;
    std::string_view pathArrow;
    TextField pathTo;
    int obcSecondsAt;  // four bytes, least significant first
    TextField beaconText;
    // Index = channel number; it ties the caption, the unit, Value(i) and the
    // window's controls of the channel together.
    std::array<Channel, kChannelCount> channels;
};

inline constexpr BeaconLayout kNixaBeacon = {
    .length = 82,
    .pathFrom = {2, 5},  // positions 7 and 8 are not read
    .pathArrow = " -> ",
    .pathTo = {9, 6},
    .obcSecondsAt = 22,
    .beaconText = {38, 11},
    .channels = {{
        // position, caption, unit, unit label, shown as, value
        {26, "Mode", "", true, ValueForm::Whole, kByteValue},
        {27, "Batt Voltage", "V", true, ValueForm::OneDecimal, {60, 1, 20}},
        {28, "Batt Current", "mA", true, ValueForm::OneDecimal, {-127, 1000, 127}},
        {29, "3V3 Bus Current", "mA", true, ValueForm::OneDecimal, {0, 1000, 40}},
        {30, "5V Bus Current", "mA", true, ValueForm::OneDecimal, {0, 1000, 40}},
        {31, "COMM Temperature", "C", true, ValueForm::OneDecimal, {-60, 1, 4}},
        {32, "EPS Temperature", "C", true, ValueForm::OneDecimal, {-60, 1, 4}},
        {33, "Battery Temperature", "C", true, ValueForm::OneDecimal, {-60, 1, 4}},
        {34, "Power Info", "", false, ValueForm::Hex, kByteValue},
        {35, "Services enabled", "", false, ValueForm::Hex, kByteValue},
        {36, "Services running", "", false, ValueForm::Hex, kByteValue},
    }},
};

inline constexpr const std::array<Channel, kChannelCount>& kChannels = kNixaBeacon.channels;
inline constexpr std::size_t kBeaconLength = kNixaBeacon.length;
inline constexpr std::size_t kPathLength =
    static_cast<std::size_t>(kNixaBeacon.pathFrom.length + kNixaBeacon.pathTo.length) + kNixaBeacon.pathArrow.size();

// The OBC time in a beacon's bytes (the command byte first).
inline std::uint32_t ObcSecondsOf(const std::uint8_t* bytes)
{
    std::uint32_t seconds = 0;
    for (int i = 3; i >= 0; --i)
        seconds = seconds << 8 | bytes[kNixaBeacon.obcSecondsAt - 1 + i];
    return seconds;
}

}  // namespace nixa

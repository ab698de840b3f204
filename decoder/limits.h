#pragma once

#include <array>
#include <optional>
#include <string>

#include "decoder/beacon_frame.h"
#include "decoder/beacon_layout.h"

namespace nixa {

// A channel's safe range in its engineering unit, in the order flight
// software's limit definitions give it. red low <= yellow low <= yellow high <= red high.
struct Limits {
    double redLow = 0;
    double yellowLow = 0;
    double yellowHigh = 0;
    double redHigh = 0;

    bool operator==(const Limits&) const = default;
};

enum class LimitState {
    InLimits,
    Yellow,
    Red,
};

// The limits of every channel, index = channel number; most channels have none.
using LimitTable = std::array<std::optional<Limits>, kChannelCount>;

// Red below red low or above red high, else yellow below yellow low or above
// yellow high. A value equal to a limit is inside it. The decoded double is
// compared, never its rounded text.
LimitState StateOf(double value, const Limits& limits);
// A channel without limits is always in limits.
LimitState StateOf(const LimitTable& table, int channel, double value);

// The state of each channel of a beacon.
std::array<LimitState, kChannelCount> ChannelStates(const BeaconFrame& frame, const LimitTable& table);
bool AnyRed(const BeaconFrame& frame, const LimitTable& table);

// The limits field of a --list line: "ok", or the channels out of limits in
// channel order as "<channel>:<red|yellow>", comma-separated ("1:red,5:yellow").
std::string LimitsField(const BeaconFrame& frame, const LimitTable& table);

// A limit as the channel's value box would show a value, but never rounded:
// "6.0", "6.25" for one-decimal channels, "3" for whole ones, "0x1F" for a
// whole number on a hexadecimal channel.
std::string LimitText(int channel, double limit, char decimalMark);
// "red 6.0 .. 15.0, yellow 6.5 .. 14.5"
std::string LimitsText(int channel, const Limits& limits, char decimalMark);

}  // namespace nixa

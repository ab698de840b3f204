#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "decoder/beacon_layout.h"
#include "decoder/frame_store.h"

namespace nixa {

// A plain calendar date and time, no time zone.
struct CivilDateTime {
    int year = 2000;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;

    bool operator==(const CivilDateTime&) const = default;
};

// The calendar date and time of an instant, proleptic Gregorian.
CivilDateTime ToCivil(std::chrono::sys_seconds time);

// 2000-01-01 00:00:00 plus the seconds; empty when no date can be formed.
std::optional<CivilDateTime> ObcToDate(double seconds);

// Appends the beacon in RawBytes (kBeaconLength bytes, RawBytes[0] being the
// KISS command byte at position 1) to the store as its next record.
void DecodeBeacon(BeaconStore& store, const std::uint8_t* RawBytes);
// A beacon as read and not yet decoded: its kBeaconLength bytes, the KISS
// command byte first, and the receive time text in force when it came.
struct RawBeacon {
    const std::uint8_t* bytes = nullptr;
    std::string_view rxTimeText;
    // The receive time's instant (ReceiveUtcMs) for a reader given a zone; nothing when none is in force.
    std::optional<std::int64_t> rxMs;

    // The byte that channel's value is made from.
    std::uint8_t channelByte(std::size_t channel) const { return bytes[kChannels[channel].position - 1]; }
};

// The same into a record at hand, every field of it set; the first
// kRxTimeLength characters of the receive time text are kept.
void DecodeBeacon(BeaconFrame& frame, const RawBeacon& beacon);

}  // namespace nixa

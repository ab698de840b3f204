#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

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

}  // namespace nixa

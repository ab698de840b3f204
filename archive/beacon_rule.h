#pragma once

// When two receptions of the same 82 bytes are one beacon. Both importers carry
// this out, SQLite a beacon at a time, PostgreSQL set-based per chunk; each
// cites it, and one table of cases in the tests runs it against both.
//
//  1. A reception with a receive time t belongs to the stored beacon of the
//     same bytes, the first by id, whose first reception lies within
//     kSameBeaconMs of t, either way, ends included (IsSameBeacon).
//  2. Failing that, to the stored beacon of the same bytes in t's slot (the
//     quarter hour of its first reception), whose first reception may have
//     moved earlier meanwhile; else it is a new beacon in that slot.
//  3. A reception without a time belongs to the beacon of the same bytes
//     without one (the lowest slot there is), however far apart in the log.
//  4. A reception earlier than its beacon's first becomes the beacon's first:
//     later receptions are measured from there.
//  5. A station gives a beacon one reception, its first in the log; every
//     other counts as heard again.
//  Receptions are taken in the order of the log, import after import.

#include <cstdint>
#include <limits>
#include <optional>

namespace nixa {

inline constexpr std::int64_t kSameBeaconMs = 15 * 60 * 1000;
inline constexpr std::int64_t kUntimedSlot = std::numeric_limits<std::int64_t>::min();

// The slot of a reception's time: the quarter hour, floored below 1970 too.
constexpr std::int64_t BeaconSlot(const std::optional<std::int64_t>& rxMs)
{
    if (!rxMs)
        return kUntimedSlot;
    return *rxMs >= 0 ? *rxMs / kSameBeaconMs : (*rxMs + 1) / kSameBeaconMs - 1;
}

// Rule 1; a beacon within reach lies in t's slot or one beside it.
constexpr bool IsSameBeacon(std::int64_t firstMs, std::int64_t rxMs)
{
    // Any 64-bit time may come from a log: compared without overflow.
    return firstMs <= rxMs ? static_cast<std::uint64_t>(rxMs) - static_cast<std::uint64_t>(firstMs) <= kSameBeaconMs
                           : static_cast<std::uint64_t>(firstMs) - static_cast<std::uint64_t>(rxMs) <= kSameBeaconMs;
}

// The first receptions within reach of t, [SameBeaconFrom(t), SameBeaconTo(t)],
// clamped at the ends of the type.
constexpr std::int64_t SameBeaconFrom(std::int64_t rxMs)
{
    return rxMs < std::numeric_limits<std::int64_t>::min() + kSameBeaconMs ? std::numeric_limits<std::int64_t>::min() : rxMs - kSameBeaconMs;
}
constexpr std::int64_t SameBeaconTo(std::int64_t rxMs)
{
    return rxMs > std::numeric_limits<std::int64_t>::max() - kSameBeaconMs ? std::numeric_limits<std::int64_t>::max() : rxMs + kSameBeaconMs;
}

}  // namespace nixa

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "decoder/limits.h"
#include "decoder/result.h"

namespace nixa {

// The beacon interval taken when conf.ini gives no BEACON_INTERVAL, seconds.
inline constexpr double kDefaultBeaconInterval = 30.0;

// One station's pass: by prediction, from AOS to LOS, where the archive has
// element sets and the station a place; else its receptions with no gap
// longer than kPassGapMs.
struct PassSummary {
    std::string station;
    std::int64_t first = 0, last = 0;   // AOS and LOS of a predicted pass
    std::int64_t beacons = 0, red = 0;  // red: beacons with a channel red by the limits
    // A predicted pass: its highest elevation (degrees), and the beacons it
    // could hold at the beacon interval, one at AOS and one each interval after.
    std::optional<double> maxElevation;
    std::int64_t possible = 0;
};

// The passes of receptions with a time in the range, by station, then start;
// with a station, that station's alone. Where passes are predicted, each one
// over the range (the span of the station's receptions without one) is
// listed, a silent one too; a network station that heard nothing in the
// range is left out unless it is the station asked for. A reception outside
// every predicted pass falls to the gap rule.
Result<std::vector<PassSummary>> FindPasses(Archive& archive, const TimeRange& range, const std::optional<std::string>& station,
                                            const LimitTable& limits, double beaconInterval = kDefaultBeaconInterval);

// nixa-archive's lines, tab-separated and ending in "\n", the name escaped as
// --list escapes a field: station, first, last, beacons, red (a predicted
// pass adds its maximum elevation and the beacons it could hold); and station,
// first, last, receptions ("-" for no time).
std::string PassLine(const PassSummary& pass);
std::string StationLine(const StationSummary& station);

}  // namespace nixa

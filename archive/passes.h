#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "decoder/limits.h"
#include "decoder/result.h"

namespace nixa {

// One station's pass: its receptions with no gap longer than kPassGapMs.
struct PassSummary {
    std::string station;
    std::int64_t first = 0, last = 0;
    std::int64_t beacons = 0, red = 0;  // red: beacons with a channel red by the limits
};

// The passes of receptions with a time in the range, by station, then start;
// with a station, that station's alone.
Result<std::vector<PassSummary>> FindPasses(Archive& archive, const TimeRange& range, const std::optional<std::string>& station,
                                            const LimitTable& limits);

// nixa-archive's lines, tab-separated and ending in "\n", the name escaped as
// --list escapes a field: station, first, last, beacons, red; and station,
// first, last, receptions ("-" for no time).
std::string PassLine(const PassSummary& pass);
std::string StationLine(const StationSummary& station);

}  // namespace nixa

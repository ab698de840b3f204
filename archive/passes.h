#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "decoder/limits.h"
#include "decoder/result.h"

namespace nixa {

// A station's receptions without a gap over 10 minutes.
struct Pass {
    std::string station;
    std::int64_t first = 0, last = 0;
    std::int64_t beacons = 0, red = 0;  // red under the limits given
};

inline constexpr std::int64_t kPassGapMs = 10 * 60 * 1000;

// The passes with receptions in the range by station, then start; with a
// station, only that station's.
Result<std::vector<Pass>> FindPasses(Archive& archive, const TimeRange& range, const LimitTable& limits,
                                     const std::optional<std::string>& station = std::nullopt);

}  // namespace nixa

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "decoder/result.h"

namespace nixa {

struct ChannelPoint {
    std::int64_t ms = 0;
    double value = 0;
};

// A bucket that holds at least one beacon.
struct ChannelBucket {
    std::int64_t start = 0, end = 0;  // [start, end), inside the range asked for
    std::int64_t count = 0;
    double min = 0, max = 0, mean = 0, first = 0, last = 0;
};

// The raw points while the range holds at most as many as buckets were
// asked for; else the buckets.
struct ChannelSeries {
    bool bucketed = false;
    std::vector<ChannelPoint> points;
    std::vector<ChannelBucket> buckets;
};

// Where the buckets of [from, to) lie. Buckets narrower than ten minutes
// start at from and are as wide as an even share of the range; wider ones are
// whole ten minutes, from an hour on whole hours, from a day on whole days
// (UTC), counted from the ten minutes, hour or day from lies in, so that the
// archive's summaries answer for them. There are never more than asked for;
// the first and last are cut to the range.
struct SeriesGrid {
    std::int64_t origin = 0;
    std::int64_t width = 1;
};
SeriesGrid SeriesGridOf(std::int64_t from, std::int64_t to, std::int64_t buckets);

// Channel over [from, to) by receive instant; without a station each beacon
// at its first reception, with one that station's receptions. The archive's
// summaries answer for whole stretches inside it, the receptions for the
// partial ten minutes at its ends; fromReceptions reads every reception instead (an archive without
// summaries is read so too), with the very same answer.
Result<ChannelSeries> ReadChannelSeries(Archive& archive, int channel, std::int64_t from, std::int64_t to, std::int64_t buckets,
                                        const std::optional<std::string>& station, bool fromReceptions = false);

}  // namespace nixa

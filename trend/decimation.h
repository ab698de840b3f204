#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "decoder/pass_gap.h"
#include "trend/column_summary.h"

namespace nixa {

// A longer silence between two receptions breaks the line: passes stand apart.
inline constexpr std::int64_t kGapSeconds = kPassGapMs / 1000;

// True when the line between two receptions at these instants is broken.
inline bool IsGap(std::int64_t earlier, std::int64_t later) { return later - earlier > kGapSeconds; }

// The points of one channel that fall into one pixel column: what a line
// through all of them would show there.
struct PixelColumn {
    int x = 0;  // from the plot's left edge
    double first = 0;
    double last = 0;
    double min = 0;
    double max = 0;
    std::size_t firstIndex = 0;  // into the series
    std::size_t lastIndex = 0;
    // The line comes in from the series' point before firstIndex (no gap between them).
    bool joinsPrevious = false;
};

// The points with from <= time < to, by pixel column of a plot `width` wide;
// times rise (equal ones allowed). Every column keeps its extremes, so a
// single spike is drawn; values that are not finite count for none.
// summary, when it sums up `values`, makes a column cost the same whatever
// number of points it holds, and changes nothing in the result.
std::vector<PixelColumn> Decimate(std::span<const std::int64_t> times, std::span<const double> values, double from,
                                  double to, int width, const ColumnSummariser* summary = nullptr);

// The point nearest in time to `at`; the earlier one when two are as near. times must not be empty.
std::size_t NearestIndex(std::span<const std::int64_t> times, double at);

}  // namespace nixa

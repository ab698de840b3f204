#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "decoder/pass_gap.h"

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

// The smallest and largest value of each run of kValueBlock points, so a
// column of many points reads a summary per run instead of every value.
inline constexpr std::size_t kValueBlock = 64;
struct ValueBlock {
    double min = 0;
    double max = 0;
};
// Takes in point `index`, the next after those already summed up.
void AddToBlocks(std::vector<ValueBlock>& blocks, std::size_t index, double value);

// The points with from <= time < to, by pixel column of a plot `width` wide;
// times rise (equal ones allowed). The work follows the columns and the points
// shown, so a million points cost little more than a scan of their values, and
// every column keeps its extremes: a single spike is drawn.
// blocks, when given, sum up `values` (AddToBlocks) and only make it faster.
std::vector<PixelColumn> Decimate(std::span<const std::int64_t> times, std::span<const double> values, double from,
                                  double to, int width, std::span<const ValueBlock> blocks = {});

// The point nearest in time to `at`; the earlier one when two are as near. times must not be empty.
std::size_t NearestIndex(std::span<const std::int64_t> times, double at);

}  // namespace nixa

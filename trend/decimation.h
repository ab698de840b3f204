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

// Every kStep-th time of a rising series, every kStep-th of those, and so on
// up: a search reads a few neighbouring cache lines a level instead of
// leaping across the whole series. Kept as times are appended.
class TimeIndex {
public:
    static constexpr std::size_t kStep = 64;

    std::size_t size() const { return m_count; }
    void clear();
    // Time number size() of the series.
    void append(std::int64_t time);
    // Forgets times from `count` on; returns where appending must go on.
    std::size_t keepBefore(std::size_t count);
    // The first index of `times` (the series indexed) with time >= t.
    std::size_t firstAtOrAfter(std::span<const std::int64_t> times, double t) const;

private:
    // m_levels[k] holds times[j * kStep^(k + 1)].
    std::vector<std::vector<std::int64_t>> m_levels;
    std::size_t m_count = 0;
};

// The points with from <= time < to, by pixel column of a plot `width` wide;
// times rise (equal ones allowed). Every column keeps its extremes, so a
// single spike is drawn; values that are not finite count for none.
// summary, when it sums up `values`, and index, when it indexes `times`, keep
// a column's work from growing with the points it holds, and change nothing
// in the result.
std::vector<PixelColumn> Decimate(std::span<const std::int64_t> times, std::span<const double> values, double from,
                                  double to, int width, const ColumnSummariser* summary = nullptr,
                                  const TimeIndex* index = nullptr);

// The point nearest in time to `at`; the earlier one when two are as near. times must not be empty.
std::size_t NearestIndex(std::span<const std::int64_t> times, double at);

}  // namespace nixa

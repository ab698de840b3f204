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

// Decimate for a plot drawn again and again. The columns of the last view
// are kept: the same view again costs nothing, and a view moved a little (the
// newest beacon widening the view shown) finds each column's edges next to
// where they were and its extremes from what they were, instead of reading
// the series across the whole view. The columns are those Decimate gives.
class ColumnKeeper {
public:
    // The view of a series of times (indexed by `index`); `revision` changes
    // whenever the series changed other than by points appended.
    void setView(std::span<const std::int64_t> times, const TimeIndex& index, std::uint64_t revision, double from,
                 double to, int width);
    // One channel's columns in that view; `summary` sums up its values.
    const std::vector<PixelColumn>& columns(int channel, std::span<const double> values,
                                            const ColumnSummariser& summary);
    // Forgets every view and channel.
    void clear();

private:
    struct View {
        std::uint64_t revision = 0;
        std::size_t size = 0;
        double from = 0;
        double to = 0;
        int width = 0;
        bool operator==(const View&) const = default;
    };
    // One channel's columns, each with its extremes, and the view they are of.
    struct Kept {
        bool any = false;
        View view;
        std::vector<PixelColumn> columns;
        std::vector<ValueExtremes> extremes;
    };

    // The first index with time >= t, looked for next to `near` first.
    std::size_t firstAtOrAfter(double t, std::size_t near) const;

    std::span<const std::int64_t> m_times;
    const TimeIndex* m_index = nullptr;
    View m_view;
    bool m_hasEdges = false;
    std::size_t m_first = 0;  // the points in view
    std::size_t m_end = 0;
    std::vector<std::size_t> m_edges;  // each column's right edge
    std::vector<Kept> m_kept;          // by channel
};

// The point nearest in time to `at`; the earlier one when two are as near. times must not be empty.
std::size_t NearestIndex(std::span<const std::int64_t> times, double at);

}  // namespace nixa

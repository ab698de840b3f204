#include "trend/decimation.h"

#include <algorithm>
#include <cmath>

namespace nixa {

namespace {

// First index at or after `from` with time >= t.
std::size_t FirstAtOrAfter(std::span<const std::int64_t> times, std::size_t from, double t)
{
    return static_cast<std::size_t>(
        std::lower_bound(times.begin() + static_cast<std::ptrdiff_t>(from), times.end(), t,
                         [](std::int64_t time, double bound) { return static_cast<double>(time) < bound; }) -
        times.begin());
}

}  // namespace

std::vector<PixelColumn> Decimate(std::span<const std::int64_t> times, std::span<const double> values, double from,
                                  double to, int width, const ColumnSummariser* summary)
{
    std::vector<PixelColumn> columns;
    if (width <= 0 || !(to > from) || times.empty())
        return columns;
    const double perPixel = (to - from) / width;
    std::size_t i = FirstAtOrAfter(times, 0, from);
    const std::size_t end = FirstAtOrAfter(times, i, to);
    while (i < end) {
        // The column of point i, then every point up to that column's right edge.
        const int x = std::clamp(static_cast<int>(std::floor((static_cast<double>(times[i]) - from) / perPixel)), 0, width - 1);
        const std::size_t next = std::min(end, std::max(i + 1, FirstAtOrAfter(times, i, from + (x + 1) * perPixel)));
        PixelColumn column;
        column.x = x;
        column.firstIndex = i;
        column.lastIndex = next - 1;
        column.first = values[i];
        column.last = values[next - 1];
        ValueExtremes range;
        if (summary && summary->size() >= next) {
            range = summary->extremes(i, next, [values](std::size_t k) { return values[k]; });
        } else {
            for (std::size_t k = i; k < next; ++k)
                range.add(values[k], k);
        }
        // A column of no finite value keeps what it holds, for the line to end on.
        column.min = range.any() ? range.min : values[i];
        column.max = range.any() ? range.max : values[i];
        column.joinsPrevious = i > 0 && !IsGap(times[i - 1], times[i]);
        columns.push_back(column);
        i = next;
    }
    return columns;
}

std::size_t NearestIndex(std::span<const std::int64_t> times, double at)
{
    const std::size_t after = FirstAtOrAfter(times, 0, at);
    if (after == 0)
        return 0;
    if (after == times.size())
        return times.size() - 1;
    const double before = at - static_cast<double>(times[after - 1]);
    const double later = static_cast<double>(times[after]) - at;
    return later < before ? after : after - 1;
}

}  // namespace nixa

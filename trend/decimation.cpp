#include "trend/decimation.h"

#include <algorithm>
#include <cmath>
#include <utility>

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

// How many of the times in [first, end) lie before t: where t goes among them.
std::size_t CountBefore(std::span<const std::int64_t> times, std::size_t first, std::size_t end, double t)
{
    // A count rather than a search: the few lines are read side by side, not one after another.
    std::size_t before = 0;
    for (std::size_t i = first; i < end; ++i)
        before += static_cast<double>(times[i]) < t;
    return before;
}

// The column of point i and where its points end: as far as the column's
// right edge, and at least point i itself.
int ColumnOf(std::int64_t time, double from, double perPixel, int width)
{
    return std::clamp(static_cast<int>(std::floor((static_cast<double>(time) - from) / perPixel)), 0, width - 1);
}

PixelColumn ColumnStart(std::span<const double> values, int x, std::size_t i, std::size_t next)
{
    PixelColumn column;
    column.x = x;
    column.firstIndex = i;
    column.lastIndex = next - 1;
    column.first = values[i];
    column.last = values[next - 1];
    return column;
}

}  // namespace

void TimeIndex::clear()
{
    m_levels.clear();
    m_count = 0;
}

void TimeIndex::append(std::int64_t time)
{
    if (m_count % kStep == 0) {
        if (m_levels.empty())
            m_levels.emplace_back();
        std::size_t stride = kStep;
        for (std::size_t level = 0; level < m_levels.size() && m_count % stride == 0; ++level, stride *= kStep)
            m_levels[level].push_back(time);
        // A level above each that grows past kStep entries, so no search reads many more.
        if (m_levels.back().size() > kStep) {
            std::vector<std::int64_t> above;
            for (std::size_t j = 0; j < m_levels.back().size(); j += kStep)
                above.push_back(m_levels.back()[j]);
            m_levels.push_back(std::move(above));
        }
    }
    ++m_count;
}

std::size_t TimeIndex::keepBefore(std::size_t count)
{
    m_count = std::min(count, m_count);
    std::size_t stride = kStep;
    for (auto& level : m_levels) {
        level.resize((m_count + stride - 1) / stride);
        stride *= kStep;
    }
    return m_count;
}

std::size_t TimeIndex::firstAtOrAfter(std::span<const std::int64_t> times, double t) const
{
    // Down from the top: at each level the place lies between two entries of the level above.
    std::size_t first = 0;
    std::size_t end = m_levels.empty() ? m_count : m_levels.back().size();
    for (std::size_t level = m_levels.size(); level-- > 0;) {
        const std::vector<std::int64_t>& entries = m_levels[level];
        const std::size_t at = first + CountBefore(entries, first, end, t);
        // Entry at - 1 lies before t and entry at (if any) not: the place is after the one and not after the other.
        first = at == 0 ? 0 : (at - 1) * kStep + 1;
        end = std::min(at * kStep + 1, level == 0 ? m_count : m_levels[level - 1].size());
    }
    return first + CountBefore(times, first, end, t);
}

std::vector<PixelColumn> Decimate(std::span<const std::int64_t> times, std::span<const double> values, double from,
                                  double to, int width, const ColumnSummariser* summary, const TimeIndex* index)
{
    if (index && index->size() != times.size())
        index = nullptr;
    // First index at or after `from` with time >= t.
    auto firstAtOrAfter = [times, index](std::size_t from, double t) {
        return index ? std::max(from, index->firstAtOrAfter(times, t)) : FirstAtOrAfter(times, from, t);
    };
    std::vector<PixelColumn> columns;
    if (width <= 0 || !(to > from) || times.empty())
        return columns;
    const double perPixel = (to - from) / width;
    std::size_t i = firstAtOrAfter(0, from);
    const std::size_t end = firstAtOrAfter(i, to);
    // Every column's right edge first: searches that do not wait for each
    // other, so a long series' cache misses overlap.
    std::vector<std::size_t> edges(static_cast<std::size_t>(width));
    for (int x = 0; x < width && i < end; ++x)
        edges[static_cast<std::size_t>(x)] = firstAtOrAfter(i, from + (x + 1) * perPixel);
    while (i < end) {
        // The column of point i, then every point up to that column's right edge.
        const int x = ColumnOf(times[i], from, perPixel, width);
        const std::size_t next = std::min(end, std::max(i + 1, edges[static_cast<std::size_t>(x)]));
        if (x + 1 < width) {
            // What the column after reads first, fetched while this one is summed up.
            const std::size_t ahead = std::min(end, edges[static_cast<std::size_t>(x + 1)]);
            if (ahead > 0) {
                __builtin_prefetch(values.data() + ahead - 1);
                __builtin_prefetch(times.data() + ahead - 1);
            }
        }
        PixelColumn column = ColumnStart(values, x, i, next);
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

void ColumnKeeper::clear()
{
    m_hasEdges = false;
    m_edges.clear();
    m_kept.clear();
}

std::size_t ColumnKeeper::firstAtOrAfter(double t, std::size_t near) const
{
    // A moved view's edge is mostly a point or two from where it was: the
    // lines around it are still in the cache, the index's are not.
    const std::size_t n = m_times.size();
    std::size_t at = std::min(near, n);
    for (int step = 0; step < 4; ++step) {
        if (at < n && static_cast<double>(m_times[at]) < t)
            ++at;
        else if (at > 0 && static_cast<double>(m_times[at - 1]) >= t)
            --at;
        else
            return at;
    }
    return m_index ? m_index->firstAtOrAfter(m_times, t) : FirstAtOrAfter(m_times, 0, t);
}

void ColumnKeeper::setView(std::span<const std::int64_t> times, const TimeIndex& index, std::uint64_t revision,
                           double from, double to, int width)
{
    const View view{revision, times.size(), from, to, width};
    // Edges found before still lead to the new ones while the points they
    // count are the same: only appended to.
    const bool near = m_hasEdges && revision == m_view.revision && times.size() >= m_view.size &&
                      width == m_view.width && m_edges.size() == static_cast<std::size_t>(std::max(width, 0));
    m_times = times;
    m_index = index.size() == times.size() ? &index : nullptr;
    if (near && view == m_view)
        return;
    m_view = view;
    m_hasEdges = true;
    if (width <= 0 || !(to > from) || times.empty()) {
        m_first = m_end = 0;
        m_edges.clear();
        return;
    }
    if (!near)
        m_edges.assign(static_cast<std::size_t>(width), 0);
    auto search = [&](double t, std::size_t hint) {
        if (near)
            return firstAtOrAfter(t, hint);
        return m_index ? m_index->firstAtOrAfter(times, t) : FirstAtOrAfter(times, 0, t);
    };
    m_first = search(from, m_first);
    m_end = std::max(m_first, search(to, m_end));
    if (m_first >= m_end)
        return;
    if (near) {
        // Where each edge was, fetched side by side before they are looked at one by one.
        for (const std::size_t edge : m_edges) {
            if (edge > 0 && edge <= times.size())
                __builtin_prefetch(times.data() + edge - 1);
        }
    }
    const double perPixel = (to - from) / width;
    for (int x = 0; x < width; ++x) {
        std::size_t& edge = m_edges[static_cast<std::size_t>(x)];
        edge = std::max(m_first, search(from + (x + 1) * perPixel, edge));
    }
}

const std::vector<PixelColumn>& ColumnKeeper::columns(int channel, std::span<const double> values,
                                                      const ColumnSummariser& summary)
{
    if (m_kept.size() <= static_cast<std::size_t>(channel))
        m_kept.resize(static_cast<std::size_t>(channel) + 1);
    Kept& kept = m_kept[static_cast<std::size_t>(channel)];
    if (kept.any && kept.view == m_view)
        return kept.columns;
    // What was kept is of the same points while they were only appended to.
    const bool reuse = kept.any && kept.view.revision == m_view.revision && kept.view.size <= m_view.size;
    std::vector<PixelColumn> before = std::move(kept.columns);
    std::vector<ValueExtremes> beforeExtremes = std::move(kept.extremes);
    if (!reuse) {
        before.clear();
        beforeExtremes.clear();
    }
    kept.any = true;
    kept.view = m_view;
    kept.columns.clear();
    kept.extremes.clear();
    const std::span<const std::int64_t> times = m_times;
    const int width = m_view.width;
    if (m_first >= m_end || values.size() < m_end)
        return kept.columns;
    const bool summed = summary.size() >= m_end;
    auto valueAt = [values](std::size_t k) { return values[k]; };
    auto extremes = [&](std::size_t first, std::size_t end) {
        ValueExtremes range;
        if (summed)
            return summary.extremes(first, end, valueAt);
        for (std::size_t k = first; k < end; ++k)
            range.add(values[k], k);
        return range;
    };
    // The values at every column's edges fetched side by side first: read
    // one column after the other, each would wait for the memory in turn.
    for (const std::size_t edge : m_edges) {
        if (edge > m_first && edge <= m_end)
            __builtin_prefetch(values.data() + edge - 1);
    }
    const double perPixel = (m_view.to - m_view.from) / width;
    std::size_t k = 0;  // the first kept column that may overlap the next one
    for (std::size_t i = m_first; i < m_end;) {
        // As Decimate goes: the column of point i, then every point up to its right edge.
        const int x = ColumnOf(times[i], m_view.from, perPixel, width);
        const std::size_t next = std::min(m_end, std::max(i + 1, m_edges[static_cast<std::size_t>(x)]));
        PixelColumn column = ColumnStart(values, x, i, next);
        // The extremes of the points this column shares with the one kept, if
        // those were not at the points it lost, and of those it gained.
        while (k < before.size() && before[k].lastIndex < i)
            ++k;
        ValueExtremes range;
        const std::size_t keptFirst = k < before.size() ? std::max(i, before[k].firstIndex) : next;
        const std::size_t keptEnd = k < before.size() ? std::min(next, before[k].lastIndex + 1) : next;
        const ValueExtremes* was = keptFirst < keptEnd ? &beforeExtremes[k] : nullptr;
        if (was && was->any() &&
            (was->minIndex < keptFirst || was->minIndex >= keptEnd || was->maxIndex < keptFirst || was->maxIndex >= keptEnd))
            was = nullptr;
        if (was) {
            range = extremes(i, keptFirst);
            range.add(*was);
            range.add(extremes(keptEnd, next));
        } else {
            range = extremes(i, next);
        }
        // A column of no finite value keeps what it holds, for the line to end on.
        column.min = range.any() ? range.min : values[i];
        column.max = range.any() ? range.max : values[i];
        column.joinsPrevious = i > 0 && !IsGap(times[i - 1], times[i]);
        kept.columns.push_back(column);
        kept.extremes.push_back(range);
        i = next;
    }
    return kept.columns;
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

/*
 * Keeps the pyramid of extremes as values arrive: append adds each value to the last run of the
 * bottom level, and each time a run fills, it merges completed pairs upward level by level.
 * keepBefore cuts every level back to whole runs so appending can resume there.
 */
#include "trend/column_summary.h"

#include <algorithm>

namespace nixa {

void ColumnSummariser::clear()
{
    m_levels.clear();
    m_count = 0;
}

void ColumnSummariser::append(double value)
{
    if (m_count % kRun == 0) {
        if (m_levels.empty())
            m_levels.emplace_back();
        m_levels[0].emplace_back();
    }
    m_levels[0].back().add(value, m_count);
    // The count is advanced first, so a run is whole once it reaches 64, 128, and so on.
    if (++m_count % kRun != 0)
        return;
    // A run is whole: each pair it completes is summed up one level higher.
    for (std::size_t level = 0; m_levels[level].size() % 2 == 0; ++level) {
        const std::vector<ValueExtremes>& runs = m_levels[level];
        ValueExtremes pair = runs[runs.size() - 2];
        pair.add(runs.back());
        if (m_levels.size() == level + 1)
            m_levels.emplace_back();
        m_levels[level + 1].push_back(pair);
    }
}

std::size_t ColumnSummariser::keepBefore(std::size_t count)
{
    const std::size_t whole = std::min(count, m_count) / kRun;
    // Level L keeps whole >> L summaries. For example, 5 whole runs keep 5, 2 and 1, and a partial
    // run is dropped.
    for (std::size_t level = 0; level < m_levels.size(); ++level)
        m_levels[level].resize(whole >> level);
    m_count = whole * kRun;
    return m_count;
}

}  // namespace nixa

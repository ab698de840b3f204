#include "trend/trend_data.h"

#include <algorithm>
#include <numeric>

#include "decoder/receive_time.h"

namespace nixa {

void TrendData::clear()
{
    m_seen = 0;
    m_withoutTime = 0;
    m_times.clear();
    m_records.clear();
    for (auto& values : m_values)
        values.clear();
    for (auto& blocks : m_blocks)
        blocks.clear();
    m_kept = {};
}

void TrendData::sync(const BeaconStore& store)
{
    const std::size_t count = store.Frames.size();
    if (count < m_seen) {
        const auto kept = m_kept;
        clear();
        m_kept = kept;
    }
    bool inOrder = true;
    for (std::size_t r = m_seen; r < count; ++r) {
        const BeaconFrame& frame = store.Frames[r];
        const std::optional<UtcSeconds> time = ReceiveUtcSeconds(frame);
        if (!time) {
            ++m_withoutTime;
            continue;
        }
        inOrder = inOrder && (m_times.empty() || *time >= m_times.back());
        m_times.push_back(*time);
        m_records.push_back(static_cast<std::uint32_t>(r));
        for (int c = 0; c < kChannelCount; ++c) {
            if (m_kept[c]) {
                AddToBlocks(m_blocks[c], m_values[c].size(), frame.Value[c]);
                m_values[c].push_back(frame.Value[c]);
            }
        }
    }
    m_seen = count;
    // Logs named out of time order: the plot needs rising times.
    if (!inOrder)
        sortByTime(store);
}

void TrendData::sortByTime(const BeaconStore& store)
{
    std::vector<std::size_t> order(m_times.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) { return m_times[a] < m_times[b]; });
    std::vector<std::int64_t> times(order.size());
    std::vector<std::uint32_t> records(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        times[i] = m_times[order[i]];
        records[i] = m_records[order[i]];
    }
    m_times = std::move(times);
    m_records = std::move(records);
    for (int c = 0; c < kChannelCount; ++c) {
        if (m_kept[c]) {
            m_kept[c] = false;
            values(c, store);
        }
    }
}

std::span<const double> TrendData::values(int channel, const BeaconStore& store)
{
    std::vector<double>& values = m_values[channel];
    if (!m_kept[channel]) {
        values.resize(m_records.size());
        std::vector<ValueBlock>& blocks = m_blocks[channel];
        blocks.clear();
        for (std::size_t i = 0; i < m_records.size(); ++i) {
            values[i] = store.Frames[m_records[i]].Value[channel];
            AddToBlocks(blocks, i, values[i]);
        }
        m_kept[channel] = true;
    }
    return values;
}

}  // namespace nixa

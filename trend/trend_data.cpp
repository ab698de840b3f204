#include "trend/trend_data.h"

#include <algorithm>
#include <numeric>
#include <utility>

#include "decoder/receive_time.h"

namespace nixa {

void TrendData::clear()
{
    ++m_revision;
    m_seen = 0;
    m_withoutTime = 0;
    m_times.clear();
    m_timeIndex.clear();
    m_records.clear();
    for (auto& values : m_values)
        values.clear();
    for (auto& summary : m_summaries)
        summary.clear();
    m_kept = {};
}

void TrendData::setStation(std::optional<std::uint16_t> station)
{
    if (station == m_station)
        return;
    m_station = station;
    const auto kept = m_kept;
    clear();
    m_kept = kept;
}

void TrendData::sync(const BeaconStore& store)
{
    const std::size_t count = store.Frames.size();
    if (count < m_seen || store.Frames.generation() != m_generation) {
        const auto kept = m_kept;
        clear();
        m_kept = kept;
        m_generation = store.Frames.generation();
    }
    // Beacons later than all before them go on the end; the others wait.
    std::vector<std::pair<std::int64_t, std::uint32_t>> late;
    for (std::size_t r = m_seen; r < count; ++r) {
        if (m_station && (r >= store.StationOf.size() || store.StationOf[r] != *m_station))
            continue;
        const BeaconFrame& frame = store.Frames[r];
        const std::optional<UtcSeconds> time = ReceiveUtcSeconds(frame);
        if (!time) {
            ++m_withoutTime;
            continue;
        }
        if (!m_times.empty() && *time < m_times.back()) {
            late.emplace_back(*time, static_cast<std::uint32_t>(r));
            continue;
        }
        m_times.push_back(*time);
        m_timeIndex.append(*time);
        m_records.push_back(static_cast<std::uint32_t>(r));
        for (int c = 0; c < kChannelCount; ++c) {
            if (m_kept[c])
                append(c, frame.Value[c]);
        }
    }
    m_seen = count;
    // A live beacon out of order is put in its place; logs named out of time
    // order, many at once, are sorted in one go.
    if (late.size() <= kInsertAtMost) {
        for (const auto& [time, record] : late)
            insert(time, record, store.Frames[record]);
    } else {
        for (const auto& [time, record] : late) {
            m_times.push_back(time);
            m_records.push_back(record);
        }
        sortByTime(store);
    }
}

void TrendData::insert(std::int64_t time, std::uint32_t record, const BeaconFrame& frame)
{
    // In (time, record) order, as a sort of everything would put it.
    ++m_revision;
    auto at = static_cast<std::size_t>(std::upper_bound(m_times.begin(), m_times.end(), time) - m_times.begin());
    while (at > 0 && m_times[at - 1] == time && m_records[at - 1] > record)
        --at;
    m_times.insert(m_times.begin() + static_cast<std::ptrdiff_t>(at), time);
    for (std::size_t i = m_timeIndex.keepBefore(at); i < m_times.size(); ++i)
        m_timeIndex.append(m_times[i]);
    m_records.insert(m_records.begin() + static_cast<std::ptrdiff_t>(at), record);
    for (int c = 0; c < kChannelCount; ++c) {
        if (!m_kept[c])
            continue;
        std::vector<double>& values = m_values[c];
        ColumnSummariser& summary = m_summaries[c];
        values.insert(values.begin() + static_cast<std::ptrdiff_t>(at), frame.Value[c]);
        // The summaries from the new point's run on: for a beacon among the newest, the last few.
        for (std::size_t i = summary.keepBefore(at); i < values.size(); ++i)
            summary.append(values[i]);
    }
}

void TrendData::sortByTime(const BeaconStore& store)
{
    ++m_revision;
    std::vector<std::size_t> order(m_times.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) {
        return std::pair(m_times[a], m_records[a]) < std::pair(m_times[b], m_records[b]);
    });
    // With room to grow, as pushed beacons have it.
    std::vector<std::int64_t> times;
    std::vector<std::uint32_t> records;
    times.reserve(m_times.capacity());
    records.reserve(m_records.capacity());
    for (const std::size_t i : order) {
        times.push_back(m_times[i]);
        records.push_back(m_records[i]);
    }
    m_times = std::move(times);
    m_records = std::move(records);
    m_timeIndex.clear();
    for (const std::int64_t time : m_times)
        m_timeIndex.append(time);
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
        values.clear();
        m_summaries[channel].clear();
        // Room to grow as the times have it: a live beacon after a long batch
        // must not move every value.
        values.reserve(std::max(m_times.capacity(), m_records.size() + m_records.size() / 2));
        for (const std::uint32_t record : m_records)
            append(channel, store.Frames[record].Value[channel]);
        m_kept[channel] = true;
    }
    return values;
}

void TrendData::append(int channel, double value)
{
    m_values[channel].push_back(value);
    m_summaries[channel].append(value);
}

}  // namespace nixa

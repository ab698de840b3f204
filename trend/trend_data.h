#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "decoder/beacon_layout.h"
#include "decoder/frame_store.h"
#include "trend/decimation.h"

namespace nixa {

// The beacons of a store that have a receive time, in time order, with each
// channel's values side by side as the plot reads them. It follows a growing
// store by taking in only the records it has not seen.
class TrendData {
public:
    // Takes in the records appended since the last call, each put in its place
    // in time (a beacon out of order is inserted, nothing is sorted again); a
    // store of another generation (emptied, a new batch, its oldest dropped)
    // is taken afresh.
    void sync(const BeaconStore& store);
    void clear();
    // Only the beacons of one station (an index into the store's Stations),
    // or of all; taken in afresh at the next sync.
    void setStation(std::optional<std::uint16_t> station);
    std::optional<std::uint16_t> station() const { return m_station; }

    // Beacons with a receive time; those without are only counted.
    std::size_t size() const { return m_times.size(); }
    std::size_t withoutTime() const { return m_withoutTime; }
    std::span<const std::int64_t> times() const { return m_times; }
    // Changes whenever the points change other than by some appended.
    std::uint64_t revision() const { return m_revision; }
    // The times indexed for Decimate.
    const TimeIndex& timeIndex() const { return m_timeIndex; }
    // The store's record (counted from 0) of point i.
    std::size_t record(std::size_t i) const { return m_records[i]; }
    // One channel's values in time order; kept from the first call on, for
    // the channels the plot shows.
    std::span<const double> values(int channel, const BeaconStore& store);
    // Their summary for Decimate, once values() has kept them.
    const ColumnSummariser& summary(int channel) const { return m_summaries[static_cast<std::size_t>(channel)]; }

private:
    // More beacons out of order than this in one sync are sorted in with the rest.
    static constexpr std::size_t kInsertAtMost = 64;

    void insert(std::int64_t time, std::uint32_t record, const BeaconFrame& frame);
    void append(int channel, double value);
    void sortByTime(const BeaconStore& store);

    std::optional<std::uint16_t> m_station;
    std::size_t m_seen = 0;
    std::uint64_t m_revision = 0;
    std::uint64_t m_generation = 0;
    std::size_t m_withoutTime = 0;
    std::vector<std::int64_t> m_times;
    TimeIndex m_timeIndex;
    std::vector<std::uint32_t> m_records;
    std::array<std::vector<double>, kChannelCount> m_values;
    std::array<ColumnSummariser, kChannelCount> m_summaries;
    std::array<bool, kChannelCount> m_kept{};
};

}  // namespace nixa

#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "decoder/beacon_frame.h"

namespace nixa {

// Growable record store in fixed blocks: appending never moves or copies the
// records already stored, and memory stays close to the records' own size.
class FrameStore {
public:
    static constexpr std::size_t kBlockSize = 4096;

    BeaconFrame& append();
    void clear();
    // Gives back the oldest records, whole blocks at a time, until no more than
    // `keep` remain; the number of records dropped. The records left are
    // numbered anew, so the generation changes.
    std::size_t dropOldest(std::size_t keep);
    // Every record of `other` onto the end of this store, in order; `other` is
    // left empty. Into an empty store the blocks change hands without a copy.
    void appendAll(FrameStore& other);

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    // Zero-based, like any container.
    const BeaconFrame& operator[](std::size_t i) const { return m_blocks[i / kBlockSize][i % kBlockSize]; }
    BeaconFrame& operator[](std::size_t i) { return m_blocks[i / kBlockSize][i % kBlockSize]; }
    // Differs between any two stores and changes when the store is emptied:
    // a reader that keeps something of records by their number sees, with the
    // same generation and a larger size, that records were only added.
    std::uint64_t generation() const { return m_generation; }
    // Bytes held by the store, for the memory figures.
    std::size_t bytesReserved() const { return m_blocks.size() * kBlockSize * sizeof(BeaconFrame); }

private:
    std::vector<std::unique_ptr<BeaconFrame[]>> m_blocks;
    std::size_t m_size = 0;
    std::uint64_t m_generation = NextGeneration();

    static std::uint64_t NextGeneration();
};

// The station index of each record. While every record has the same one
// (an archive of one station, the usual case) only their count is kept:
// millions of records need no two bytes each.
class StationIndices {
public:
    std::size_t size() const { return m_each.empty() ? m_count : m_each.size(); }
    bool empty() const { return size() == 0; }
    std::uint16_t operator[](std::size_t i) const { return m_each.empty() ? m_same : m_each[i]; }

    void push_back(std::uint16_t station)
    {
        if (m_each.empty() && (m_count == 0 || station == m_same)) {
            m_same = station;
            ++m_count;
            return;
        }
        spread();
        m_each.push_back(station);
    }
    // Room for `n` records, taken once they stop sharing one index.
    void reserve(std::size_t n) { m_reserve = n; }
    void resize(std::size_t n, std::uint16_t station)
    {
        if (n < size()) {
            if (m_each.empty())
                m_count = n;
            else
                m_each.resize(n);
        }
        while (size() < n)
            push_back(station);
    }
    void clear()
    {
        m_each = {};
        m_count = 0;
        m_reserve = 0;
    }
    // Each index from record `from` on replaced by `change(index)`.
    template <typename Change>
    void change(std::size_t from, Change change)
    {
        if (m_each.empty() && from == 0) {
            m_same = change(m_same);
            return;
        }
        if (from < size())
            spread();
        for (std::size_t i = from; i < m_each.size(); ++i)
            m_each[i] = change(m_each[i]);
    }

private:
    void spread()
    {
        if (!m_each.empty())
            return;
        m_each.reserve(std::max(m_reserve, m_count + 1));
        m_each.assign(m_count, m_same);
    }

    std::vector<std::uint16_t> m_each;
    std::uint16_t m_same = 0;
    std::size_t m_count = 0;
    std::size_t m_reserve = 0;
};

// The state that the decoder, the viewer and the exports share for one run.
struct BeaconStore {
    FrameStore Frames;
    // Only the first 19 characters of the last timestamp frame are ever read
    // (they become RxTime), so no more is kept.
    std::string RxTimeText;
    std::string CurrentFile;
    // The receiving station of each record, for beacons read from an archive
    // (an index into Stations); empty for logs, which name no station.
    std::vector<std::string> Stations;
    StationIndices StationOf;

    bool HasStations() const { return !Stations.empty(); }
    // The station of record i (from 0), empty when unknown.
    std::string_view Station(std::size_t i) const
    {
        return i < StationOf.size() && StationOf[i] < Stations.size() ? std::string_view(Stations[StationOf[i]])
                                                                      : std::string_view();
    }

    int FrameCount() const { return static_cast<int>(Frames.size()); }
    // Record n of the store, counted from 1.
    const BeaconFrame& Frame(int n) const { return Frames[static_cast<std::size_t>(n - 1)]; }

    // No records. The receive time is left alone.
    void ResetChannels() { Frames.clear(); }
    // A new batch or live session: no records, no receive time in force (so
    // decoding the same files twice gives the same records), and named after
    // `currentFile`; empty until a log of the batch has been read.
    void StartBatch(std::string currentFile = {})
    {
        Frames.clear();
        RxTimeText.clear();
        Stations.clear();
        StationOf.clear();
        CurrentFile = std::move(currentFile);
    }
};

}  // namespace nixa

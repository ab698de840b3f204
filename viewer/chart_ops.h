#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>

#include "decoder/frame_store.h"
#include "decoder/limits.h"

namespace nixa {

// The rows of a chart: record r of the store is row r (from 1), its value one
// channel's, red beyond that channel's red limits, its label the receive time
// of day. They are read from the store when drawn, never copied, so a chart
// of millions of records costs no memory of its own. A row the store no
// longer holds reads as an empty record.
struct ChartRows {
    const BeaconStore* store = nullptr;
    int count = 0;
    int channel = -1;  // outside 0 to 10: every value 0
    std::optional<Limits> limits;
    // The store's generation when the rows were handed over.
    std::uint64_t generation = 0;

    // True when these rows are those of `before` with rows added at the end.
    bool extend(const ChartRows& before) const
    {
        return store == before.store && generation == before.generation && channel == before.channel &&
               limits == before.limits && count >= before.count;
    }

    double value(int row) const
    {
        if (!store || channel < 0 || channel >= kChannelCount || row < 1 || row > store->FrameCount())
            return 0.0;
        return store->Frames[static_cast<std::size_t>(row - 1)].Value[static_cast<std::size_t>(channel)];
    }
    bool red(int row) const { return limits && StateOf(value(row), *limits) == LimitState::Red; }
    QString label(int row) const;
};

}  // namespace nixa

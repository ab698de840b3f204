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

// What DrawChart asks of a chart: one series of rows, each with a value and a
// label, drawn as bars or a line. MsChart draws it on screen; the tests give
// DrawChart a chart that only keeps what it is told. Rows count from 1.
class ChartOps {
public:
    // The values are the chart types the beacon tools have always used.
    enum class ChartType {
        Bar2d = 1,
        Line2d = 3,
    };

    virtual ~ChartOps() = default;

    // Filling many rows one by one would redraw after every call; between
    // these two the chart only collects, and draws once at the end. They nest.
    virtual void beginUpdate() = 0;
    virtual void endUpdate() = 0;

    virtual void setChartType(ChartType type) = 0;
    // Of the first series, in the chart's own fine unit (1 thin, 30 thick).
    virtual void setLineWidth(float width) = 0;

    // The rows to draw; the chart reads them when it draws.
    virtual void setRows(const ChartRows& rows) = 0;
    virtual int rowCount() const = 0;

    // The four limits as dashed lines across the chart, red and amber; none: no lines.
    virtual void setLimitLines(const std::optional<Limits>& limits) = 0;

    // Category axis: automatic label and tick spacing, or a label every
    // labelSpacing rows and a tick every tickSpacing rows.
    virtual void setCategoryAutoScale(bool on) = 0;
    virtual void setCategoryLabelSpacing(int rows) = 0;
    virtual void setCategoryTickSpacing(int rows) = 0;
};

// Brackets a batch of settings with beginUpdate()/endUpdate().
class ChartUpdate {
public:
    explicit ChartUpdate(ChartOps& chart) : m_chart(chart) { m_chart.beginUpdate(); }
    ~ChartUpdate() { m_chart.endUpdate(); }
    ChartUpdate(const ChartUpdate&) = delete;
    ChartUpdate& operator=(const ChartUpdate&) = delete;

private:
    ChartOps& m_chart;
};

}  // namespace nixa

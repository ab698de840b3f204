#pragma once

#include <QString>

namespace nixa {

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

    // A count the chart cannot hold is refused and the old count stays.
    virtual void setRowCount(int rows) = 0;
    virtual int rowCount() const = 0;
    // Rows outside 1..rowCount() are refused.
    virtual void setRowValue(int row, double value) = 0;
    virtual void setRowLabel(int row, const QString& label) = 0;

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

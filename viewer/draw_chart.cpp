#include "viewer/draw_chart.h"

#include "decoder/locale_texts.h"

namespace nixa {

int RowsPerCategoryLabel(int rows)
{
    // Integer arithmetic: the half-to-even rule must not depend on the FPU's rounding mode.
    int n = rows / 40;
    const int rest = rows % 40;
    if (rest > 20 || (rest == 20 && n % 2 == 1))
        ++n;
    return n;
}

QString RowLabel(std::string_view rxTime)
{
    if (rxTime.size() < 12)
        return {};
    return OneLineDisplay(rxTime.substr(11, 8));
}

namespace {

// Between beginUpdate() and endUpdate() the chart only collects its settings
// and draws once at the end.
class ChartUpdate {
public:
    explicit ChartUpdate(MsChart& chart) : m_chart(chart) { m_chart.beginUpdate(); }
    ~ChartUpdate() { m_chart.endUpdate(); }
    ChartUpdate(const ChartUpdate&) = delete;
    ChartUpdate& operator=(const ChartUpdate&) = delete;

private:
    MsChart& m_chart;
};

}  // namespace

QString ChartRows::label(int row) const
{
    if (!store || row < 1 || row > store->FrameCount())
        return {};
    return RowLabel(store->Frame(row).RxTime.view());
}

void DrawChart(MsChart& chart, const BeaconStore& store, int channel, bool bars, const std::optional<Limits>& limits)
{
    const ChartUpdate batch(chart);

    if (bars) {
        chart.setChartType(MsChart::ChartType::Bar2d);
        chart.setLineWidth(1.0f);
    } else {
        chart.setChartType(MsChart::ChartType::Line2d);
        chart.setLineWidth(30.0f);
    }

    chart.setLimitLines(limits);
    ChartRows rows;
    rows.store = &store;
    rows.count = store.FrameCount();
    rows.channel = channel;
    rows.limits = limits;
    rows.generation = store.Frames.generation();
    chart.setRows(rows);
    if (rows.count > 40) {
        chart.setCategoryAutoScale(false);
        // A label and a tick every n rows; MsChart draws fewer labels, on
        // multiples of n, where upright ones n rows apart would overlap.
        const int n = RowsPerCategoryLabel(rows.count);
        chart.setCategoryLabelSpacing(n);
        chart.setCategoryTickSpacing(n);
    } else {
        chart.setCategoryAutoScale(true);
    }
}

}  // namespace nixa

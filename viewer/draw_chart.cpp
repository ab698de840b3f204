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

void DrawChart(ChartOps& chart, const BeaconStore& store, int channel, bool bars, const std::optional<Limits>& limits)
{
    const ChartUpdate batch(chart);

    if (bars) {
        chart.setChartType(ChartOps::ChartType::Bar2d);
        chart.setLineWidth(1.0f);
    } else {
        chart.setChartType(ChartOps::ChartType::Line2d);
        chart.setLineWidth(30.0f);
    }

    chart.setLimitLines(limits);
    chart.setRowCount(store.FrameCount());
    // The chart may have refused the count; fill what it holds.
    const int rows = chart.rowCount();
    if (rows > 40) {
        chart.setCategoryAutoScale(false);
        // A label and a tick every n rows; MsChart draws fewer labels, on
        // multiples of n, where upright ones n rows apart would overlap.
        const int n = RowsPerCategoryLabel(rows);
        chart.setCategoryLabelSpacing(n);
        chart.setCategoryTickSpacing(n);
    } else {
        chart.setCategoryAutoScale(true);
    }

    const bool channelValid = channel >= 0 && channel < kChannelCount;
    const BeaconFrame empty;
    for (int r = 1; r <= rows; ++r) {
        // Rows the chart kept beyond the store show an empty record rather than
        // reading past the end of the store.
        const BeaconFrame& frame = r <= store.FrameCount() ? store.Frame(r) : empty;
        if (channelValid) {
            const double value = frame.Value[static_cast<std::size_t>(channel)];
            chart.setRowValue(r, value);
            chart.setRowRed(r, limits && StateOf(value, *limits) == LimitState::Red);
        }
        chart.setRowLabel(r, RowLabel(frame.RxTime.view()));
    }
}

}  // namespace nixa

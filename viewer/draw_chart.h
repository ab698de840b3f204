#pragma once

#include <QString>

#include <string_view>

#include "decoder/frame_store.h"
#include "viewer/chart_ops.h"
#include "viewer/ms_chart.h"

namespace nixa {

// Rows from one category label (and tick) to the next on a chart of more than
// 40 rows: rows / 40, rounded to the nearest whole number, a half to even.
int RowsPerCategoryLabel(int rows);

// Characters 12 to 19 of a receive time, the time of day; empty when shorter.
QString RowLabel(std::string_view rxTime);

// One channel of every stored frame into the chart: bars or a line, one row
// per frame in store order, labelled with the receive time of day. With the
// channel's limits, the chart draws them and marks the rows that are red.
void DrawChart(MsChart& chart, const BeaconStore& store, int channel, bool bars,
               const std::optional<Limits>& limits = std::nullopt);

}  // namespace nixa

// Drawing a channel into the chart and painting it the first time, offscreen,
// at the size the window gives the chart. Goals: 1,000 rows within one display
// frame (16 ms), 100,000 rows within 200 ms.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPixmap>

#include <cmath>
#include <cstdio>
#include <memory>

#include "viewer/draw_chart.h"
#include "viewer/ms_chart.h"

namespace {

using nixa::BeaconStore;

void FillStore(BeaconStore& store, int frames)
{
    store.ResetChannels();
    for (int n = 0; n < frames; ++n) {
        nixa::BeaconFrame& frame = store.Frames.append();
        frame.Value[3] = 40 + 10 * std::sin(n / 7.0) + (n % 13 == 0 ? 5 : 0);
        char stamp[24];
        const int s = n * 7;
        std::snprintf(stamp, sizeof stamp, "2024-03-05 %02d:%02d:%02d", s / 3600 % 24, s / 60 % 60, s % 60);
        frame.RxTime.assign(stamp);
    }
}

// Arguments: rows, bars (1) or line (0).
void BM_DrawChartAndFirstPaint(benchmark::State& state)
{
    const int rows = static_cast<int>(state.range(0));
    const bool bars = state.range(1) != 0;
    BeaconStore store;
    FillStore(store, rows);
    BeaconStore other;
    FillStore(other, 5);

    nixa::MsChart chart;
    chart.resize(657, 249);
    chart.show();
    QApplication::processEvents();

    for (auto _ : state) {
        // Start each round from a different chart, as a change of channel would.
        state.PauseTiming();
        nixa::DrawChart(chart, other, 3, !bars);
        QApplication::processEvents();
        state.ResumeTiming();

        nixa::DrawChart(chart, store, 3, bars);
        QApplication::sendPostedEvents();
        const QPixmap picture = chart.grab();
        benchmark::DoNotOptimize(picture.cacheKey());
    }
    state.SetLabel(bars ? "bars" : "line");
}
BENCHMARK(BM_DrawChartAndFirstPaint)
    ->ArgsProduct({{1000, 100000}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

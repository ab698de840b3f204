// Drawing a channel into the chart and painting it the first time, offscreen,
// at the size the window gives the chart. Goals: 1,000 rows within one display
// frame (16 ms), 100,000 rows within 200 ms. And the window's refresh in a live
// session on a large store: at 1M and 5M records within 1.5x of that at 100k,
// with at most 160 bytes of memory per record, store and chart together.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPixmap>

#include <malloc.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "viewer/draw_chart.h"
#include "viewer/form1.h"
#include "viewer/ms_chart.h"

namespace {

using nixa::BeaconStore;

void AddFrames(BeaconStore& store, int first, int frames)
{
    for (int n = first; n < first + frames; ++n) {
        nixa::BeaconFrame& frame = store.Frames.append();
        frame.Value[3] = 40 + 10 * std::sin(n / 7.0) + (n % 13 == 0 ? 5 : 0);
        char stamp[24];
        const int s = n * 7;
        std::snprintf(stamp, sizeof stamp, "2024-03-05 %02d:%02d:%02d", s / 3600 % 24, s / 60 % 60, s % 60);
        frame.RxTime.assign(stamp);
    }
}

void FillStore(BeaconStore& store, int frames)
{
    store.ResetChannels();
    AddFrames(store, 0, frames);
}

// Bytes the program has taken from the heap and holds now, freed ones not counted.
double HeapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
}

// Limits that make some of FillStore's rows red, or none.
std::optional<nixa::Limits> BenchLimits(bool on)
{
    return on ? std::optional(nixa::Limits{32, 35, 45, 48}) : std::nullopt;
}

// Arguments: rows, bars (1) or line (0), limits (1: lines drawn and about a
// fifth of the rows red) or none (0).
void BM_DrawChartAndFirstPaint(benchmark::State& state)
{
    const int rows = static_cast<int>(state.range(0));
    const bool bars = state.range(1) != 0;
    const std::optional<nixa::Limits> limits = BenchLimits(state.range(2) != 0);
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

        nixa::DrawChart(chart, store, 3, bars, limits);
        QApplication::sendPostedEvents();
        const QPixmap picture = chart.grab();
        benchmark::DoNotOptimize(picture.cacheKey());
    }
    state.SetLabel(std::string(bars ? "bars" : "line") + (limits ? ", limits" : ""));
}
BENCHMARK(BM_DrawChartAndFirstPaint)
    ->ArgsProduct({{1000, 100000}, {1, 0}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The worst case for red rows: every other row red, on about as many rows as
// the chart has pixel columns, so red and plain bars alternate. Arguments:
// rows, bars (1) or line (0), limits (1) or none (0): the same rows without
// limits show what the red costs.
void BM_DrawChartFlickeringRed(benchmark::State& state)
{
    const int rows = static_cast<int>(state.range(0));
    const bool bars = state.range(1) != 0;
    const std::optional<nixa::Limits> limits = BenchLimits(state.range(2) != 0);
    BeaconStore store;
    FillStore(store, rows);
    for (int n = 0; n < rows; ++n)
        store.Frames[static_cast<std::size_t>(n)].Value[3] = n % 2 ? 40 : 60;
    nixa::MsChart chart;
    chart.resize(657, 249);
    chart.show();
    QApplication::processEvents();
    for (auto _ : state) {
        nixa::DrawChart(chart, store, 3, bars, limits);
        QApplication::sendPostedEvents();
        const QPixmap picture = chart.grab();
        benchmark::DoNotOptimize(picture.cacheKey());
    }
    state.SetLabel(std::string(bars ? "bars" : "line") + (limits ? ", limits" : ""));
}
BENCHMARK(BM_DrawChartFlickeringRed)->ArgsProduct({{150, 600}, {1, 0}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();

// A live session's refresh: ten records arrive at the end of a large store,
// the window follows (RecordsAppended: navigator, frame shown, chart) and is
// painted. Argument: records stored.
void BM_WindowRefresh(benchmark::State& state)
{
    const int rows = static_cast<int>(state.range(0));
    BeaconStore store;
    nixa::Form1 window(store);
    window.show();
    window.FileDone();
    QApplication::processEvents();
    const double before = HeapInUse();
    AddFrames(store, 0, rows);
    window.RecordsAppended();
    QApplication::processEvents();
    benchmark::DoNotOptimize(window.grab().cacheKey());
    const double perRecord = (HeapInUse() - before) / rows;

    int added = rows;
    for (auto _ : state) {
        AddFrames(store, added, 10);
        added += 10;
        window.RecordsAppended();
        QApplication::sendPostedEvents();
        const QPixmap picture = window.grab();
        benchmark::DoNotOptimize(picture.cacheKey());
    }
    state.counters["bytes_per_record"] = perRecord;
}
BENCHMARK(BM_WindowRefresh)->Arg(100000)->Arg(1000000)->Arg(5000000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

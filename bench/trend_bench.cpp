// The trend view, offscreen at 1000 x 500: a redraw of the plot with every
// beacon in view and its pixel columns alone (goal: 10,000,000 within 1.5x of
// 10,000, once the data is loaded), one live beacon taken in and drawn (the
// same goal; the first beacon after the batch no slower than the others), and
// a zoom or pan step drawn (goal: under 30 ms at 1,000,000);
// ten years of the satellite's shadow redrawn (goal: under 10 ms).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "decoder/frame_store.h"
#include "trend/decimation.h"
#include "trend/time_axis.h"
#include "trend/trend_data.h"
#include "trend/trend_orbit.h"
#include "viewer/trend_plot.h"

namespace {

using nixa::BeaconStore;

void SetTime(nixa::BeaconFrame& frame, long long n)
{
    // Passes of 600 beacons 20 s apart, one every 6 hours, from 2017-05-29 on:
    // 10,000,000 beacons reach into 2028.
    frame.RxTime.assign(nixa::UtcText(1496016000 + (n / 600) * 21600 + (n % 600) * 20));
}

void Append(BeaconStore& store, long long n)
{
    nixa::BeaconFrame& frame = store.Frames.append();
    frame.Value[1] = 7.4 + 0.6 * std::sin(static_cast<double>(n) / 300.0) + (n % 9973 == 0 ? 3 : 0);
    frame.Value[5] = 20 + 10 * std::sin(static_cast<double>(n) / 1000.0);
    SetTime(frame, n);
}

// One store per size, filled once and kept for every benchmark of that size.
struct Loaded {
    BeaconStore store;
    nixa::TrendData data;
    std::unique_ptr<nixa::TrendPlot> plot;
    bool appended = false;
    double firstBeaconMs = 0;
};

Loaded& Load(long long count)
{
    static std::map<long long, std::unique_ptr<Loaded>> loaded;
    auto& slot = loaded[count];
    if (!slot) {
        slot = std::make_unique<Loaded>();
        for (long long n = 0; n < count; ++n)
            Append(slot->store, n);
        slot->data.sync(slot->store);
        slot->plot = std::make_unique<nixa::TrendPlot>(slot->store, slot->data);
        slot->plot->resize(1000, 500);
        slot->plot->setChannels({1, 5});
        slot->plot->setLimits({nixa::Limits{6, 6.5, 8.5, 9}});
    }
    slot->plot->showAll();
    return *slot;
}

void Paint(nixa::TrendPlot& plot, QImage& image)
{
    plot.render(&image);
    benchmark::DoNotOptimize(image.bits());
}

// Two channels on two axes, one with limits, everything in view.
void BM_TrendRedraw(benchmark::State& state)
{
    Loaded& loaded = Load(state.range(0));
    QImage image(loaded.plot->size(), QImage::Format_ARGB32_Premultiplied);
    Paint(*loaded.plot, image);  // the channels' values taken in once
    for (auto _ : state)
        Paint(*loaded.plot, image);
    state.counters["beacons"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_TrendRedraw)->Arg(10000)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);

// Only the pixel columns of the same two channels, without painting: what the
// count still costs the drawing.
void BM_TrendColumns(benchmark::State& state)
{
    Loaded& loaded = Load(state.range(0));
    const int width = loaded.plot->plotArea().width();
    for (const int c : {1, 5})
        loaded.data.values(c, loaded.store);  // taken in once, as by the first paint
    for (auto _ : state) {
        for (const int c : {1, 5}) {
            auto columns = nixa::Decimate(loaded.data.times(), loaded.data.values(c, loaded.store),
                                          loaded.plot->viewFrom(), loaded.plot->viewTo(), width,
                                          &loaded.data.summary(c), &loaded.data.timeIndex());
            benchmark::DoNotOptimize(columns.data());
        }
    }
}
BENCHMARK(BM_TrendColumns)->Arg(10000)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);

// One more beacon into a store of the size given: taken in, then drawn; the
// three sizes show how much of it follows the count.
void BM_TrendLiveAppend(benchmark::State& state)
{
    Loaded& loaded = Load(state.range(0));
    QImage image(loaded.plot->size(), QImage::Format_ARGB32_Premultiplied);
    Paint(*loaded.plot, image);
    // Each run of the benchmark goes on after the beacons the one before appended.
    auto n = static_cast<long long>(loaded.store.Frames.size());
    // The first beacon after the batch on its own: where a stall would show.
    if (!loaded.appended) {
        loaded.appended = true;
        const auto start = std::chrono::steady_clock::now();
        Append(loaded.store, n++);
        loaded.data.sync(loaded.store);
        loaded.plot->dataChanged();
        Paint(*loaded.plot, image);
        loaded.firstBeaconMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["first_beacon_ms"] = loaded.firstBeaconMs;
    for (auto _ : state) {
        Append(loaded.store, n++);
        loaded.data.sync(loaded.store);
        loaded.plot->dataChanged();
        Paint(*loaded.plot, image);
    }
}
BENCHMARK(BM_TrendLiveAppend)->Arg(10000)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);

// A wheel step into the middle, or a pan by a tenth, each drawn.
void BM_TrendZoomStep(benchmark::State& state)
{
    Loaded& loaded = Load(state.range(0));
    QImage image(loaded.plot->size(), QImage::Format_ARGB32_Premultiplied);
    Paint(*loaded.plot, image);
    int step = 0;
    for (auto _ : state) {
        // In and out again, so every round draws about as many beacons.
        loaded.plot->zoom(step++ % 2 == 0 ? 0.8 : 1.25, 500);
        Paint(*loaded.plot, image);
    }
}
BENCHMARK(BM_TrendZoomStep)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_TrendPanStep(benchmark::State& state)
{
    Loaded& loaded = Load(state.range(0));
    loaded.plot->zoom(0.5, 500);
    QImage image(loaded.plot->size(), QImage::Format_ARGB32_Premultiplied);
    Paint(*loaded.plot, image);
    int step = 0;
    for (auto _ : state) {
        loaded.plot->pan(step++ % 2 == 0 ? 0.1 : -0.1);
        Paint(*loaded.plot, image);
    }
}
BENCHMARK(BM_TrendPanStep)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Ten years in view with a low orbit's element sets, one a month: a redraw
// with the shadow worked out (goal: under 10 ms), the first draw that works it
// out, a pan by a tenth, and the first draw of three days, each eclipse exact.
struct Orbital {
    BeaconStore store;
    nixa::TrendData data;
    nixa::TrendOrbit orbit;
    std::unique_ptr<nixa::TrendPlot> plot;
};

std::vector<nixa::orbit::ElementSet> MonthlySets(double fromUnix, int count)
{
    std::vector<nixa::orbit::ElementSet> sets;
    for (int k = 0; k < count; ++k) {
        nixa::orbit::ElementSet set;
        set.catalogNumber = 59001;
        set.epoch = nixa::orbit::UnixMsToEpoch((fromUnix + k * 30.0 * 86400) * 1000);
        set.inclination = 97.45;
        set.raan = std::fmod(123.4 + k * 30 * 0.9856, 360);  // sun-synchronous: the node follows the Sun
        set.eccentricity = 0.0012;
        set.argPerigee = 100.2;
        set.meanAnomaly = std::fmod(260.0 + k * 47.0, 360);
        set.meanMotion = 15.21;
        sets.push_back(set);
    }
    return sets;
}

Orbital& LoadOrbital()
{
    static std::unique_ptr<Orbital> loaded;
    if (!loaded) {
        loaded = std::make_unique<Orbital>();
        const double from = 1767225600;  // 2026-01-01
        // Two beacons ten years apart: the view shows all of it.
        for (const double t : {from, from + 3652.5 * 86400}) {
            nixa::BeaconFrame& frame = loaded->store.Frames.append();
            frame.RxTime.assign(nixa::UtcText(static_cast<std::int64_t>(t)));
            frame.Value[1] = 7.4;
        }
        loaded->data.sync(loaded->store);
        loaded->orbit.setElementSets(MonthlySets(from, 122));
        loaded->orbit.setStation(nixa::orbit::Geodetic{52.52, 13.405, 0.034});
        loaded->plot = std::make_unique<nixa::TrendPlot>(loaded->store, loaded->data);
        loaded->plot->resize(1000, 500);
        loaded->plot->setChannels({1});
        loaded->plot->setOrbit(&loaded->orbit);
    }
    loaded->plot->showAll();
    return *loaded;
}

void BM_TrendEclipseRedraw(benchmark::State& state)
{
    Orbital& loaded = LoadOrbital();
    QImage image(loaded.plot->size(), QImage::Format_ARGB32_Premultiplied);
    Paint(*loaded.plot, image);  // the shadow worked out once
    for (auto _ : state)
        Paint(*loaded.plot, image);
    state.counters["shadow_spans"] = static_cast<double>(
        loaded.orbit.shadow(loaded.plot->viewFrom(), loaded.plot->viewTo(), loaded.plot->plotArea().width()).size());
}
BENCHMARK(BM_TrendEclipseRedraw)->Unit(benchmark::kMillisecond);

void BM_TrendEclipseFirstDraw(benchmark::State& state)
{
    Orbital& loaded = LoadOrbital();
    QImage image(loaded.plot->size(), QImage::Format_ARGB32_Premultiplied);
    const auto sets = MonthlySets(1767225600, 122);
    for (auto _ : state) {
        loaded.orbit.setElementSets(sets);  // forgets what it had worked out
        Paint(*loaded.plot, image);
    }
}
BENCHMARK(BM_TrendEclipseFirstDraw)->Unit(benchmark::kMillisecond);

void BM_TrendEclipsePanStep(benchmark::State& state)
{
    Orbital& loaded = LoadOrbital();
    QImage image(loaded.plot->size(), QImage::Format_ARGB32_Premultiplied);
    Paint(*loaded.plot, image);
    for (auto _ : state) {
        loaded.plot->pan(0.1);  // into years not seen before
        Paint(*loaded.plot, image);
    }
}
BENCHMARK(BM_TrendEclipsePanStep)->Unit(benchmark::kMillisecond);

void BM_TrendEclipseThreeDays(benchmark::State& state)
{
    Orbital& loaded = LoadOrbital();
    QImage image(loaded.plot->size(), QImage::Format_ARGB32_Premultiplied);
    const auto sets = MonthlySets(1767225600, 122);
    const double from = 1767225600 + 400 * 86400.0;
    for (auto _ : state) {
        loaded.orbit.setElementSets(sets);
        loaded.plot->setView(from, from + 3 * 86400);
        Paint(*loaded.plot, image);
    }
}
BENCHMARK(BM_TrendEclipseThreeDays)->Unit(benchmark::kMillisecond);

}  // namespace

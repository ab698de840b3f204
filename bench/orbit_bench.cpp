// Propagation in states per second (near-Earth and deep-space), a year of
// passes over one station, and the sky of a million receptions.
#include <benchmark/benchmark.h>

#include "orbit/element_sets.h"
#include "orbit/passes.h"

namespace {

using namespace nixa::orbit;

ElementSet Set(const char* line1, const char* line2)
{
    return *ParseTwoLineSet(line1, line2);
}

// A sun-synchronous low orbit, as the satellite flies.
ElementSet LowOrbit()
{
    return Set("1 59001U 24042B   26345.50000000  .00012345  00000-0  61234-3 0  9996",
               "2 59001  97.4512 123.4567 0012345 100.2000 260.0000 15.21000000 12348");
}

void BM_PropagateNearEarth(benchmark::State& state)
{
    Sgp4Model model = Sgp4Init(LowOrbit());
    double t = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Sgp4Propagate(model, t));
        t += 0.5;
        if (t > 14400)
            t = 0;
    }
    state.counters["states_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PropagateNearEarth);

void BM_PropagateDeepSpace(benchmark::State& state)
{
    // MOLNIYA 1-83, a 12 h resonant orbit (from the published verification set).
    Sgp4Model model = Sgp4Init(Set("1 21897U 92011A   06176.02341244 -.00001273  00000-0 -13525-3 0  3044",
                                   "2 21897  62.1749 198.0096 7421690 253.0462  20.1561  2.01269994104880"));
    double t = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Sgp4Propagate(model, t));
        t += 0.5;
        if (t > 14400)
            t = 0;
    }
    state.counters["states_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PropagateDeepSpace);

void BM_PassesForAYear(benchmark::State& state)
{
    const ElementSet set = LowOrbit();
    const Observer station = MakeObserver({52.52, 13.405, 0.034});
    const double from = EpochToUnixMs(set.epoch) / 1000.0;
    std::size_t passes = 0;
    for (auto _ : state) {
        Predictor predictor({set});
        const PassList list = FindPasses(predictor, station, from, from + 365.0 * 86400.0, 0.0);
        passes = list.passes.size();
        benchmark::DoNotOptimize(list);
    }
    state.counters["passes"] = static_cast<double>(passes);
}
BENCHMARK(BM_PassesForAYear)->Unit(benchmark::kMillisecond);

// Each reception's sky (azimuth, elevation, range rate, sunlight) for
// 1,000,000 receptions, a beacon every 30 s for eleven and a half months, as
// the archive works them out at import.
void BM_SkyOfAMillionReceptions(benchmark::State& state)
{
    const ElementSet set = LowOrbit();
    const Observer station = MakeObserver({52.52, 13.405, 0.034});
    const double from = EpochToUnixMs(set.epoch) / 1000.0;
    constexpr int kReceptions = 1000000;
    for (auto _ : state) {
        Predictor predictor({set});
        double elevation = 0;
        for (int i = 0; i < kReceptions; ++i) {
            const std::optional<SkyPlace> sky = SkyPlaceAt(predictor, station, from + 30.0 * i);
            elevation += sky ? sky->elevation : 0;
        }
        benchmark::DoNotOptimize(elevation);
    }
    state.counters["receptions_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kReceptions, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SkyOfAMillionReceptions)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

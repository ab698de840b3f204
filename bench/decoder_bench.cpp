// Reading and decoding a large log: throughput in MB/s of log and memory per stored record.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include "bench/bench_log.h"
#include "decoder/kiss_reader.h"

namespace {

using nixa::BeaconStore;

void BM_ReadKissFile(benchmark::State& state)
{
    QTemporaryDir dir;
    const int beacons = static_cast<int>(state.range(0));
    const std::string path = dir.filePath("bench.kss").toStdString();
    const std::int64_t bytes = nixa::bench::MakeLog(path, beacons);

    BeaconStore store;
    for (auto _ : state) {
        store.ResetChannels();
        nixa::ReadKissFile(store, path);
        benchmark::DoNotOptimize(store.FrameCount());
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["beacons"] = store.FrameCount();
    state.counters["record_bytes"] = sizeof(nixa::BeaconFrame);
    state.counters["store_bytes_per_record"] = static_cast<double>(store.Frames.bytesReserved()) / store.FrameCount();
    state.counters["log_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_ReadKissFile)->Arg(1000000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();

// Reading and decoding a large log: throughput in MB/s of log and memory per stored record.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <cstdio>
#include <fstream>

#include "decoder/kiss_reader.h"

namespace {

using nixa::BeaconStore;

// One million beacons, a receive-time frame before every tenth.
std::string MakeLog(const std::string& path, int beacons)
{
    std::ofstream out(path, std::ios::binary);
    std::string frame(82, '\0');
    for (int i = 0; i < beacons; ++i) {
        if (i % 10 == 0) {
            char stamp[40];
            std::snprintf(stamp, sizeof stamp, "%c%c2017-05-28 %02d:%02d:%02d%c", 0xC0, 0x00, i / 3600 % 24, i / 60 % 60, i % 60, 0xC0);
            out.write(stamp, 22);
        }
        for (int p = 25; p < 36; ++p)
            frame[static_cast<std::size_t>(p)] = static_cast<char>((i * 7 + p) & 0xFF);  // some escapes among them
        out.put(static_cast<char>(0xC0));
        for (char c : frame) {
            if (static_cast<unsigned char>(c) == 0xC0) {
                out.put(static_cast<char>(0xDB));
                out.put(static_cast<char>(0xDC));
            } else if (static_cast<unsigned char>(c) == 0xDB) {
                out.put(static_cast<char>(0xDB));
                out.put(static_cast<char>(0xDD));
            } else {
                out.put(c);
            }
        }
        out.put(static_cast<char>(0xC0));
    }
    return path;
}

void BM_ReadKissFile(benchmark::State& state)
{
    QTemporaryDir dir;
    const int beacons = static_cast<int>(state.range(0));
    const std::string path = MakeLog(dir.filePath("bench.kss").toStdString(), beacons);
    std::ifstream probe(path, std::ios::binary | std::ios::ate);
    const auto bytes = static_cast<std::int64_t>(probe.tellg());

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

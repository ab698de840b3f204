// nixa-export end to end, process start to CSV written: MB/s of log and the child's peak memory.
// Also the CSV writer alone over the same store.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "decoder/kiss_reader.h"
#include "bench/bench_log.h"
#include "export/report_writers.h"

namespace {

using nixa::bench::MakeLog;

constexpr int kBeacons = 1000000;

void BM_NixaExportCsv(benchmark::State& state)
{
    QTemporaryDir dir;
    const std::string log = dir.filePath("pass1.kss").toStdString();
    const std::int64_t bytes = MakeLog(log, kBeacons);
    long peakKb = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::execl(NIXA_EXPORT_BIN, NIXA_EXPORT_BIN, "--csv", log.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        struct rusage usage {};
        ::wait4(pid, &status, 0, &usage);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("nixa-export failed");
            break;
        }
        state.SetIterationTime(elapsed.count());
        peakKb = std::max(peakKb, usage.ru_maxrss);
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["log_MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["peak_RSS_MB"] = static_cast<double>(peakKb) / 1024.0;
    std::ifstream csv(dir.filePath("pass1.csv").toStdString(), std::ios::binary | std::ios::ate);
    state.counters["csv_MB"] = static_cast<double>(csv.tellg()) / 1e6;
}
BENCHMARK(BM_NixaExportCsv)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_WriteCsv(benchmark::State& state)
{
    QTemporaryDir dir;
    const std::string log = dir.filePath("pass1.kss").toStdString();
    MakeLog(log, kBeacons);
    nixa::BeaconStore store;
    nixa::ReadKissFile(store, log);
    std::int64_t written = 0;
    for (auto _ : state) {
        written = 0;
        nixa::WriteCsv(store, nixa::ChannelCaptions(), '.', [&](std::string_view bytes) {
            written += static_cast<std::int64_t>(bytes.size());
            return true;
        });
    }
    state.SetBytesProcessed(state.iterations() * written);
    state.counters["records"] = store.FrameCount();
}
BENCHMARK(BM_WriteCsv)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();

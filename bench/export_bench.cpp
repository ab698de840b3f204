// nixa-export end to end, process start to exports written: MB/s of log and
// the child's peak memory, for --csv on one and ten million beacons and for
// --list; beside it the floor that any program doing the same work stands on:
// reading the log and writing and syncing a file of the CSV's size; --json and
// --csv --times at both sizes. Also the CSV writer alone over a store. Goals:
// --csv within 1.5x of the floor, --json and --csv --times within 2x of --csv,
// peak memory under 20 MiB at either size; --list under 1 us a beacon.
// NIXA_EXPORT=<path> times another nixa-export (an older build, say).
#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "decoder/kiss_reader.h"
#include "bench/bench_log.h"
#include "export/report_writers.h"

namespace {

using nixa::bench::MakeLog;

std::int64_t FileSize(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return static_cast<std::int64_t>(in.tellg());
}

// One log per size for the whole run, made on first use.
struct Log {
    std::string path;
    std::int64_t bytes = 0;
};

const Log& LogOf(int beacons)
{
    static QTemporaryDir dir;
    static std::map<int, Log> logs;
    Log& log = logs[beacons];
    if (log.path.empty()) {
        log.path = dir.filePath(QString("pass%1.kss").arg(beacons)).toStdString();
        log.bytes = MakeLog(log.path, beacons);
    }
    return log;
}

struct Run {
    double seconds = 0;
    double cpuSeconds = 0;  // user and system: what the machine's other load does not stretch
    long peakKb = 0;
    bool ok = false;
};

Run RunExport(const std::vector<std::string>& options, const std::string& log)
{
    const char* program = nixa::bench::Program("NIXA_EXPORT", NIXA_EXPORT_BIN);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        std::vector<char*> argv{const_cast<char*>(program)};
        for (const std::string& option : options)
            argv.push_back(const_cast<char*>(option.c_str()));
        argv.push_back(const_cast<char*>(log.c_str()));
        argv.push_back(nullptr);
        ::execv(program, argv.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return {elapsed.count(), cpu, usage.ru_maxrss, WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

// Arguments: beacons.
void BM_NixaExportCsv(benchmark::State& state)
{
    const int beacons = static_cast<int>(state.range(0));
    const Log& log = LogOf(beacons);
    long peakKb = 0;
    double cpu = 0;
    for (auto _ : state) {
        const Run run = RunExport({"--csv"}, log.path);
        if (!run.ok) {
            state.SkipWithError("nixa-export failed");
            break;
        }
        state.SetIterationTime(run.seconds);
        peakKb = std::max(peakKb, run.peakKb);
        cpu += run.cpuSeconds;
    }
    state.SetBytesProcessed(state.iterations() * log.bytes);
    state.counters["log_MB"] = static_cast<double>(log.bytes) / 1e6;
    state.counters["cpu_ms"] = state.iterations() > 0 ? cpu * 1000 / static_cast<double>(state.iterations()) : 0;
    state.counters["peak_RSS_MiB"] = static_cast<double>(peakKb) / 1024.0;
    std::string csv = log.path;
    csv.replace(csv.size() - 4, 4, ".csv");
    state.counters["csv_MB"] = static_cast<double>(FileSize(csv)) / 1e6;
}
BENCHMARK(BM_NixaExportCsv)->Arg(1000000)->Arg(10000000)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// What --csv cannot go below: the log read in 1 MiB pieces, and a file of the
// CSV's size written in 1 MiB pieces and synced. Arguments: beacons.
void BM_CsvFloor(benchmark::State& state)
{
    const int beacons = static_cast<int>(state.range(0));
    const Log& log = LogOf(beacons);
    QTemporaryDir dir;
    const std::string out = dir.filePath("floor.csv").toStdString();
    // The size of nixa-export's CSV of the log, when it was made before; about 64 bytes a beacon.
    std::string csv = log.path;
    csv.replace(csv.size() - 4, 4, ".csv");
    std::int64_t csvBytes = FileSize(csv);
    if (csvBytes <= 0)
        csvBytes = static_cast<std::int64_t>(beacons) * 64;
    std::vector<char> buffer(std::size_t{1} << 20, '1');
    for (auto _ : state) {
        const int in = ::open(log.path.c_str(), O_RDONLY | O_CLOEXEC);
        std::int64_t read = 0;
        for (ssize_t n; (n = ::read(in, buffer.data(), buffer.size())) > 0;)
            read += n;
        ::close(in);
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        for (std::int64_t left = csvBytes; left > 0;) {
            const ssize_t n = ::write(fd, buffer.data(), static_cast<std::size_t>(std::min<std::int64_t>(left, 1 << 20)));
            if (n <= 0)
                break;
            left -= n;
        }
        ::fdatasync(fd);
        ::close(fd);
        benchmark::DoNotOptimize(read);
    }
    state.SetBytesProcessed(state.iterations() * log.bytes);
}
BENCHMARK(BM_CsvFloor)->Arg(1000000)->Arg(10000000)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// --list to /dev/null: the time per beacon is the figure.
void BM_NixaExportList(benchmark::State& state)
{
    const int beacons = static_cast<int>(state.range(0));
    const Log& log = LogOf(beacons);
    long peakKb = 0;
    double cpu = 0;
    for (auto _ : state) {
        const Run run = RunExport({"--list"}, log.path);
        if (!run.ok) {
            state.SkipWithError("nixa-export failed");
            break;
        }
        state.SetIterationTime(run.seconds);
        peakKb = std::max(peakKb, run.peakKb);
        cpu += run.cpuSeconds;
    }
    state.SetItemsProcessed(state.iterations() * beacons);
    state.counters["cpu_ms"] = state.iterations() > 0 ? cpu * 1000 / static_cast<double>(state.iterations()) : 0;
    state.counters["peak_RSS_MiB"] = static_cast<double>(peakKb) / 1024.0;
    state.counters["us_per_beacon"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * beacons / 1e6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_NixaExportList)->Arg(1000000)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// The timed outputs, to compare with --csv of the same run. Arguments: beacons.
void TimeExport(benchmark::State& state, const std::vector<std::string>& options)
{
    const int beacons = static_cast<int>(state.range(0));
    const Log& log = LogOf(beacons);
    long peakKb = 0;
    double cpu = 0;
    for (auto _ : state) {
        const Run run = RunExport(options, log.path);
        if (!run.ok) {
            state.SkipWithError("nixa-export failed");
            break;
        }
        state.SetIterationTime(run.seconds);
        peakKb = std::max(peakKb, run.peakKb);
        cpu += run.cpuSeconds;
    }
    state.SetBytesProcessed(state.iterations() * log.bytes);
    state.counters["cpu_ms"] = state.iterations() > 0 ? cpu * 1000 / static_cast<double>(state.iterations()) : 0;
    state.counters["peak_RSS_MiB"] = static_cast<double>(peakKb) / 1024.0;
}

// --json to /dev/null.
void BM_NixaExportJson(benchmark::State& state) { TimeExport(state, {"--json"}); }
BENCHMARK(BM_NixaExportJson)->Arg(1000000)->Arg(10000000)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// --csv --times: the timed CSV written and synced, as --csv writes its CSV.
void BM_NixaExportTimes(benchmark::State& state) { TimeExport(state, {"--csv", "--times"}); }
BENCHMARK(BM_NixaExportTimes)->Arg(1000000)->Arg(10000000)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_WriteCsv(benchmark::State& state)
{
    const Log& log = LogOf(1000000);
    nixa::BeaconStore store;
    nixa::ReadKissFile(store, log.path);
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

// The archive: import of 1,000,000 beacons into SQLite and into a local
// PostgreSQL, the sky of 1,000,000 receptions worked out when element sets
// come, the export of one day out of a year of 10,000,000 receptions,
// and File > Open Archive of everything beside opening the same beacons as a log.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <QDir>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "archive/archive.h"
#include "archive/archive_time.h"
#include "archive/database_url.h"
#include "decoder/kiss_reader.h"
#include "orbit/element_sets.h"
#include "tests/support/postgres_server.h"

namespace {

using namespace nixa;

// Each beacon different (its OBC time counts up), a 0x09 receive time before every one, a second apart.
void MakeLog(const std::string& path, int beacons)
{
    // Written a piece at a time, so that the log's size stays out of the peak RSS.
    std::ofstream out(path, std::ios::binary);
    std::string log;
    const std::int64_t start = *ParseTimeArgument("2017-05-28T00:00:00Z");
    const auto escaped = [&](const unsigned char* bytes, std::size_t n) {
        log.push_back(static_cast<char>(0xC0));
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned char b = bytes[i];
            if (b == 0xC0 || b == 0xDB) {
                log.push_back(static_cast<char>(0xDB));
                log.push_back(static_cast<char>(b == 0xC0 ? 0xDC : 0xDD));
            } else {
                log.push_back(static_cast<char>(b));
            }
        }
        log.push_back(static_cast<char>(0xC0));
    };
    unsigned char frame[82] = {};
    unsigned char time[9] = {0x09};
    for (int i = 0; i < beacons; ++i) {
        const std::uint64_t ms = static_cast<std::uint64_t>(start + std::int64_t{i} * 1000);
        for (int b = 0; b < 8; ++b)
            time[1 + b] = static_cast<unsigned char>(ms >> (56 - 8 * b));
        escaped(time, sizeof time);
        for (int b = 0; b < 4; ++b)
            frame[21 + b] = static_cast<unsigned char>(i >> (8 * b));
        for (int p = 25; p < 36; ++p)
            frame[p] = static_cast<unsigned char>((i * 7 + p) & 0xFF);
        escaped(frame, sizeof frame);
        if (log.size() > (1 << 20) || i + 1 == beacons) {
            out.write(log.data(), static_cast<std::streamsize>(log.size()));
            log.clear();
        }
    }
}

long PeakKb()
{
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

std::unique_ptr<Archive> Open(const std::string& text)
{
    const auto url = ParseDatabaseUrl(text);
    if (!url) {
        std::fprintf(stderr, "%s\n", url.error().c_str());
        return nullptr;
    }
    Result<std::unique_ptr<Archive>> archive = Archive::open(*url);
    if (!archive) {
        std::fprintf(stderr, "%s\n", archive.error().c_str());
        return nullptr;
    }
    return std::move(archive).value();
}

QTemporaryDir& Folder()
{
    static QTemporaryDir folder;
    return folder;
}

// The element set the sky benches work with, its epoch at the logs' start.
orbit::ElementSet BenchSet()
{
    orbit::ElementSet set = *orbit::ParseTwoLineSet("1 59001U 24042B   26345.50000000  .00012345  00000-0  61234-3 0  9996",
                                                    "2 59001  97.4512 123.4567 0012345 100.2000 260.0000 15.21000000 12348");
    set.epoch = orbit::UnixMsToEpoch(static_cast<double>(*ParseTimeArgument("2017-05-28T00:00:00Z")));
    return set;
}

// Where a new archive of this name goes: a database of the shared PostgreSQL
// server, or a file; none (the run skipped) when the server cannot make one.
std::optional<std::string> NewArchiveUrl(benchmark::State& state, bool postgres, const std::string& name)
{
    if (!postgres)
        return "sqlite:" + Folder().filePath(QString::fromStdString(name + ".sqlite")).toStdString();
    test::PostgresServer& server = test::SharedPostgres();
    if (!server.error().empty() || !server.createDatabase(name)) {
        state.SkipWithError(server.error().c_str());
        return std::nullopt;
    }
    return server.url(name);
}

// Imports n beacons into a new archive each round; reports beacons/s and the peak RSS after it.
// withSky: the station has a place and the archive a set, so each chunk's receptions get their sky.
void Import(benchmark::State& state, bool postgres, bool withSky = false)
{
    const int n = static_cast<int>(state.range(0));
    const std::string log = Folder().filePath(QStringLiteral("log-%1.kss").arg(n)).toStdString();
    if (!QFile::exists(QString::fromStdString(log)))
        MakeLog(log, n);
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string name = (withSky ? "benchsky" : "bench") + std::to_string(n) + "_" + std::to_string(++round);
        const std::optional<std::string> url = NewArchiveUrl(state, postgres, name);
        if (!url)
            return;
        auto archive = Open(*url);
        if (!archive || (withSky && (!archive->placeStation("BENCH", {52.52, 13.405, 0.034}) || !archive->importElementSets({BenchSet()})))) {
            state.SkipWithError("archive not opened");
            return;
        }
        state.ResumeTiming();
        const auto counts = archive->importLog(log, log, "BENCH", QTimeZone::utc());
        if (!counts || counts->newBeacons != n) {
            state.SkipWithError(counts.ok() ? "beacons missing" : counts.error().c_str());
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["peak_rss_MB"] = static_cast<double>(PeakKb()) / 1024;
}

// The sky of n receptions worked out when the archive's first element set
// comes: the whole step of elements import, in its transaction. CPU counts
// every thread: the writer's and the one working the sky out beside it.
void PlaceInTheSky(benchmark::State& state, bool postgres)
{
    const int n = static_cast<int>(state.range(0));
    const std::string log = Folder().filePath(QStringLiteral("log-%1.kss").arg(n)).toStdString();
    if (!QFile::exists(QString::fromStdString(log)))
        MakeLog(log, n);
    const orbit::ElementSet set = BenchSet();
    int round = 0;
    std::int64_t placed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string name = "sky" + std::to_string(n) + "_" + std::to_string(++round);
        const std::optional<std::string> url = NewArchiveUrl(state, postgres, name);
        if (!url)
            return;
        auto archive = Open(*url);
        if (!archive || !archive->placeStation("BENCH", {52.52, 13.405, 0.034}) ||
            !archive->importLog(log, log, "BENCH", QTimeZone::utc())) {
            state.SkipWithError("archive not made");
            return;
        }
        state.ResumeTiming();
        const Result<ElementImportCounts> counts = archive->importElementSets({set});
        if (!counts) {
            state.SkipWithError(counts.error().c_str());
            return;
        }
        placed = counts->retagged;
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["placed"] = static_cast<double>(placed);
}

void BM_PlaceInTheSkySqlite(benchmark::State& state) { PlaceInTheSky(state, false); }
void BM_PlaceInTheSkyPostgres(benchmark::State& state) { PlaceInTheSky(state, true); }
BENCHMARK(BM_PlaceInTheSkySqlite)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_PlaceInTheSkyPostgres)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_ImportSqlite(benchmark::State& state) { Import(state, false); }
void BM_ImportPostgres(benchmark::State& state) { Import(state, true); }
// 100k first, so the peak RSS at 1M shows what the bigger import added.
BENCHMARK(BM_ImportSqlite)->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImportPostgres)->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same import with each chunk's receptions placed in the sky (CPU: every thread's).
void BM_ImportSkySqlite(benchmark::State& state) { Import(state, false, true); }
void BM_ImportSkyPostgres(benchmark::State& state) { Import(state, true, true); }
BENCHMARK(BM_ImportSkySqlite)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_ImportSkyPostgres)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// A year of receptions across 3 stations (range(0) of them in all), written by
// SQL inside the engine; one day's export is timed.
void BM_ExportOneDaySqlite(benchmark::State& state)
{
    const std::int64_t receptions = state.range(0);
    const std::int64_t beacons = receptions / 3;
    const std::string path = Folder().filePath(QStringLiteral("year-%1.sqlite").arg(receptions)).toStdString();
    const std::int64_t yearStart = *ParseTimeArgument("2017-01-01");
    const std::int64_t step = 365LL * 86400 * 1000 / beacons;
    auto archive = Open("sqlite:" + path);
    if (!archive) {
        state.SkipWithError("archive not opened");
        return;
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fill"));
        db.setDatabaseName(QString::fromStdString(path));
        db.open();
        QSqlQuery q(db);
        q.exec(QStringLiteral("PRAGMA synchronous = OFF"));
        q.exec(QStringLiteral("BEGIN"));
        q.exec(QStringLiteral("INSERT INTO stations (id, name) VALUES (1, 'S1'), (2, 'S2'), (3, 'S3')"));
        q.exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < %1)"
                              " INSERT INTO beacons (id, frame, slot, obc_seconds, first_rx_ms, first_rx_text)"
                              " SELECT i + 1, randomblob(82), (%2 + i * %3) / 900000, i, %2 + i * %3, CAST('2017-01-01 00:00:00' AS BLOB) FROM n")
                   .arg(beacons)
                   .arg(yearStart)
                   .arg(step));
        q.exec(QStringLiteral("INSERT INTO receptions (beacon_id, station_id, rx_ms, rx_text, source)"
                              " SELECT b.id, s.id, b.first_rx_ms + s.id * 1000, b.first_rx_text, CAST('bench' AS BLOB) FROM beacons b, stations s"));
        q.exec(QStringLiteral("COMMIT"));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fill"));
    const TimeRange day{*ParseTimeArgument("2017-06-01"), *ParseTimeArgument("2017-06-02")};
    std::int64_t rows = 0;
    for (auto _ : state) {
        rows = 0;
        const Result<> read = archive->exportBeacons(day, {}, [&](const ArchivedBeacon&) { ++rows; });
        benchmark::DoNotOptimize(read.ok());
    }
    state.counters["beacons_in_day"] = static_cast<double>(rows);
}
BENCHMARK(BM_ExportOneDaySqlite)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);

// Open Archive's logs and archives, kept between runs: the 10M ones take a minute to make.
std::string Cached(const QString& name)
{
    const QString folder = QDir::temp().filePath(QStringLiteral("nixa-open-archive-bench"));
    QDir().mkpath(folder);
    return QDir(folder).filePath(name).toStdString();
}

std::string CachedLog(int n)
{
    const std::string log = Cached(QStringLiteral("log-%1.kss").arg(n));
    if (!QFile::exists(QString::fromStdString(log)))
        MakeLog(log, n);
    return log;
}

// The same beacons as the log, imported by one station.
std::string CachedArchive(int n)
{
    const std::string path = Cached(QStringLiteral("archive-%1.sqlite").arg(n));
    if (QFile::exists(QString::fromStdString(path)))
        return "sqlite:" + path;
    const std::string log = CachedLog(n);
    const std::string making = path + ".making";
    QFile::remove(QString::fromStdString(making));
    {
        auto archive = Open("sqlite:" + making);
        if (!archive || !archive->importLog(log, log, "BENCH", QTimeZone::utc()))
            return {};
    }
    QFile::rename(QString::fromStdString(making), QString::fromStdString(path));
    return "sqlite:" + path;
}

// The peak RSS from here on: the kernel's high-water mark is set back to what is resident now.
void ResetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

double PeakMb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024;
    }
    return 0;
}

// What Open Kissfile does with one log: read and decode it beside the window, then hand its records over.
void BM_OpenLog(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const std::string log = CachedLog(n);
    double peak = 0;
    for (auto _ : state) {
        ResetPeak();
        BeaconStore window;
        {
            BeaconStore read;
            ReadKissFile(read, log);
            window.Frames.appendAll(read.Frames);
        }
        if (window.Frames.size() != static_cast<std::size_t>(n)) {
            state.SkipWithError("beacons missing");
            return;
        }
        peak = std::max(peak, PeakMb());
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["peak_rss_MB"] = peak;
}

// File > Open Archive of everything: the station list for the dialog, the
// span, then the beacons read on a connection of their own, as the window does.
void BM_OpenArchiveEverything(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const std::string text = CachedArchive(n);
    const auto url = ParseDatabaseUrl(text);
    if (text.empty() || !url) {
        state.SkipWithError("no archive");
        return;
    }
    double peak = 0;
    for (auto _ : state) {
        ResetPeak();
        BeaconStore window;
        {
            Result<std::unique_ptr<Archive>> dialog = Archive::open(*url, Archive::Access::ReadOnly);
            if (!dialog || !(*dialog)->stationNames() || !(*dialog)->receptionSpan(std::nullopt)) {
                state.SkipWithError("stations not read");
                return;
            }
        }
        {
            Result<std::unique_ptr<Archive>> reading = Archive::open(*url, Archive::Access::ReadOnly);
            BeaconStore read;
            if (!reading || !(*reading)->readBatch({}, std::nullopt, read)) {
                state.SkipWithError("beacons not read");
                return;
            }
            window.Frames.appendAll(read.Frames);
            window.Stations = std::move(read.Stations);
            window.StationOf = std::move(read.StationOf);
        }
        if (window.Frames.size() != static_cast<std::size_t>(n)) {
            state.SkipWithError("beacons missing");
            return;
        }
        peak = std::max(peak, PeakMb());
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["peak_rss_MB"] = peak;
}

// From File > Open Archive to the dialog: the archive opened and its stations listed.
void BM_OpenArchiveDialog(benchmark::State& state)
{
    const std::string text = CachedArchive(static_cast<int>(state.range(0)));
    const auto url = ParseDatabaseUrl(text);
    if (text.empty() || !url) {
        state.SkipWithError("no archive");
        return;
    }
    for (auto _ : state) {
        Result<std::unique_ptr<Archive>> archive = Archive::open(*url, Archive::Access::ReadOnly);
        if (!archive || !(*archive)->stationNames()) {
            state.SkipWithError("stations not read");
            return;
        }
    }
}

BENCHMARK(BM_OpenLog)->Arg(100000)->Arg(1000000)->Arg(10000000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenArchiveEverything)->Arg(100000)->Arg(1000000)->Arg(10000000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenArchiveDialog)->Arg(10000000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

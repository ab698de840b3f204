// The archive: import of 1,000,000 beacons into SQLite and into a local
// PostgreSQL, and the export of one day out of a year of 10,000,000 receptions.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <QCoreApplication>
#include <QDir>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "archive/archive.h"
#include "archive/archive_time.h"
#include "archive/database_url.h"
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
    std::string error;
    const auto url = ParseDatabaseUrl(text, error);
    if (!url) {
        std::fprintf(stderr, "%s\n", error.c_str());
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

// Imports n beacons into a new archive each round; reports beacons/s and the peak RSS after it.
void Import(benchmark::State& state, bool postgres)
{
    const int n = static_cast<int>(state.range(0));
    const std::string log = Folder().filePath(QStringLiteral("log-%1.kss").arg(n)).toStdString();
    if (!QFile::exists(QString::fromStdString(log)))
        MakeLog(log, n);
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::string url;
        const std::string name = "bench" + std::to_string(n) + "_" + std::to_string(++round);
        if (postgres) {
            test::PostgresServer& server = test::SharedPostgres();
            if (!server.error().empty() || !server.createDatabase(name)) {
                state.SkipWithError(server.error().c_str());
                return;
            }
            url = server.url(name);
        } else {
            url = "sqlite:" + Folder().filePath(QString::fromStdString(name + ".sqlite")).toStdString();
        }
        auto archive = Open(url);
        if (!archive) {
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

void BM_ImportSqlite(benchmark::State& state) { Import(state, false); }
void BM_ImportPostgres(benchmark::State& state) { Import(state, true); }
// 100k first, so the peak RSS at 1M shows what the bigger import added.
BENCHMARK(BM_ImportSqlite)->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImportPostgres)->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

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

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The web API's answers on an archive of 10,000,000 receptions over ten years
// from three stations, on SQLite and on a local PostgreSQL: series of 2,000
// buckets at spans from a day to ten years, and the latest beacon. The
// archive is filled by SQL inside the engine and its summaries built as an
// older archive gets them, by the upgrade (timed once, shown as a counter);
// the SQLite file is kept under build/bench/ for the next run.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrlQuery>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "archive/archive.h"
#include "archive/archive_time.h"
#include "archive/database_url.h"
#include "tests/support/postgres_server.h"
#include "web/api.h"

namespace {

using namespace nixa;

// Every fourth heard by a second station: 10,000,000 receptions. NIXA_WEB_BENCH_BEACONS asks for fewer, for a quick look.
const std::int64_t kBeacons = std::getenv("NIXA_WEB_BENCH_BEACONS") ? std::atoll(std::getenv("NIXA_WEB_BENCH_BEACONS")) : 8000000;
constexpr std::int64_t kPassBeacons = 250;  // a beacon every 2.6 s, a pass every 9.9 hours
constexpr char kStart[] = "2015-01-01";
constexpr std::int64_t kTenYearsMs = 3652LL * 86400 * 1000;

std::unique_ptr<Archive> Open(const std::string& text, Archive::Access access = Archive::Access::ReadWrite)
{
    const auto url = ParseDatabaseUrl(text);
    Result<std::unique_ptr<Archive>> archive = Archive::open(*url, access);
    if (!archive) {
        std::fprintf(stderr, "%s\n", archive.error().c_str());
        return nullptr;
    }
    return std::move(archive).value();
}

bool Exec(QSqlQuery& q, const QString& sql)
{
    if (q.exec(sql))
        return true;
    std::fprintf(stderr, "%s: %s\n", qPrintable(sql.left(80)), qPrintable(q.lastError().text()));
    return false;
}

// The archive's tables made by the program, the rows by SQL, then the
// summaries taken away and the schema set back, so that the next open builds them.
bool Fill(const std::string& urlText, bool postgres)
{
    if (!Open(urlText))
        return false;
    const DatabaseUrl url = *ParseDatabaseUrl(urlText);
    bool done = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"), QStringLiteral("fill"));
        db.setDatabaseName(QString::fromStdString(postgres ? url.database : url.path));
        db.setHostName(QString::fromStdString(url.host));
        db.setPort(url.port);
        db.setUserName(QString::fromStdString(url.user));
        db.setPassword(QString::fromStdString(url.password));
        if (!db.open())
            return false;
        QSqlQuery q(db);
        const std::int64_t start = *ParseTimeArgument(kStart);
        const std::int64_t passGap = kTenYearsMs / (kBeacons / kPassBeacons);
        // Beacon i: its pass, its place in it, the station of the pass; every fourth also heard by the next station a second later.
        const QString at = QStringLiteral("(%1 + (i / %2) * %3 + (i % %2) * 2600)").arg(start).arg(kPassBeacons).arg(passGap);
        const QString frame = postgres ? QStringLiteral("substr(decode(md5(i::text) || md5((i + 7)::text) || md5((i + 13)::text) || md5((i + 17)::text)"
                                                        " || md5((i + 19)::text) || md5((i + 23)::text), 'hex'), 1, 82)")
                                       : QStringLiteral("randomblob(82)");
        const QString numbers = postgres ? QStringLiteral("SELECT i FROM generate_series(CAST(0 AS BIGINT), %1) AS i").arg(kBeacons - 1)
                                         : QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < %1) SELECT i FROM n").arg(kBeacons);
        done = (postgres || Exec(q, QStringLiteral("PRAGMA synchronous = OFF"))) && Exec(q, QStringLiteral("BEGIN")) &&
               Exec(q, QStringLiteral("INSERT INTO stations (id, name) VALUES (1, 'A'), (2, 'B'), (3, 'C')")) &&
               Exec(q, QStringLiteral("INSERT INTO beacons (id, frame, slot, obc_seconds, first_rx_ms, first_rx_text)"
                                      " SELECT i + 1, %1, %2 / 900000, i, %2, NULL FROM (%3) AS n")
                           .arg(frame, at, numbers)) &&
               Exec(q, QStringLiteral("INSERT INTO receptions (beacon_id, station_id, rx_ms, rx_text, source)"
                                      " SELECT id, (id - 1) / %1 % 3 + 1, first_rx_ms, NULL, CAST('bench' AS %2) FROM beacons")
                           .arg(kPassBeacons)
                           .arg(postgres ? "BYTEA" : "BLOB")) &&
               Exec(q, QStringLiteral("INSERT INTO receptions (beacon_id, station_id, rx_ms, rx_text, source)"
                                      " SELECT id, (id - 1) / %1 % 3 + 1 + 1 - CASE WHEN (id - 1) / %1 % 3 = 2 THEN 3 ELSE 0 END,"
                                      " first_rx_ms + 1000, NULL, CAST('bench' AS %2) FROM beacons WHERE id % 4 = 1")
                           .arg(kPassBeacons)
                           .arg(postgres ? "BYTEA" : "BLOB")) &&
               (!postgres || Exec(q, QStringLiteral("SELECT setval(pg_get_serial_sequence('beacons', 'id'), %1)").arg(kBeacons))) &&
               Exec(q, QStringLiteral("DROP TABLE summaries")) && Exec(q, QStringLiteral("UPDATE schema_version SET version = 6")) &&
               Exec(q, QStringLiteral("COMMIT")) && (!postgres || Exec(q, QStringLiteral("ANALYZE")));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fill"));
    return done;
}

// The archive of each engine, made on first use; the upgrade's time that built its summaries.
struct Served {
    std::unique_ptr<Archive> archive;
    std::unique_ptr<WebApi> api;
    double summariesSeconds = 0;
};

// Closed before the application object goes.
std::map<bool, Served> served;

Served* Serve(bool postgres)
{
    static std::map<bool, bool> failed;
    Served& s = served[postgres];
    if (s.api)
        return &s;
    if (failed[postgres])
        return nullptr;
    failed[postgres] = true;
    std::string url;
    bool fresh = true;
    if (postgres) {
        test::PostgresServer& server = test::SharedPostgres();
        if (!server.error().empty() || !server.createDatabase("webbench"))
            return nullptr;
        url = server.url("webbench");
    } else {
        const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/web-bench-%1.sqlite").arg(kBeacons);
        url = "sqlite:" + path.toStdString();
        fresh = !QFile::exists(path);
    }
    if (fresh) {
        std::fprintf(stderr, "filling %s with %lld beacons ...\n", postgres ? "PostgreSQL" : "SQLite", static_cast<long long>(kBeacons));
        if (!Fill(url, postgres)) {
            if (!postgres)
                QFile::remove(QString::fromStdString(url.substr(7)));
            return nullptr;
        }
        QElapsedTimer upgrade;
        upgrade.start();
        if (!Open(url))
            return nullptr;
        s.summariesSeconds = static_cast<double>(upgrade.elapsed()) / 1000;
        std::fprintf(stderr, "summaries built by the upgrade in %.1f s\n", s.summariesSeconds);
    }
    s.archive = Open(url, Archive::Access::ReadOnly);
    if (!s.archive)
        return nullptr;
    s.api = std::make_unique<WebApi>(*s.archive, LimitTable{});
    failed[postgres] = false;
    return &s;
}

const char* const kSpans[][2] = {
    {"2019-03-14T05:17:23Z", "2019-03-15T05:17:23Z"},  // a day
    {"2019-03-14T05:17:23Z", "2019-03-21T05:17:23Z"},  // a week
    {"2019-03-14T05:17:23Z", "2019-04-13T05:17:23Z"},  // a month
    {"2019-03-14T05:17:23Z", "2020-03-14T05:17:23Z"},  // a year
    {"2015-01-01T00:00:00Z", "2025-01-01T00:00:00Z"},  // ten years
};

// range(0): the span above; range(1): 1 for station B alone.
void Series(benchmark::State& state, bool postgres)
{
    Served* s = Serve(postgres);
    if (!s) {
        state.SkipWithError("archive not made");
        return;
    }
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("channel"), QStringLiteral("1"));
    query.addQueryItem(QStringLiteral("from"), QLatin1String(kSpans[state.range(0)][0]));
    query.addQueryItem(QStringLiteral("to"), QLatin1String(kSpans[state.range(0)][1]));
    query.addQueryItem(QStringLiteral("buckets"), QStringLiteral("2000"));
    if (state.range(1))
        query.addQueryItem(QStringLiteral("station"), QStringLiteral("B"));
    qsizetype bytes = 0;
    for (auto _ : state) {
        const WebReply reply = s->api->answer(QStringLiteral("/api/v1/series"), query);
        if (reply.status != 200) {
            state.SkipWithError(reply.body.constData());
            return;
        }
        bytes = reply.body.size();
    }
    state.counters["answer_kB"] = static_cast<double>(bytes) / 1024;
    if (s->summariesSeconds > 0)
        state.counters["upgrade_s"] = s->summariesSeconds;
}

void Latest(benchmark::State& state, bool postgres)
{
    Served* s = Serve(postgres);
    if (!s) {
        state.SkipWithError("archive not made");
        return;
    }
    QUrlQuery query;
    if (state.range(0))
        query.addQueryItem(QStringLiteral("station"), QStringLiteral("B"));
    for (auto _ : state) {
        const WebReply reply = s->api->answer(QStringLiteral("/api/v1/latest"), query);
        if (reply.status != 200 || reply.body == "null") {
            state.SkipWithError("no latest beacon");
            return;
        }
    }
}

void BM_SeriesSqlite(benchmark::State& state) { Series(state, false); }
void BM_SeriesPostgres(benchmark::State& state) { Series(state, true); }
void BM_LatestSqlite(benchmark::State& state) { Latest(state, false); }
void BM_LatestPostgres(benchmark::State& state) { Latest(state, true); }
BENCHMARK(BM_SeriesSqlite)->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LatestSqlite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SeriesPostgres)->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LatestPostgres)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    served.clear();
    return 0;
}

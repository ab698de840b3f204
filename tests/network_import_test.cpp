// The community network's frames brought into the archive: a first run over a
// stand-in's year of frames and a second after new ones arrived store each
// frame once with where it came from, on both engines; an interrupted run goes
// on where it stopped; our own forwarded frames coming back are our receptions.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

#include <unistd.h>

#include <csignal>
#include <map>
#include <memory>

#include "archive/archive.h"
#include "archive/database_url.h"
#include "network/network_import.h"
#include "orbit/element_sets.h"
#include "orbit/locator.h"
#include "orbit/passes.h"
#include "tests/support/fixtures.h"
#include "tests/support/postgres_server.h"
#include "tests/support/program.h"
#include "tests/support/telemetry_server.h"

namespace nixa {
namespace {

using test::TelemetryServer;
using test::operator+;

constexpr char kToken[] = "f00dfeedf00dfeedf00dfeedf00dfeedf00dfeed";
constexpr std::int64_t kDayMs = 86'400'000;

// Beacon n: its OBC time is n, so each n has bytes of its own; the 81 bytes after the command byte.
QByteArray BeaconBytes(int n)
{
    const test::Bytes beacon = test::Beacon({{22, static_cast<std::uint8_t>(n & 0xFF)}, {23, static_cast<std::uint8_t>(n >> 8)}});
    return QByteArray(reinterpret_cast<const char*>(beacon.data() + 1), 81);
}

TelemetryServer::Frame Frame(int n, std::int64_t ms, const char* observer = "DL0ABC-JO62qm", QByteArray bytes = {})
{
    TelemetryServer::Frame f;
    f.ms = ms;
    f.hex = TelemetryServer::Hex(bytes.isEmpty() ? BeaconBytes(n) : bytes);
    f.observer = QString::fromLatin1(observer);
    f.stationId = 7;
    f.observationId = 5000 + n;
    return f;
}

class NetworkImportTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        if (GetParam() == "sqlite") {
            m_url = "sqlite:" + m_folder.filePath("archive.sqlite").toStdString();
        } else {
            std::string why;
            m_url = test::NewSharedDatabase("net", why);
            ASSERT_NE(m_url, "") << why;
        }
        Result<std::unique_ptr<Archive>> opened = Archive::open(*ParseDatabaseUrl(m_url));
        ASSERT_TRUE(opened) << opened.error();
        m_archive = std::move(opened).value();
    }

    NetworkImportOptions options() const
    {
        NetworkImportOptions o;
        o.base = QUrl(m_server.baseUrl());
        o.norad = 12345;
        o.token = kToken;
        o.ownStation = "DL1ABC";
        o.ownCallsign = "DL1ABC";
        return o;
    }

    Result<NetworkImportSummary> run(NetworkImportOptions o)
    {
        NetworkImport import(*m_archive, std::move(o));
        std::optional<Result<NetworkImportSummary>> done;
        import.start([this](const QString& line) { m_notices << line; }, [&](const Result<NetworkImportSummary>& r) { done = r; });
        EXPECT_TRUE(test::SpinUntil([&] { return done.has_value(); }, 120'000));
        return done ? *done : Result<NetworkImportSummary>(Fail("no end"));
    }

    // One value of a query on the archive.
    QVariant value(const QString& sql)
    {
        QSqlQuery query(QSqlDatabase::database(m_archive->connectionName(), false));
        EXPECT_TRUE(query.exec(sql) && query.next()) << sql.toStdString();
        return query.value(0);
    }

    QTemporaryDir m_folder;
    std::string m_url;
    std::unique_ptr<Archive> m_archive;
    TelemetryServer m_server;
    QStringList m_notices;
};

// A year of frames, newest first in pages of 25, throttled and failing once
// part-way, new frames arriving mid-run (so pages repeat frames); a second run
// fetches only what came after the first.
TEST_P(NetworkImportTest, FirstAndSecondRunStoreEachFrameOnceWithItsProvenance)
{
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    const std::int64_t yearAgo = now - 365 * kDayMs;
    m_server.pageSize = 25;
    for (int n = 0; n < 100; ++n) {
        const std::int64_t at = yearAgo + n * 3 * kDayMs;
        m_server.frames.push_back(Frame(n, at));
        // Every fifth heard by a second station 40 s later: the same beacon, another reception.
        if (n % 5 == 0)
            m_server.frames.push_back(Frame(n, at + 40'000, "OK1XYZ"));
    }
    // Other lengths, and another satellite's 81-byte frame filed elsewhere, are no beacons of ours.
    for (int n = 0; n < 6; ++n)
        m_server.frames.push_back(Frame(900 + n, yearAgo + n * kDayMs + 1, "DL0ABC-JO62qm", QByteArray(40 + n, 'x')));
    TelemetryServer::Frame other = Frame(999, yearAgo + 5);
    other.norad = 54321;
    m_server.frames.push_back(other);
    m_server.intercept = [](int n, const TelemetryServer::Request&) -> std::optional<TelemetryServer::Answer> {
        if (n == 2)
            return TelemetryServer::Answer{429, "Retry-After: 1\r\n", R"({"detail":"Request was throttled. Expected available in 1 seconds."})"};
        if (n == 4)
            return TelemetryServer::Answer{503, {}, "busy"};
        return std::nullopt;
    };
    // Two frames arrive after the second page (timed just now, inside the first run's range): the later pages repeat two frames.
    m_server.afterPage = [&](int page) {
        if (page == 2) {
            m_server.frames.push_back(Frame(200, now - 60'000));
            m_server.frames.push_back(Frame(201, now - 50'000));
        }
    };

    Result<NetworkImportSummary> first = run(options());
    ASSERT_TRUE(first) << first.error();
    // 100 + 20 + 6 frames at the start, 2 more, 2 of them read twice.
    EXPECT_EQ(first->frames, 126 + 2);
    EXPECT_EQ(first->counts.beacons.newBeacons, 100);
    EXPECT_EQ(first->counts.beacons.known, 20);
    EXPECT_EQ(first->counts.beacons.heardAgain, 2);
    EXPECT_EQ(first->counts.undecodable, 6);
    EXPECT_EQ(value("SELECT COUNT(*) FROM beacons").toInt(), 100);
    EXPECT_EQ(value("SELECT COUNT(*) FROM receptions").toInt(), 120);
    // Where a reception came from.
    EXPECT_EQ(value("SELECT s.name || '|' || s.network || '|' || r.network_station || '|' || r.app_source || '|' || r.observation_id"
                    " FROM receptions r JOIN stations s ON s.id = r.station_id JOIN beacons b ON b.id = r.beacon_id"
                    " WHERE r.observation_id = 5007")
                  .toString(),
              "DL0ABC-JO62qm|1|7|network|5007");
    // The beacon heard by two: its first reception is the earlier one.
    EXPECT_EQ(value(QString("SELECT first_rx_ms FROM beacons WHERE obc_seconds = 5")).toLongLong(), yearAgo + 5 * 3 * kDayMs);

    // A second run: only the new frames are fetched.
    const std::size_t before = m_server.requests.size();
    ::usleep(20'000);
    const std::int64_t later = QDateTime::currentMSecsSinceEpoch();
    m_server.frames.push_back(Frame(300, later - 5));
    m_server.frames.push_back(Frame(301, later - 4));
    m_server.frames.push_back(Frame(300, later - 3, "OK1XYZ"));
    ::usleep(20'000);
    Result<NetworkImportSummary> second = run(options());
    ASSERT_TRUE(second) << second.error();
    // From the newest the first run saw (read again: the start is inclusive), the two
    // that arrived during the first run, and the three since.
    EXPECT_EQ(second->frames, 1 + 2 + 3);
    ASSERT_EQ(m_server.requests.size(), before + 1);
    EXPECT_TRUE(m_server.requests.back().target.contains("start=")) << m_server.requests.back().target.toStdString();
    EXPECT_EQ(second->counts.beacons.newBeacons, 4);
    EXPECT_EQ(second->counts.beacons.known, 1);
    EXPECT_EQ(second->counts.beacons.heardAgain, 1);
    EXPECT_EQ(value("SELECT COUNT(*) FROM beacons").toInt(), 104);
    EXPECT_EQ(value("SELECT COUNT(*) FROM receptions").toInt(), 125);
}

// One page heard by several stations, then one of beacons new to the archive:
// the beacon rule per station, and each reception's provenance, on either
// way a batch is stored.
TEST_P(NetworkImportTest, StationsOfOnePageGetAReceptionEachWithItsProvenance)
{
    constexpr std::int64_t kQuarterMs = 15 * 60'000;
    const std::int64_t t = (QDateTime::currentMSecsSinceEpoch() - 2 * kDayMs) / kQuarterMs * kQuarterMs;
    m_server.pageSize = 100;
    m_server.frames = {
        Frame(1, t, "S1"),
        Frame(1, t + 40'000, "S2"),      // the same beacon: known
        Frame(1, t + 60'000, "S1"),      // S1 again: heard again
        Frame(1, t + 20 * 60'000, "S3"),  // out of reach, another quarter hour: a new beacon
        Frame(2, t + 30'000, "S2"),
    };
    Result<NetworkImportSummary> first = run(options());
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(SummaryLine(*first), "5 frames: 3 new beacons, 1 known, 1 heard again, 0 ours, 0 undecodable (other lengths)");
    EXPECT_EQ(value("SELECT COUNT(*) FROM receptions").toInt(), 4);
    EXPECT_EQ(value("SELECT COUNT(*) FROM receptions r JOIN stations s ON s.id = r.station_id WHERE s.name = 'S1'").toInt(), 1);

    TelemetryServer::Frame later = Frame(3, t + kDayMs, "S4-JO62qm");
    later.stationId = 44;
    later.appSource = QStringLiteral("gr-satellites");
    m_server.frames.push_back(later);
    m_server.frames.push_back(Frame(4, t + kDayMs + 1000, "S5"));
    // A range of its own, far from the first page's beacons: nothing stored near them.
    NetworkImportOptions o = options();
    o.fromMs = t + kDayMs - 60'000;
    Result<NetworkImportSummary> second = run(o);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(SummaryLine(*second), "2 frames: 2 new beacons, 0 known, 0 heard again, 0 ours, 0 undecodable (other lengths)");
    EXPECT_EQ(value("SELECT s.name || '|' || s.network || '|' || r.network_station || '|' || r.app_source || '|' || r.observation_id"
                    " || '|' || r.rx_ms FROM receptions r JOIN stations s ON s.id = r.station_id WHERE r.observation_id = 5003")
                  .toString(),
              QString("S4-JO62qm|1|44|gr-satellites|5003|%1").arg(t + kDayMs));
}

// Our own frames, forwarded to the database, come back under our callsign:
// within 2 s of our reception of the same bytes they are that reception.
TEST_P(NetworkImportTest, OurOwnForwardedFramesComingBackAreOurReceptions)
{
    const std::int64_t t = QDateTime::currentMSecsSinceEpoch() - kDayMs;
    // Our station's reception of beacon 1, from its record log.
    const std::string log = m_folder.filePath("pass.kss").toStdString();
    const test::Bytes beacon = test::Beacon({{22, 1}});  // BeaconBytes(1) after its command byte
    test::WriteFile(log, test::KissFrame(test::MillisecondFrame(static_cast<std::uint64_t>(t))) + test::KissFrame(beacon));
    const Result<ImportCounts> imported = m_archive->importLog(log, log, "DL1ABC", QTimeZone::utc());
    ASSERT_TRUE(imported) << imported.error();

    m_server.frames = {
        Frame(1, t + 1500, "DL1ABC-JO62qm"),  // ours, back from the database
        Frame(1, t - 1999, "dl1abc"),         // ours too: the callsign alone, any case
        Frame(1, t + 2500, "DL1ABC-JO62qm"),  // too late: a reception of its own
        Frame(1, t + 1000, "DL1ABCD"),        // another callsign
    };
    Result<NetworkImportSummary> done = run(options());
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(done->counts.ours, 2);
    EXPECT_EQ(done->counts.beacons.known, 2);
    EXPECT_EQ(value("SELECT COUNT(*) FROM beacons").toInt(), 1);
    EXPECT_EQ(value("SELECT COUNT(*) FROM receptions").toInt(), 3);
    EXPECT_EQ(value("SELECT COUNT(*) FROM stations WHERE network = 1").toInt(), 2);
}

// The database's CSV export: every line a reception of the station named.
TEST_P(NetworkImportTest, TheCsvExportImportsToo)
{
    const std::string csv = m_folder.filePath("week-12345.csv").toStdString();
    test::WriteFile(csv, "2017-04-01 04:17:58|" + BeaconBytes(1).toHex().toStdString() + "\r\n" +
                             "2017-04-01 04:18:08|" + BeaconBytes(2).toHex().toUpper().toStdString() + "\r\n" +
                             "2017-04-01 04:18:18|00FF\r\n" +
                             "2017-04-01 04:18:28|" + BeaconBytes(1).toHex().toStdString() + "\r\n");
    Result<NetworkImportSummary> done = ImportFrameCsvFile(*m_archive, csv, "SatNOGS DB", "DL1ABC", "DL1ABC");
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(SummaryLine(*done), "4 frames: 2 new beacons, 0 known, 1 heard again, 0 ours, 1 undecodable (other lengths)");
    EXPECT_EQ(value("SELECT COUNT(*) FROM receptions r JOIN stations s ON s.id = r.station_id WHERE s.name = 'SatNOGS DB'").toInt(), 2);
    EXPECT_EQ(value("SELECT first_rx_text FROM beacons ORDER BY id").toByteArray(), "2017-04-01 04:17:58");
}

// A network station stands at its locator's centre from its first reception
// on, so its receptions get their sky; a station with a stored place keeps it,
// and one without a locator stays unplaced.
TEST_P(NetworkImportTest, NetworkStationsArePlacedFromTheirLocators)
{
    const Result<orbit::ElementSet> set = orbit::ParseTwoLineSet(
        "1 59001U 24042B   26345.50000000  .00012345  00000-0  61234-3 0  9996",
        "2 59001  97.4512 123.4567 0012345 100.2000 260.0000 15.21000000 12348", "NIXA");
    ASSERT_TRUE(set) << set.error();
    ASSERT_TRUE(m_archive->importElementSets({*set}));
    const orbit::Geodetic kept{48.0, 11.0, 0.5};
    ASSERT_TRUE(m_archive->placeStation("DK1KEP-JO62qm", kept));

    // During a pass over Berlin.
    const std::int64_t t = QDateTime::fromString("2026-12-11T14:03:00Z", Qt::ISODate).toMSecsSinceEpoch();
    m_server.frames = {Frame(1, t, "DL0ABC-JO62qm"), Frame(2, t + 10'000, "DK1KEP-JO62qm"), Frame(3, t + 20'000, "OK1XYZ"),
                       Frame(4, t + 30'000, "DL9BAD-JO6")};
    Result<NetworkImportSummary> done = run(options());
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(done->counts.beacons.newBeacons, 4);

    const Result<std::map<std::string, orbit::Geodetic>> places = m_archive->stationPlaces();
    ASSERT_TRUE(places) << places.error();
    ASSERT_EQ(places->size(), 2u) << "OK1XYZ and DL9BAD-JO6 stay unplaced";
    const orbit::Geodetic berlin = orbit::LocatorCentre("JO62qm").value();
    EXPECT_EQ(places->at("DL0ABC-JO62qm").latitude, berlin.latitude);
    EXPECT_EQ(places->at("DL0ABC-JO62qm").longitude, berlin.longitude);
    EXPECT_EQ(places->at("DL0ABC-JO62qm").altitude, 0.0);
    EXPECT_EQ(places->at("DK1KEP-JO62qm").latitude, kept.latitude);

    orbit::Predictor predictor({*set});
    const auto pass = orbit::SkyPlaceAt(predictor, orbit::MakeObserver(berlin), static_cast<double>(t) / 1000.0);
    ASSERT_TRUE(pass && pass->elevation > 0.0) << "heard during a pass";
    for (const auto& [station, site] : std::vector<std::pair<std::string, std::optional<orbit::Geodetic>>>{
             {"DL0ABC-JO62qm", berlin}, {"DK1KEP-JO62qm", kept}, {"OK1XYZ", std::nullopt}, {"DL9BAD-JO6", std::nullopt}}) {
        SCOPED_TRACE(station);
        std::vector<ArchivedBeacon> heard;
        ASSERT_TRUE(m_archive->exportBeacons({}, station, [&](const ArchivedBeacon& b) { heard.push_back(b); }));
        ASSERT_EQ(heard.size(), 1u);
        if (!site) {
            EXPECT_FALSE(heard[0].sky);
            continue;
        }
        const std::optional<orbit::SkyPlace> expected =
            orbit::SkyPlaceAt(predictor, orbit::MakeObserver(*site), static_cast<double>(*heard[0].rxMs) / 1000.0);
        ASSERT_TRUE(expected && heard[0].sky);
        EXPECT_NEAR(heard[0].sky->elevation, expected->elevation, 1e-9);
        EXPECT_NEAR(heard[0].sky->azimuth, expected->azimuth, 1e-9);
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, NetworkImportTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

// nixa-archive network import killed part-way goes on where it stopped: no
// frame twice, none lost; the token never in its output or the archive.
TEST(NetworkImportProgram, AKilledRunGoesOnWhereItStopped)
{
    QTemporaryDir folder;
    const std::string f = folder.path().toStdString();
    TelemetryServer server;
    server.pageSize = 10;
    const std::int64_t start = QDateTime::currentMSecsSinceEpoch() - 30 * kDayMs;
    for (int n = 0; n < 95; ++n)
        server.frames.push_back(Frame(n, start + n * 60'000));
    test::WriteFile(f + "/station.ini", std::string_view("NORAD_ID = 12345\nCALLSIGN = DL1ABC\n"));
    const std::vector<std::string> args = {"--db", "sqlite:" + f + "/a.sqlite", "--config", f + "/station.ini", "network", "import",
                                           "--url", server.base()};
    const std::vector<std::string> env = {"LC_ALL=C", std::string("NIXA_NETWORK_TOKEN=") + kToken};

    // The fifth page never comes: the program waits, and is killed.
    server.intercept = [](int n, const TelemetryServer::Request&) -> std::optional<TelemetryServer::Answer> {
        if (n == 5) {
            TelemetryServer::Answer a;
            a.silent = true;
            return a;
        }
        return std::nullopt;
    };
    {
        test::Program program(NIXA_ARCHIVE_BIN, args, folder.path(), test::Output::File, env);
        ASSERT_TRUE(test::SpinUntil([&] { return server.requests.size() >= 5; }));
        // The fifth is asked for ahead while the fourth page is stored: killed once the fourth is in.
        {
            QSqlDatabase watch = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("killed-run"));
            watch.setDatabaseName(QString::fromStdString(f + "/a.sqlite"));
            watch.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
            EXPECT_TRUE(test::SpinUntil([&] {
                QSqlQuery count(watch);
                return watch.open() && count.exec(QStringLiteral("SELECT COUNT(*) FROM receptions")) && count.next() && count.value(0).toInt() == 40;
            }));
            watch.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("killed-run"));
        test::Spin(100);
        program.kill(SIGKILL);
        program.wait();
        EXPECT_EQ(program.err().find(kToken), std::string::npos);
    }
    server.intercept = nullptr;
    const std::size_t asked = server.requests.size();
    test::Program again(NIXA_ARCHIVE_BIN, args, folder.path(), test::Output::File, env);
    ASSERT_TRUE(again.wait());
    EXPECT_EQ(again.exitCode(), 0) << again.err();
    ASSERT_GT(server.requests.size(), asked);
    EXPECT_TRUE(server.requests[asked].target.contains("cursor=")) << server.requests[asked].target.toStdString();
    EXPECT_EQ(again.out(), server.baseUrl().toStdString() + ", satellite 12345: 55 frames: 55 new beacons, 0 known, 0 heard again, 0 ours, "
                                                                "0 undecodable (other lengths)\n");
    EXPECT_EQ(again.err(), "nixa-archive: going on with the run that was interrupted\n");

    test::Program stations(NIXA_ARCHIVE_BIN, {"--db", "sqlite:" + f + "/a.sqlite", "stations"}, folder.path());
    ASSERT_TRUE(stations.wait());
    EXPECT_EQ(stations.out().substr(0, 14), "DL0ABC-JO62qm\t");
    EXPECT_TRUE(stations.out().ends_with("\t95\tnetwork\n")) << stations.out();
    EXPECT_EQ(test::ReadFile(f + "/a.sqlite").find(kToken), std::string::npos);
}

}  // namespace
}  // namespace nixa

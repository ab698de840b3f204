// The archive on both engines: one table of cases run against SQLite and a
// PostgreSQL server of the test's own; the program's bad-input messages.
#include <QCryptographicHash>
#include <QDateTime>
#include <QtGlobal>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "archive/archive.h"
#include "archive/archive_time.h"
#include "archive/database_url.h"
#include "archive/driver_handle.h"
#include "archive/network_store.h"
#include "archive/passes.h"
#include "base/forward_url.h"
#include "decoder/frame_store.h"
#include "orbit/element_sets.h"
#include "orbit/passes.h"
#include "tests/support/fixtures.h"
#include "tests/support/postgres_server.h"
#include "tests/support/program.h"

namespace nixa {
namespace {

using test::Bytes;
using test::KissFrame;
using test::operator+;

// A beacon told apart from the others by its value, in its OBC time and its channels.
Bytes BeaconNumber(int n)
{
    return test::Beacon({{22, static_cast<std::uint8_t>(n)}, {23, static_cast<std::uint8_t>(n >> 8)}, {26, static_cast<std::uint8_t>(n)},
                         {27, static_cast<std::uint8_t>(n >> 8)}});
}

// A pass log: each beacon after a text timestamp, or after none when the time is empty.
Bytes Pass(const std::vector<std::pair<std::string, int>>& beacons)
{
    Bytes log;
    for (const auto& [time, n] : beacons) {
        if (!time.empty())
            log = log + KissFrame(test::TimestampFrame(time));
        log = log + KissFrame(BeaconNumber(n));
    }
    return log;
}

int NumberOf(const std::string& frame) { return static_cast<std::uint8_t>(frame[21]) | static_cast<std::uint8_t>(frame[22]) << 8; }

std::int64_t At(const char* text) { return *ParseTimeArgument(text); }

std::string Counts(const Result<ImportCounts>& c)
{
    return c ? std::to_string(c->newBeacons) + " new, " + std::to_string(c->known) + " known, " + std::to_string(c->heardAgain) + " again"
             : "failed";
}

// Statements on a connection of the test's own, as another program would make them.
void RawStatements(const std::string& urlText, const std::vector<std::string>& statements)
{
    {
        const Result<DatabaseUrl> url = ParseDatabaseUrl(urlText);
        ASSERT_TRUE(url) << url.error();
        QSqlDatabase db = QSqlDatabase::addDatabase(url->engine == DatabaseUrl::Engine::Sqlite ? "QSQLITE" : "QPSQL", "raw");
        if (url->engine == DatabaseUrl::Engine::Sqlite) {
            db.setDatabaseName(QString::fromStdString(url->path));
        } else {
            db.setHostName(QString::fromStdString(url->host));
            db.setPort(url->port);
            db.setDatabaseName(QString::fromStdString(url->database));
            db.setUserName(QString::fromStdString(url->user));
            db.setPassword(QString::fromStdString(url->password));
        }
        ASSERT_TRUE(db.open()) << db.lastError().text().toStdString();
        QSqlQuery query(db);
        for (const std::string& sql : statements)
            EXPECT_TRUE(query.exec(QString::fromStdString(sql))) << sql << ": " << query.lastError().text().toStdString();
    }
    QSqlDatabase::removeDatabase("raw");
}

class ArchiveTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        if (GetParam() == "sqlite") {
            m_url = "sqlite:" + path("archive.sqlite");
        } else {
            std::string why;
            m_url = test::NewSharedDatabase("case", why);
            ASSERT_NE(m_url, "") << why;
        }
        m_archive = open();
        ASSERT_TRUE(m_archive);
    }

    std::string path(const std::string& name) const { return m_folder.filePath(QString::fromStdString(name)).toStdString(); }

    std::unique_ptr<Archive> open()
    {
        const Result<DatabaseUrl> url = ParseDatabaseUrl(m_url);
        EXPECT_TRUE(url) << url.error();
        if (!url)
            return nullptr;
        Result<std::unique_ptr<Archive>> archive = Archive::open(*url);
        EXPECT_TRUE(archive) << archive.error();
        return archive ? std::move(archive).value() : nullptr;
    }

    std::string import(const std::string& name, const std::string& station, const QTimeZone& zone = QTimeZone::utc())
    {
        const Result<ImportCounts> counts = m_archive->importLog(path(name), path(name), station, zone);
        EXPECT_TRUE(counts) << counts.error();
        return Counts(counts);
    }

    // "<number>@<receive time text>" per beacon exported.
    std::vector<std::string> exported(const TimeRange& range = {}, const std::optional<std::string>& station = {})
    {
        std::vector<std::string> rows;
        const Result<> read = m_archive->exportBeacons(range, station, [&](const ArchivedBeacon& b) {
            rows.push_back(std::to_string(NumberOf(b.frame)) + "@" + b.rxText);
        });
        EXPECT_TRUE(read) << read.error();
        return rows;
    }

    std::vector<std::string> stations()
    {
        const Result<std::vector<StationSummary>> list = m_archive->stations();
        EXPECT_TRUE(list) << list.error();
        std::vector<std::string> rows;
        for (const StationSummary& s : list ? *list : std::vector<StationSummary>{})
            rows.push_back(s.name + " " + (s.first ? InstantText(*s.first) : "-") + " " + (s.last ? InstantText(*s.last) : "-") + " " +
                           std::to_string(s.receptions));
        return rows;
    }

    QTemporaryDir m_folder;
    std::string m_url;
    std::unique_ptr<Archive> m_archive;
};

TEST_P(ArchiveTest, TwoStationsWithOverlappingLogsGiveTheUnionWithTwoReceptionsOfTheCommonBeacons)
{
    test::WriteFile(path("s1.kss"), Pass({{"2017-05-29 11:00:00", 1}, {"2017-05-29 11:01:00", 2}, {"2017-05-29 11:02:00", 3},
                                           {"2017-05-29 11:03:00", 4}, {"2017-05-29 11:04:00", 5}}));
    // S2 hears 4 and 5 later, then 6; 3 again 14:59 after S1 (the same beacon), 1 again 20:01 after S1 (another one).
    test::WriteFile(path("s2.kss"), Pass({{"2017-05-29 11:03:30", 4}, {"2017-05-29 11:04:30", 5}, {"2017-05-29 11:05:30", 6},
                                           {"2017-05-29 11:16:59", 3}, {"2017-05-29 11:20:01", 1}}));
    // S2 first: S1's earlier receptions then give beacons 3, 4 and 5 their time.
    EXPECT_EQ(import("s2.kss", "S2"), "5 new, 0 known, 0 again");
    EXPECT_EQ(import("s1.kss", "S1"), "2 new, 3 known, 0 again");
    const std::vector<std::string> all = exported();
    EXPECT_EQ(all, (std::vector<std::string>{"1@2017-05-29 11:00:00", "2@2017-05-29 11:01:00", "3@2017-05-29 11:02:00",
                                             "4@2017-05-29 11:03:00", "5@2017-05-29 11:04:00", "6@2017-05-29 11:05:30",
                                             "1@2017-05-29 11:20:01"}))
        << ::testing::PrintToString(all);
    EXPECT_EQ(exported({}, "S2"), (std::vector<std::string>{"4@2017-05-29 11:03:30", "5@2017-05-29 11:04:30", "6@2017-05-29 11:05:30",
                                                            "3@2017-05-29 11:16:59", "1@2017-05-29 11:20:01"}));
    EXPECT_EQ(stations(), (std::vector<std::string>{"S1 2017-05-29T11:00:00.000Z 2017-05-29T11:04:00.000Z 5",
                                                    "S2 2017-05-29T11:03:30.000Z 2017-05-29T11:20:01.000Z 5"}));
}

// The window's batch: each beacon once by time, named after the station that heard it first.
TEST_P(ArchiveTest, TheWindowsBatchNamesTheStationThatHeardEachBeaconFirst)
{
    test::WriteFile(path("s1.kss"), Pass({{"2017-05-29 11:00:00", 1}, {"2017-05-29 11:03:00", 4}, {"2017-05-29 11:04:00", 5}}));
    test::WriteFile(path("s2.kss"), Pass({{"2017-05-29 11:03:30", 4}, {"2017-05-29 11:04:30", 5}, {"2017-05-29 11:05:30", 6},
                                           {"2017-05-29 11:20:01", 1}}));
    // S2 first: S1's earlier receptions become the first of 4 and 5.
    import("s2.kss", "S2");
    import("s1.kss", "S1");
    const auto batch = [&](const TimeRange& range, const std::optional<std::string>& station) {
        BeaconStore store;
        const Result<> read = m_archive->readBatch(range, station, store);
        EXPECT_TRUE(read) << read.error();
        std::vector<std::string> rows;
        for (std::size_t i = 0; i < store.Frames.size(); ++i)
            rows.push_back(store.Frames[i].RxTime.str() + " " + std::string(store.Station(i)));
        return rows;
    };
    const struct {
        const char* name;
        TimeRange range;
        std::optional<std::string> station;
        std::vector<std::string> rows;
    } cases[] = {
        {"everything",
         {},
         {},
         {"2017-05-29 11:00:00 S1", "2017-05-29 11:03:00 S1", "2017-05-29 11:04:00 S1", "2017-05-29 11:05:30 S2", "2017-05-29 11:20:01 S2"}},
        {"a range", {At("2017-05-29T11:03:30Z"), At("2017-05-29T11:06:00Z")}, {},
         {"2017-05-29 11:04:00 S1", "2017-05-29 11:05:30 S2"}},
        {"one station",
         {},
         "S2",
         {"2017-05-29 11:03:30 S2", "2017-05-29 11:04:30 S2", "2017-05-29 11:05:30 S2", "2017-05-29 11:20:01 S2"}},
        {"a station the archive does not have", {}, "S9", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(batch(c.range, c.station), c.rows);
    }

    const Result<ReceptionSpan> all = m_archive->receptionSpan(std::nullopt);
    ASSERT_TRUE(all) << all.error();
    EXPECT_EQ(InstantText(*all->first), "2017-05-29T11:00:00.000Z");
    EXPECT_EQ(InstantText(*all->last), "2017-05-29T11:20:01.000Z");
    EXPECT_EQ(all->lastStation, "S2");
    const Result<ReceptionSpan> s1 = m_archive->receptionSpan("S1");
    ASSERT_TRUE(s1) << s1.error();
    EXPECT_EQ(InstantText(*s1->last), "2017-05-29T11:04:00.000Z");
}

// Filled in time order, the table read as it lies gives the order; a beacon heard earlier later breaks it.
TEST_P(ArchiveTest, TheWindowsBatchIsInTimeOrderWhateverTheOrderOfImport)
{
    test::WriteFile(path("s1.kss"), Pass({{"2017-05-29 12:00:00", 7}, {"2017-05-29 12:01:00", 8}}));
    test::WriteFile(path("s2.kss"), Pass({{"2017-05-29 11:00:00", 9}}));
    const auto batch = [&] {
        BeaconStore store;
        const Result<> read = m_archive->readBatch({}, std::nullopt, store);
        EXPECT_TRUE(read) << read.error();
        std::vector<std::string> rows;
        for (std::size_t i = 0; i < store.Frames.size(); ++i)
            rows.push_back(store.Frames[i].RxTime.str() + " " + std::string(store.Station(i)));
        return rows;
    };
    import("s1.kss", "S1");
    EXPECT_EQ(batch(), (std::vector<std::string>{"2017-05-29 12:00:00 S1", "2017-05-29 12:01:00 S1"}));
    // A beacon without a time goes last whatever its id; beacons of the same time go by id; of two
    // stations with the same first time, the one archived first is named.
    test::WriteFile(path("s3.kss"), Pass({{"", 10}, {"2017-05-29 12:01:00", 11}, {"2017-05-29 12:00:00", 7}}));
    import("s3.kss", "S3");
    EXPECT_EQ(batch(), (std::vector<std::string>{"2017-05-29 12:00:00 S1", "2017-05-29 12:01:00 S1", "2017-05-29 12:01:00 S3", " S3"}));
    import("s2.kss", "S2");
    EXPECT_EQ(batch(), (std::vector<std::string>{"2017-05-29 11:00:00 S2", "2017-05-29 12:00:00 S1", "2017-05-29 12:01:00 S1",
                                                 "2017-05-29 12:01:00 S3", " S3"}));
}

TEST_P(ArchiveTest, ALogImportedAgainAddsNothingAndAGrownLogOnlyWhatIsNew)
{
    Bytes log = Pass({{"2017-05-29 11:00:00", 1}, {"2017-05-29 11:01:00", 2}, {"", 3}});
    test::WriteFile(path("pass.kss"), log);
    EXPECT_EQ(import("pass.kss", "S1"), "3 new, 0 known, 0 again");
    EXPECT_EQ(import("pass.kss", "S1"), "0 new, 0 known, 0 again");
    // Beacon 4 has no timestamp of its own: it takes the one in force where the last import ended.
    log = log + KissFrame(BeaconNumber(4)) + Pass({{"2017-05-29 11:03:00", 5}});
    test::WriteFile(path("pass.kss"), log);
    EXPECT_EQ(import("pass.kss", "S1"), "2 new, 0 known, 0 again");
    EXPECT_EQ(exported(), (std::vector<std::string>{"1@2017-05-29 11:00:00", "2@2017-05-29 11:01:00", "3@2017-05-29 11:01:00",
                                                    "4@2017-05-29 11:01:00", "5@2017-05-29 11:03:00"}));
    // The same log by another name: everything heard again, nothing added.
    test::WriteFile(path("copy.kss"), log);
    EXPECT_EQ(import("copy.kss", "S1"), "0 new, 0 known, 5 again");
    // A log shorter than what was imported of it is read whole.
    test::WriteFile(path("pass.kss"), Pass({{"2017-05-29 11:00:00", 1}}));
    EXPECT_EQ(import("pass.kss", "S1"), "0 new, 0 known, 1 again");
    EXPECT_EQ(exported().size(), 5u);
    // Another pass under the same name, longer than what was imported of it: read whole too.
    test::WriteFile(path("pass.kss"), Pass({{"2017-05-29 11:02:00", 6}, {"2017-05-29 11:02:30", 7}, {"2017-05-29 11:02:40", 8}}));
    EXPECT_EQ(import("pass.kss", "S1"), "3 new, 0 known, 0 again");
    EXPECT_EQ(exported().size(), 8u);
    EXPECT_EQ(stations(), (std::vector<std::string>{"S1 2017-05-29T11:00:00.000Z 2017-05-29T11:03:00.000Z 8"}));
}

TEST_P(ArchiveTest, RangesTakeFromInclusiveAndToExclusiveAtTheMillisecondAndZones)
{
    // No time, then 0x09 frames a millisecond either side of 11:00, then text times.
    test::WriteFile(path("pass.kss"), KissFrame(BeaconNumber(1)) + KissFrame(test::MillisecondFrame(At("2017-05-29T10:59:59.999Z"))) +
                                          KissFrame(BeaconNumber(2)) + KissFrame(test::MillisecondFrame(At("2017-05-29T11:00:00Z"))) +
                                          KissFrame(BeaconNumber(3)) + Pass({{"2017-05-29 11:59:59", 4}, {"2017-05-29 12:00:00", 5}}));
    EXPECT_EQ(import("pass.kss", "S1"), "5 new, 0 known, 0 again");
    const auto numbers = [&](TimeRange range) {
        std::string out;
        for (const std::string& row : exported(range))
            out += row.substr(0, row.find('@'));
        return out;
    };
    EXPECT_EQ(numbers({}), "23451");  // without a range the beacon without a time comes last
    EXPECT_EQ(numbers({At("2017-05-29T11:00:00Z"), At("2017-05-29 12:00")}), "34");
    EXPECT_EQ(numbers({At("2017-05-29T13:00:00+02:00"), {}}), "345");
    EXPECT_EQ(numbers({{}, At("2017-05-29T11:00:00.000Z")}), "2");
    EXPECT_EQ(numbers({At("2017-05-29"), At("2017-05-30")}), "2345");

    // A text time in Berlin's summer time is two hours ahead of UTC.
    test::WriteFile(path("berlin.kss"), Pass({{"2017-05-29 15:00:00", 6}}));
    EXPECT_EQ(import("berlin.kss", "S2", QTimeZone("Europe/Berlin")), "1 new, 0 known, 0 again");
    EXPECT_EQ(numbers({At("2017-05-29T13:00:00Z"), At("2017-05-29T13:00:00.001Z")}), "6");
    EXPECT_EQ(exported({At("2017-05-29T13:00:00Z"), {}}), (std::vector<std::string>{"6@2017-05-29 15:00:00"}));
}

TEST_P(ArchiveTest, AHostileStationNameIsStoredLiterally)
{
    const std::string hostile = "O'Brien\"); DROP TABLE beacons;--";
    test::WriteFile(path("pass.kss"), Pass({{"2017-05-29 11:00:00", 1}, {"2017-05-29 11:01:00", 2}}));
    EXPECT_EQ(import("pass.kss", hostile), "2 new, 0 known, 0 again");
    EXPECT_EQ(stations(), (std::vector<std::string>{hostile + " 2017-05-29T11:00:00.000Z 2017-05-29T11:01:00.000Z 2"}));
    EXPECT_EQ(exported({}, hostile).size(), 2u);
    EXPECT_EQ(exported().size(), 2u);
    EXPECT_EQ(exported({}, "O'Brien").size(), 0u);
}

TEST_P(ArchiveTest, ASecondOpenFindsTheSchemaAnOlderIsUpgradedAndANewerRefused)
{
    EXPECT_EQ(m_archive->schemaVersion(), Archive::kSchemaVersion);
    test::WriteFile(path("pass.kss"), Pass({{"2017-05-29 11:00:00", 1}, {"2017-05-29 11:01:00", 2}}));
    EXPECT_EQ(import("pass.kss", "S1"), "2 new, 0 known, 0 again");
    m_archive.reset();
    m_archive = open();
    ASSERT_TRUE(m_archive);
    EXPECT_EQ(m_archive->schemaVersion(), Archive::kSchemaVersion);
    m_archive.reset();
    // Statements on a connection of the test's own, beside the archive's.
    const auto raw = [&](const std::vector<const char*>& statements) {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(GetParam() == "sqlite" ? "QSQLITE" : "QPSQL", "raw");
            const DatabaseUrl url = *ParseDatabaseUrl(m_url);
            if (GetParam() == "sqlite") {
                db.setDatabaseName(QString::fromStdString(url.path));
            } else {
                db.setHostName(QString::fromStdString(url.host));
                db.setPort(url.port);
                db.setDatabaseName(QString::fromStdString(url.database));
                db.setUserName(QString::fromStdString(url.user));
                db.setPassword(QString::fromStdString(url.password));
            }
            ASSERT_TRUE(db.open());
            for (const char* sql : statements)
                EXPECT_TRUE(QSqlQuery(db).exec(sql)) << sql;
        }
        QSqlDatabase::removeDatabase("raw");
    };
    // An archive as the first version left it, beacons and their receptions
    // included, is brought up to date with nothing lost.
    raw({"DROP TABLE reception_sky", "DROP TABLE element_sets", "ALTER TABLE stations DROP COLUMN latitude",
         "ALTER TABLE stations DROP COLUMN longitude", "ALTER TABLE stations DROP COLUMN altitude_m"});
    if (GetParam() == "sqlite")
        raw({"CREATE TABLE beacons_v1 (id INTEGER PRIMARY KEY, frame BLOB NOT NULL, slot BIGINT NOT NULL, obc_seconds BIGINT NOT NULL,"
             " first_rx_ms BIGINT, first_rx_text BLOB, UNIQUE (frame, slot))",
             "INSERT INTO beacons_v1 SELECT * FROM beacons", "DROP TABLE beacons", "ALTER TABLE beacons_v1 RENAME TO beacons",
             "CREATE INDEX beacons_first_rx ON beacons (first_rx_ms)",
             "CREATE TABLE receptions_v1 (id INTEGER PRIMARY KEY, beacon_id BIGINT NOT NULL REFERENCES beacons (id),"
             " station_id BIGINT NOT NULL REFERENCES stations (id), rx_ms BIGINT, rx_text BLOB, source BLOB NOT NULL,"
             " UNIQUE (beacon_id, station_id))",
             "INSERT INTO receptions_v1 SELECT id, beacon_id, station_id, rx_ms, rx_text, source FROM receptions", "DROP TABLE receptions", "ALTER TABLE receptions_v1 RENAME TO receptions",
             "CREATE INDEX receptions_station_rx ON receptions (station_id, rx_ms)"});
    else
        raw({"ALTER TABLE beacons DROP CONSTRAINT beacons_slot_frame_key",
             "ALTER TABLE beacons ADD CONSTRAINT beacons_frame_slot_key UNIQUE (frame, slot)",
             "ALTER TABLE receptions ADD CONSTRAINT receptions_beacon_id_fkey FOREIGN KEY (beacon_id) REFERENCES beacons (id)",
             "ALTER TABLE receptions ADD CONSTRAINT receptions_station_id_fkey FOREIGN KEY (station_id) REFERENCES stations (id)",
             "ALTER TABLE receptions DROP COLUMN network_station", "ALTER TABLE receptions DROP COLUMN app_source",
             "ALTER TABLE receptions DROP COLUMN observation_id"});
    raw({"DROP TABLE network_imports", "ALTER TABLE stations DROP COLUMN network"});
    raw({"DROP TABLE summaries", "DROP TABLE forward_confirmations", "UPDATE schema_version SET version = 1"});
    m_archive = open();
    ASSERT_TRUE(m_archive);
    EXPECT_EQ(m_archive->schemaVersion(), Archive::kSchemaVersion);
    EXPECT_EQ(exported({}, "S1"), (std::vector<std::string>{"1@2017-05-29 11:00:00", "2@2017-05-29 11:01:00"}));
    EXPECT_EQ(import("pass.kss", "S2"), "0 new, 2 known, 0 again");
    const Result<> read = m_archive->unconfirmed("http://a/", "S1", {}, 0, 10, [](const ForwardCandidate&) {});
    EXPECT_TRUE(read) << read.error();
    m_archive.reset();

    raw({"UPDATE schema_version SET version = 99"});
    EXPECT_EQ(Archive::open(*ParseDatabaseUrl(m_url)).error(),
              UrlWithoutPassword(m_url) + ": the archive's schema version 99 is newer than this program knows (" +
                  std::to_string(Archive::kSchemaVersion) + ")");
}

// Within one log: the same bytes again within 15 minutes are one beacon (an
// earlier time later in the log becomes its first), 30 minutes on another one;
// beacons without a time are one beacon a frame.
TEST_P(ArchiveTest, RepeatsWithinOneLogFollowTheFifteenMinuteRule)
{
    test::WriteFile(path("pass.kss"), Pass({{"", 5}, {"", 5}, {"2017-05-29 11:10:00", 1}, {"2017-05-29 11:00:00", 1},
                                            {"2017-05-29 11:30:00", 1}}));
    EXPECT_EQ(import("pass.kss", "S1"), "3 new, 0 known, 2 again");
    EXPECT_EQ(exported(), (std::vector<std::string>{"1@2017-05-29 11:00:00", "1@2017-05-29 11:30:00", "5@"}));
    // The station's reception is the first in its log.
    EXPECT_EQ(exported({}, "S1"), (std::vector<std::string>{"1@2017-05-29 11:10:00", "1@2017-05-29 11:30:00", "5@"}));
    // The window runs from the first reception as it stands: 11:20 is 22 minutes after 10:58.
    test::WriteFile(path("moved.kss"), Pass({{"2017-05-29 11:10:00", 6}, {"2017-05-29 10:58:00", 6}, {"2017-05-29 11:20:00", 6}}));
    EXPECT_EQ(import("moved.kss", "S1"), "2 new, 0 known, 1 again");
}

// The same bytes in the next quarter hour, either way round in one log, and
// from another station's log against what the first one stored.
TEST_P(ArchiveTest, RepeatsInTheNextQuarterHourAreTheSameBeacon)
{
    test::WriteFile(path("s1.kss"), Pass({{"2017-05-29 11:14:00", 2}, {"2017-05-29 11:16:00", 2}, {"2017-05-29 11:31:00", 3},
                                          {"2017-05-29 11:29:00", 3}, {"2017-05-29 11:44:59", 4}}));
    EXPECT_EQ(import("s1.kss", "S1"), "3 new, 0 known, 2 again");
    // 4 two seconds on is the same beacon; 3 is 17 minutes after its first reception, so another one.
    test::WriteFile(path("s2.kss"), Pass({{"2017-05-29 11:45:01", 4}, {"2017-05-29 11:46:00", 3}}));
    EXPECT_EQ(import("s2.kss", "S2"), "1 new, 1 known, 0 again");
    EXPECT_EQ(exported(), (std::vector<std::string>{"2@2017-05-29 11:14:00", "3@2017-05-29 11:29:00", "4@2017-05-29 11:44:59",
                                                    "3@2017-05-29 11:46:00"}));
    EXPECT_EQ(exported({}, "S1"), (std::vector<std::string>{"2@2017-05-29 11:14:00", "3@2017-05-29 11:31:00", "4@2017-05-29 11:44:59"}));
}

// The rule of archive/beacon_rule.h, case by case, on each engine. Each row
// is a series of imports (a station and its log: "hh:mm:ss" on 2017-05-29, a
// full date, or "" for no timestamp yet), what each import counted, and the
// beacons the archive then holds with their first receive times.
TEST_P(ArchiveTest, TheBeaconRuleHoldsCaseByCase)
{
    struct Import {
        std::string station;
        std::vector<std::pair<std::string, int>> log;
        std::string counts;
    };
    struct Case {
        const char* name;
        std::vector<Import> imports;
        std::vector<std::string> beacons;
    };
    const std::vector<Case> cases = {
        {"1: fifteen minutes apart, ends included",
         {{"S1", {{"11:00:00", 1}, {"11:15:00", 1}}, "1 new, 0 known, 1 again"}}, {"1@11:00:00"}},
        {"1: a second more is another beacon",
         {{"S1", {{"11:00:00", 1}, {"11:15:01", 1}}, "2 new, 0 known, 0 again"}}, {"1@11:00:00", "1@11:15:01"}},
        {"1: across a quarter hour's edge, from another station",
         {{"S1", {{"11:14:00", 1}}, "1 new, 0 known, 0 again"}, {"S2", {{"11:16:00", 1}}, "0 new, 1 known, 0 again"}}, {"1@11:14:00"}},
        {"1 and 4: reach runs from the first as it stands",
         {{"S1", {{"11:10:00", 1}, {"10:58:00", 1}, {"11:20:00", 1}}, "2 new, 0 known, 1 again"}}, {"1@10:58:00", "1@11:20:00"}},
        {"2: the slot's beacon, though its first moved out of reach",
         {{"S1", {{"11:29:00", 1}}, "1 new, 0 known, 0 again"},
          {"S2", {{"11:14:00", 1}}, "0 new, 1 known, 0 again"},
          {"S3", {{"11:29:30", 1}}, "0 new, 1 known, 0 again"}},
         {"1@11:14:00"}},
        {"3: without a time, one beacon apart from the timed one",
         {{"S1", {{"", 1}, {"", 2}, {"", 1}, {"11:00:00", 1}}, "3 new, 0 known, 1 again"},
          {"S2", {{"", 1}}, "0 new, 1 known, 0 again"}},
         {"1@11:00:00", "1@", "2@"}},
        {"5: the same station again is heard again; a year on is another beacon",
         {{"S1", {{"11:00:00", 1}}, "1 new, 0 known, 0 again"},
          {"S1", {{"11:05:00", 1}, {"2018-05-29 11:00:00", 1}}, "1 new, 0 known, 1 again"}},
         {"1@11:00:00", "1@2018-05-29 11:00:00"}},
    };
    const auto fullTime = [](const std::string& time) { return time.empty() || time.find('-') != std::string::npos ? time : "2017-05-29 " + time; };
    const auto shortTime = [](const std::string& text) { return text.rfind("2017-05-29 ", 0) == 0 ? text.substr(11) : text; };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Bytes and stations of each row of their own, so rows do not meet.
        const int base = 100 * ++row;
        int logs = 0;
        for (const Import& i : c.imports) {
            std::vector<std::pair<std::string, int>> log;
            for (const auto& [time, n] : i.log)
                log.emplace_back(fullTime(time), base + n);
            const std::string name = "rule" + std::to_string(row) + "_" + std::to_string(++logs) + ".kss";
            test::WriteFile(path(name), Pass(log));
            EXPECT_EQ(import(name, std::to_string(row) + i.station), i.counts) << name;
        }
        std::vector<std::string> beacons;
        for (const std::string& b : exported()) {
            const int n = std::stoi(b) - base;
            if (n > 0 && n < 100)
                beacons.push_back(std::to_string(n) + "@" + shortTime(b.substr(b.find('@') + 1)));
        }
        EXPECT_EQ(beacons, c.beacons);
    }
}

// Two names that are not UTF-8 would both become "K\ufffdln": each is
// refused with a message, and nothing is stored under either.
TEST_P(ArchiveTest, StationNamesThatAreNotUtf8AreRefusedNeverMerged)
{
    test::WriteFile(path("pass.kss"), Pass({{"2017-05-29 11:00:00", 1}}));
    for (const std::string name : {"K\xf6ln", "K\xe4ln"}) {
        const Result<ImportCounts> counts = m_archive->importLog(path("pass.kss"), path("pass.kss"), name, QTimeZone::utc());
        EXPECT_FALSE(counts);
        EXPECT_EQ(counts.error(), "the station name \"K\\x" + std::string(name[1] == '\xf6' ? "f6" : "e4") + "ln\" is not UTF-8: give it in UTF-8");
    }
    EXPECT_EQ(stations(), std::vector<std::string>{});
    EXPECT_EQ(import("pass.kss", "K\xc3\xb6ln"), "1 new, 0 known, 0 again");
}

// Opened read-only, an archive is read as ever, its files stay as they were,
// and a write asked of it says plainly that it is read-only.
TEST_P(ArchiveTest, AReadOnlyArchiveIsReadAndAWriteSaysSo)
{
    test::WriteFile(path("pass.kss"), Pass({{"2017-05-29 11:00:00", 1}, {"2017-05-29 11:01:00", 2}}));
    EXPECT_EQ(import("pass.kss", "S1"), "2 new, 0 known, 0 again");
    m_archive.reset();
    const auto files = [&] {
        std::map<std::string, std::string> contents;
        for (const auto& [file, size] : test::Snapshot(m_folder.path().toStdString()))
            contents[file] = QCryptographicHash::hash(QByteArray::fromStdString(test::ReadFile(file)), QCryptographicHash::Sha256).toHex().toStdString();
        return contents;
    };
    const auto before = files();
    Result<std::unique_ptr<Archive>> opened = Archive::open(*ParseDatabaseUrl(m_url), Archive::Access::ReadOnly);
    ASSERT_TRUE(opened) << opened.error();
    m_archive = std::move(opened).value();
    EXPECT_TRUE(m_archive->readOnly());
    EXPECT_EQ(exported(), (std::vector<std::string>{"1@2017-05-29 11:00:00", "2@2017-05-29 11:01:00"}));
    EXPECT_EQ(stations().size(), 1u);
    test::WriteFile(path("more.kss"), Pass({{"2017-05-29 11:02:00", 3}}));
    const Result<ImportCounts> more = m_archive->importLog(path("more.kss"), path("more.kss"), "S1", QTimeZone::utc());
    EXPECT_FALSE(more);
    EXPECT_NE(more.error().find("the archive is read-only here, and a write was asked"), std::string::npos) << more.error();
    m_archive.reset();
    if (GetParam() == "sqlite") {
        // The archive itself; a reader of a WAL database may leave its empty log and shared memory beside it.
        EXPECT_EQ(files()[path("archive.sqlite")], before.at(path("archive.sqlite")));
    }
}

// A server's confirmations are kept without its password or token: those an
// older archive holds are renamed on upgrade, and a changed password finds them.
TEST_P(ArchiveTest, ForwardConfirmationsKeepNoPasswordOrToken)
{
    test::WriteFile(path("pass.kss"), Pass({{"2017-05-29 11:00:00", 1}, {"2017-05-29 11:01:00", 2}}));
    EXPECT_EQ(import("pass.kss", "S1"), "2 new, 0 known, 0 again");
    m_archive.reset();
    RawStatements(m_url, {"INSERT INTO forward_confirmations (url, reception_id, status) VALUES"
                          " ('https://ann:secret1@h.example/post?token=t1', 1, 200), ('https://h.example/post', 1, 200)",
                          // back to version 4: what versions 5 to 9 add goes
                          "DROP TABLE reception_sky", "DROP TABLE summaries", "DROP TABLE element_sets", "ALTER TABLE stations DROP COLUMN latitude",
                          "ALTER TABLE stations DROP COLUMN longitude", "ALTER TABLE stations DROP COLUMN altitude_m",
                          "DROP TABLE network_imports", "ALTER TABLE stations DROP COLUMN network",
                          "ALTER TABLE receptions DROP COLUMN network_station", "ALTER TABLE receptions DROP COLUMN app_source",
                          "ALTER TABLE receptions DROP COLUMN observation_id", "UPDATE schema_version SET version = 4"});
    m_archive = open();
    ASSERT_TRUE(m_archive);
    const Result<> kept = m_archive->confirmForward("https://ann:secret2@h.example/post?api_key=k2", 2, 201);
    EXPECT_TRUE(kept) << kept.error();
    std::vector<std::int64_t> left;
    const Result<> read = m_archive->unconfirmed("https://bob:secret3@h.example/post?token=t3", "S1", {}, 0, 10,
                                                 [&](const ForwardCandidate& c) { left.push_back(c.receptionId); });
    EXPECT_TRUE(read) << read.error();
    EXPECT_EQ(left, std::vector<std::int64_t>{});
    // A plain query names another resource and stays.
    EXPECT_EQ(ForwardConfirmationUrl("https://ann:pw@h.example/post?station=a#x"), "https://h.example/post?station=a");
    m_archive.reset();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(GetParam() == "sqlite" ? "QSQLITE" : "QPSQL", "look");
        const DatabaseUrl url = *ParseDatabaseUrl(m_url);
        db.setDatabaseName(QString::fromStdString(GetParam() == "sqlite" ? url.path : url.database));
        db.setHostName(QString::fromStdString(url.host));
        db.setPort(url.port);
        db.setUserName(QString::fromStdString(url.user));
        db.setPassword(QString::fromStdString(url.password));
        ASSERT_TRUE(db.open());
        QSqlQuery query(db);
        ASSERT_TRUE(query.exec("SELECT url, reception_id FROM forward_confirmations ORDER BY reception_id"));
        std::vector<std::string> rows;
        while (query.next())
            rows.push_back(query.value(0).toString().toStdString() + " " + query.value(1).toString().toStdString());
        EXPECT_EQ(rows, (std::vector<std::string>{"https://h.example/post 1", "https://h.example/post 2"}));
    }
    QSqlDatabase::removeDatabase("look");
}

// A log of more than one transaction's beacons, and the rows of a last, partly filled insert.
TEST_P(ArchiveTest, ALogOfSeveralChunksIsStoredWhole)
{
    const int count = Archive::kChunkBeacons + 301;
    Bytes log;
    for (int n = 0; n < count; ++n) {
        char time[32];
        std::snprintf(time, sizeof time, "2017-05-29 %02d:%02d:%02d", n / 3600, n / 60 % 60, n % 60);
        const Bytes pass = Pass({{time, n}});
        log.insert(log.end(), pass.begin(), pass.end());
    }
    test::WriteFile(path("long.kss"), log);
    const std::string all = std::to_string(count);
    EXPECT_EQ(import("long.kss", "S1"), all + " new, 0 known, 0 again");
    EXPECT_EQ(import("long.kss", "S2"), "0 new, " + all + " known, 0 again");
    EXPECT_EQ(import("long.kss", "S2"), "0 new, 0 known, 0 again");
    EXPECT_EQ(exported().size(), static_cast<std::size_t>(count));
    EXPECT_EQ(stations(), (std::vector<std::string>{"S1 2017-05-29T00:00:00.000Z 2017-05-29T05:38:20.000Z " + all,
                                                    "S2 2017-05-29T00:00:00.000Z 2017-05-29T05:38:20.000Z " + all}));
}

// What each server confirmed is kept per URL and per station's reception.
TEST_P(ArchiveTest, ForwardConfirmationsArePerServerAndStation)
{
    test::WriteFile(path("pass.kss"), Pass({{"", 4}, {"2017-05-29 11:00:00", 1}, {"2017-05-29 11:01:00", 2}, {"2017-05-29 11:02:00", 3}}));
    EXPECT_EQ(import("pass.kss", "S1"), "4 new, 0 known, 0 again");
    EXPECT_EQ(import("pass.kss", "S2"), "0 new, 4 known, 0 again");
    const auto waiting = [&](const std::string& url, const std::string& station, TimeRange range = {}) {
        std::vector<std::pair<std::int64_t, std::string>> rows;
        std::int64_t after = 0;
        // Two at a time, as pages.
        for (std::size_t before = 1; before != rows.size();) {
            before = rows.size();
            const Result<> read = m_archive->unconfirmed(url, station, range, after, 2, [&](const ForwardCandidate& c) {
                rows.emplace_back(c.receptionId, std::to_string(NumberOf(c.frame)) + "@" + InstantText(c.rxMs));
                after = c.receptionId;
            });
            EXPECT_TRUE(read) << read.error();
        }
        return rows;
    };
    const auto numbers = [](const std::vector<std::pair<std::int64_t, std::string>>& rows) {
        std::string out;
        for (const auto& row : rows)
            out += row.second.substr(0, row.second.find('@'));
        return out;
    };
    const auto s1 = waiting("http://a/", "S1");
    ASSERT_EQ(numbers(s1), "123");  // the beacon without a time has no timestamp to send
    EXPECT_EQ(s1.front().second, "1@2017-05-29T11:00:00.000Z");
    EXPECT_TRUE(m_archive->confirmForward("http://a/", s1[0].first, 201));
    EXPECT_TRUE(m_archive->confirmForward("http://a/", s1[1].first, 400));
    EXPECT_TRUE(m_archive->confirmForward("http://a/", s1[1].first, 201));  // a second answer changes nothing
    EXPECT_EQ(numbers(waiting("http://a/", "S1")), "3");
    EXPECT_EQ(numbers(waiting("http://b/", "S1")), "123");
    EXPECT_EQ(numbers(waiting("http://a/", "S2")), "123");
    EXPECT_EQ(numbers(waiting("http://b/", "S1", {At("2017-05-29 11:01"), At("2017-05-29 11:02")})), "2");
}

// Two stations and a second importer of the same log, at once, through the program.
TEST_P(ArchiveTest, ConcurrentImportersLoseNothingAndStoreNothingTwice)
{
    std::vector<std::pair<std::string, int>> first, second;
    for (int n = 0; n < 3000; ++n) {
        char time[32];
        std::snprintf(time, sizeof time, "2017-05-29 %02d:%02d:%02d", 10 + n / 3600, n / 60 % 60, n % 60);
        if (n < 2000)
            first.emplace_back(time, n);
        if (n >= 1000)
            second.emplace_back(time, n);
    }
    test::WriteFile(path("s1.kss"), Pass(first));
    test::WriteFile(path("s2.kss"), Pass(second));
    m_archive.reset();
    const QString folder = m_folder.path();
    std::vector<std::unique_ptr<test::Program>> programs;
    for (const auto& [station, log] : {std::pair{"S1", "s1.kss"}, std::pair{"S2", "s2.kss"}, std::pair{"S1", "s1.kss"}})
        programs.push_back(std::make_unique<test::Program>(NIXA_ARCHIVE_BIN, std::vector<std::string>{"--db", m_url, "--station", station,
                                                                                                        "import", log}, folder));
    for (auto& program : programs) {
        ASSERT_TRUE(program->wait());
        EXPECT_EQ(program->exitCode(), 0) << program->err();
    }
    m_archive = open();
    ASSERT_TRUE(m_archive);
    EXPECT_EQ(exported().size(), 3000u);
    EXPECT_EQ(stations(), (std::vector<std::string>{"S1 2017-05-29T10:00:00.000Z 2017-05-29T10:33:19.000Z 2000",
                                                    "S2 2017-05-29T10:16:40.000Z 2017-05-29T10:49:59.000Z 2000"}));
}

// A writer that does not wait for the importers (another program, by hand)
// stores one of the log's beacons while the import runs: it is known, not doubled.
TEST_P(ArchiveTest, ABeaconStoredMeanwhileByAnotherWriterIsKnownNotDoubled)
{
    test::WriteFile(path("pass.kss"), Pass({{"2017-05-29 11:00:00", 1}, {"2017-05-29 11:01:00", 2}, {"2017-05-29 11:02:00", 3}}));
    std::promise<void> written;
    std::thread writer([&] {
        {
            const DatabaseUrl url = *ParseDatabaseUrl(m_url);
            QSqlDatabase db = QSqlDatabase::addDatabase(GetParam() == "sqlite" ? "QSQLITE" : "QPSQL", "writer");
            db.setDatabaseName(QString::fromStdString(GetParam() == "sqlite" ? url.path : url.database));
            db.setHostName(QString::fromStdString(url.host));
            db.setPort(url.port);
            db.setUserName(QString::fromStdString(url.user));
            db.setPassword(QString::fromStdString(url.password));
            EXPECT_TRUE(db.open());
            QSqlQuery query(db);
            EXPECT_TRUE(query.exec(GetParam() == "sqlite" ? "BEGIN IMMEDIATE" : "BEGIN"));
            const Bytes frame = BeaconNumber(2);
            query.prepare("INSERT INTO beacons (frame, slot, obc_seconds, first_rx_ms, first_rx_text) VALUES (?, ?, 2, ?, ?)");
            query.addBindValue(QByteArray(reinterpret_cast<const char*>(frame.data()), static_cast<qsizetype>(frame.size())));
            query.addBindValue(static_cast<qlonglong>(At("2017-05-29 11:01") / kSameBeaconMs));
            query.addBindValue(static_cast<qlonglong>(At("2017-05-29 11:01")));
            query.addBindValue(QByteArray("2017-05-29 11:01:00"));
            EXPECT_TRUE(query.exec()) << query.lastError().text().toStdString();
            written.set_value();
            // Uncommitted while the import runs into it.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            EXPECT_TRUE(query.exec("COMMIT"));
        }
        QSqlDatabase::removeDatabase("writer");
    });
    written.get_future().wait();
    EXPECT_EQ(import("pass.kss", "S1"), "2 new, 1 known, 0 again");
    writer.join();
    EXPECT_EQ(exported(), (std::vector<std::string>{"1@2017-05-29 11:00:00", "2@2017-05-29 11:01:00", "3@2017-05-29 11:02:00"}));
    EXPECT_EQ(stations(), (std::vector<std::string>{"S1 2017-05-29T11:00:00.000Z 2017-05-29T11:02:00.000Z 3"}));
}

// Element sets are kept once per epoch; each reception of a placed station
// gets its sky at import and again where a new set comes into force.
TEST_P(ArchiveTest, ElementSetsPlaceEachReceptionInTheSky)
{
    const Result<orbit::ElementSet> first = orbit::ParseTwoLineSet(
        "1 59001U 24042B   26345.50000000  .00012345  00000-0  61234-3 0  9996",
        "2 59001  97.4512 123.4567 0012345 100.2000 260.0000 15.21000000 12348", "NIXA");
    ASSERT_TRUE(first) << first.error();
    // Six hours on: in force for the evening's receptions only.
    orbit::ElementSet later = *first;
    later.epoch += 0.25;
    later.meanAnomaly += 90.0;
    orbit::ElementSet differing = *first;
    differing.meanAnomaly += 1.0;
    const orbit::Geodetic berlin{52.52, 13.40, 0.035};

    test::WriteFile(path("day.kss"), Pass({{"2026-12-11 14:03:00", 1}, {"2026-12-11 14:08:00", 2}, {"2026-12-11 20:00:00", 3}}));
    test::WriteFile(path("night.kss"), Pass({{"2026-12-11 23:20:00", 4}}));
    test::WriteFile(path("other.kss"), Pass({{"2026-12-11 14:05:00", 5}}));
    ASSERT_TRUE(m_archive->placeStation("S1", berlin));
    EXPECT_EQ(import("day.kss", "S1"), "3 new, 0 known, 0 again");
    EXPECT_EQ(import("other.kss", "S2"), "1 new, 0 known, 0 again");

    // rx ms -> sky, of S1's receptions and of S2's (which has no place).
    const auto skies = [&](const std::string& station) {
        std::map<std::int64_t, std::optional<SkyFields>> found;
        const Result<> read = m_archive->exportBeacons({}, station, [&](const ArchivedBeacon& b) { found[*b.rxMs] = b.sky; });
        EXPECT_TRUE(read) << read.error();
        return found;
    };
    const auto expectSky = [&](const std::vector<orbit::ElementSet>& inForce) {
        orbit::Predictor predictor(inForce);
        const orbit::Observer observer = orbit::MakeObserver(berlin);
        for (const auto& [ms, sky] : skies("S1")) {
            SCOPED_TRACE(InstantText(ms));
            const std::optional<orbit::SkyPlace> expected = orbit::SkyPlaceAt(predictor, observer, static_cast<double>(ms) / 1000.0);
            ASSERT_TRUE(expected && sky);
            EXPECT_NEAR(sky->elevation, expected->elevation, 1e-9);
            EXPECT_NEAR(sky->azimuth, expected->azimuth, 1e-9);
            EXPECT_EQ(sky->sunlight, orbit::SunlightText(expected->sunlight));
        }
    };
    for (const auto& [ms, sky] : skies("S1"))
        EXPECT_FALSE(sky) << "no element sets yet";

    Result<ElementImportCounts> counts = m_archive->importElementSets({*first});
    ASSERT_TRUE(counts) << counts.error();
    EXPECT_EQ(std::tuple(counts->added, counts->known, counts->retagged), std::tuple(1, 0, 3));
    expectSky({*first});
    EXPECT_GT(skies("S1").begin()->second->elevation, 0.0) << "heard during a pass";
    for (const auto& [ms, sky] : skies("S2"))
        EXPECT_FALSE(sky) << "a station without a place";

    // The same set again, and another for the same epoch: the stored one stays.
    counts = m_archive->importElementSets({*first, differing});
    ASSERT_TRUE(counts) << counts.error();
    EXPECT_EQ(std::tuple(counts->added, counts->known, counts->retagged), std::tuple(0, 1, 0));
    EXPECT_EQ(counts->kept, (std::vector<std::string>{
                                "satellite 59001, epoch 2026-12-11T12:00:00.000Z: differs from the set stored for that epoch, which stays"}));
    // A later set changes only the receptions after its epoch.
    counts = m_archive->importElementSets({later});
    ASSERT_TRUE(counts) << counts.error();
    EXPECT_EQ(std::tuple(counts->added, counts->known, counts->retagged), std::tuple(1, 0, 1));
    expectSky({*first, later});
    // A log imported now is placed at once.
    EXPECT_EQ(import("night.kss", "S1"), "1 new, 0 known, 0 again");
    EXPECT_EQ(skies("S1").size(), 4u);
    expectSky({*first, later});

    const Result<std::vector<orbit::ElementSet>> stored = m_archive->elementSets();
    ASSERT_TRUE(stored) << stored.error();
    ASSERT_EQ(stored->size(), 2u);
    EXPECT_EQ((*stored)[0].epoch, first->epoch);
    EXPECT_EQ((*stored)[0].name, "NIXA");
    EXPECT_EQ((*stored)[1].meanAnomaly, later.meanAnomaly);
    // The archive is one satellite's.
    orbit::ElementSet another = *first;
    another.catalogNumber = 25544;
    counts = m_archive->importElementSets({another});
    EXPECT_EQ(counts.error(), "element sets of several satellites (25544, 59001): an archive keeps one satellite's");
    // The station moved: its receptions are seen from the new place.
    const Result<std::int64_t> moved = m_archive->placeStation("S1", {48.0, 11.0, 0.5});
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(*moved, 4);
    EXPECT_EQ(m_archive->placeStation("S1", {48.0, 11.0, 0.5}).value(), 0);

    // An archive that kept the sky in the receptions' own columns (version 8)
    // reads the same read-only, and its values move across whole on upgrade.
    const auto everySky = [&] {
        std::vector<std::string> found;
        for (const std::optional<std::string>& station : {std::optional<std::string>("S1"), std::optional<std::string>()}) {
            const Result<> read = m_archive->exportBeacons({}, station, [&](const ArchivedBeacon& b) {
                char text[128] = "-";
                if (b.sky)
                    std::snprintf(text, sizeof text, "%.17g %.17g %s", b.sky->elevation, b.sky->azimuth, std::string(b.sky->sunlight).c_str());
                found.push_back(InstantText(*b.rxMs) + " " + text);
            });
            EXPECT_TRUE(read) << read.error();
        }
        return found;
    };
    const std::vector<std::string> before = everySky();
    ASSERT_EQ(before.size(), 9u);
    m_archive.reset();
    const auto from = [](const std::string& value) { return "(SELECT " + value + " FROM reception_sky s WHERE s.reception_id = receptions.id)"; };
    RawStatements(m_url, {"ALTER TABLE receptions ADD COLUMN azimuth DOUBLE PRECISION", "ALTER TABLE receptions ADD COLUMN elevation DOUBLE PRECISION",
                          "ALTER TABLE receptions ADD COLUMN range_rate DOUBLE PRECISION", "ALTER TABLE receptions ADD COLUMN sunlight TEXT",
                          "ALTER TABLE receptions ADD COLUMN element_set BIGINT",
                          "UPDATE receptions SET azimuth = " + from("s.azimuth") + ", elevation = " + from("s.elevation") + ", range_rate = " +
                              from("s.range_rate") + ", element_set = " + from("s.element_set") + ", sunlight = " +
                              from("CASE s.sunlight WHEN 0 THEN 'sunlit' WHEN 1 THEN 'penumbra' WHEN 2 THEN 'umbra' END"),
                          "DROP TABLE reception_sky", "UPDATE schema_version SET version = 8"});
    Result<std::unique_ptr<Archive>> reader = Archive::open(*ParseDatabaseUrl(m_url), Archive::Access::ReadOnly);
    ASSERT_TRUE(reader) << reader.error();
    m_archive = std::move(reader).value();
    EXPECT_EQ(m_archive->schemaVersion(), 8);
    EXPECT_EQ(everySky(), before);
    m_archive = open();
    ASSERT_TRUE(m_archive);
    EXPECT_EQ(m_archive->schemaVersion(), Archive::kSchemaVersion);
    EXPECT_EQ(everySky(), before);
    // Nothing to work out again: every reception kept its set.
    counts = m_archive->importElementSets({*first, later});
    ASSERT_TRUE(counts) << counts.error();
    EXPECT_EQ(std::tuple(counts->added, counts->known, counts->retagged), std::tuple(0, 2, 0));
}

// An import of several transactions places every reception, each chunk's in its own.
TEST_P(ArchiveTest, EveryChunkOfAnImportIsPlacedInTheSky)
{
    const Result<orbit::ElementSet> set = orbit::ParseTwoLineSet("1 59001U 24042B   26345.50000000  .00012345  00000-0  61234-3 0  9996",
                                                                 "2 59001  97.4512 123.4567 0012345 100.2000 260.0000 15.21000000 12348");
    ASSERT_TRUE(set) << set.error();
    ASSERT_TRUE(m_archive->placeStation("S1", {52.52, 13.40, 0.035}));
    ASSERT_TRUE(m_archive->importElementSets({*set}));
    const int count = Archive::kChunkBeacons + 301;
    Bytes log;
    for (int n = 0; n < count; ++n) {
        char time[32];
        std::snprintf(time, sizeof time, "2026-12-11 %02d:%02d:%02d", n / 3600, n / 60 % 60, n % 60);
        const Bytes pass = Pass({{time, n}});
        log.insert(log.end(), pass.begin(), pass.end());
    }
    test::WriteFile(path("long.kss"), log);
    EXPECT_EQ(import("long.kss", "S1"), std::to_string(count) + " new, 0 known, 0 again");
    int placed = 0;
    const Result<> read = m_archive->exportBeacons({}, "S1", [&](const ArchivedBeacon& b) { placed += b.sky ? 1 : 0; });
    EXPECT_TRUE(read) << read.error();
    EXPECT_EQ(placed, count);
}

// Our station's passes are listed even when it heard nothing; of the
// network's placed stations only those that heard something in the range, or
// the one asked for.
TEST_P(ArchiveTest, PassesOfANetworkStationOnlyWhereItHeardSomething)
{
    const Result<orbit::ElementSet> set = orbit::ParseTwoLineSet(
        "1 59001U 24042B   26345.50000000  .00012345  00000-0  61234-3 0  9996",
        "2 59001  97.4512 123.4567 0012345 100.2000 260.0000 15.21000000 12348", "NIXA");
    ASSERT_TRUE(set) << set.error();
    ASSERT_TRUE(m_archive->importElementSets({*set}));
    const orbit::Geodetic berlin{52.52, 13.40, 0.035};
    ASSERT_TRUE(m_archive->placeStation("S1", berlin));
    // Ours heard a beacon a day before the range; in the range it is silent.
    test::WriteFile(path("before.kss"), Pass({{"2026-12-10 14:00:00", 1}}));
    EXPECT_EQ(import("before.kss", "S1"), "1 new, 0 known, 0 again");
    {
        NetworkStore network(*m_archive, "http://db.test", 59001, "S1", "S1");
        const auto heard = [](int n, const char* time, const char* observer) {
            const Bytes beacon = BeaconNumber(n);
            NetworkReception r;
            r.frame = QByteArray(reinterpret_cast<const char*>(beacon.data()) + 1, static_cast<qsizetype>(beacon.size()) - 1);
            r.rxMs = At(time);
            r.observer = observer;
            return r;
        };
        NetworkCounts counts;
        ASSERT_TRUE(network.store({heard(2, "2026-12-11 14:05:00", "DL0ABC-JO62qm"), heard(3, "2026-12-10 14:01:00", "F4QUIET-JN18du")},
                                  nullptr, counts));
        ASSERT_EQ(counts.beacons.newBeacons, 2);
    }
    const Result<std::map<std::string, orbit::Geodetic>> places = m_archive->stationPlaces();
    ASSERT_TRUE(places) << places.error();
    ASSERT_EQ(places->size(), 3u) << "both network stations placed at their locators";

    const TimeRange range{At("2026-12-11 12:00:00"), At("2026-12-11 18:00:00")};
    orbit::Predictor predictor({*set});
    const auto predicted = [&](const std::string& station) {
        return orbit::FindPasses(predictor, orbit::MakeObserver(places->at(station)), static_cast<double>(*range.from) / 1000.0,
                                 static_cast<double>(*range.to) / 1000.0, 0.0)
            .passes.size();
    };
    // Passes per station: ours and the network station that heard a beacon, all predicted.
    const auto passes = [&](const std::optional<std::string>& station) {
        const Result<std::vector<PassSummary>> found = FindPasses(*m_archive, range, station, LimitTable{});
        EXPECT_TRUE(found) << found.error();
        std::map<std::string, std::size_t> count;
        for (const PassSummary& pass : found ? *found : std::vector<PassSummary>{}) {
            EXPECT_TRUE(pass.maxElevation) << pass.station;
            ++count[pass.station];
        }
        return count;
    };
    ASSERT_GT(predicted("S1"), 1u);
    ASSERT_GT(predicted("F4QUIET-JN18du"), 0u);
    EXPECT_EQ(passes(std::nullopt),
              (std::map<std::string, std::size_t>{{"DL0ABC-JO62qm", predicted("DL0ABC-JO62qm")}, {"S1", predicted("S1")}}));
    EXPECT_EQ(passes("F4QUIET-JN18du"), (std::map<std::string, std::size_t>{{"F4QUIET-JN18du", predicted("F4QUIET-JN18du")}}));
    EXPECT_EQ(passes("S1"), (std::map<std::string, std::size_t>{{"S1", predicted("S1")}}));
}

INSTANTIATE_TEST_SUITE_P(Engines, ArchiveTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

// Logs full of repeats, their times running back and jumping ahead across
// quarter hours, imported by three stations: every import counts alike on
// both engines, and both keep the same beacons with the same first receptions.
TEST(ArchiveEngines, LogsFullOfRepeatsGiveTheSameArchiveOnBoth)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    std::mt19937 random(7);
    std::vector<std::string> logs;
    for (int n = 0; n < 4; ++n) {
        std::vector<std::pair<std::string, int>> beacons;
        std::int64_t seconds = At("2017-05-29T11:00:00Z") / 1000 + std::uniform_int_distribution<int>(-1800, 1800)(random);
        for (int i = 0; i < 2500; ++i) {
            const int step = std::uniform_int_distribution<int>(0, 99)(random);
            seconds += step < 4 ? -std::uniform_int_distribution<int>(1, 1800)(random)
                                : step < 8 ? std::uniform_int_distribution<int>(600, 2400)(random) : step % 20;
            const QString time = QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc()).toString(u"yyyy-MM-dd HH:mm:ss");
            beacons.emplace_back(i < 3 ? "" : time.toStdString(), std::uniform_int_distribution<int>(1, 12)(random));
        }
        logs.push_back(folder.filePath(QStringLiteral("log%1.kss").arg(n)).toStdString());
        test::WriteFile(logs.back(), Pass(beacons));
    }
    const auto archived = [&](const std::string& urlText) {
        std::vector<std::string> result;
        Result<std::unique_ptr<Archive>> opened = Archive::open(*ParseDatabaseUrl(urlText));
        EXPECT_TRUE(opened) << opened.error();
        if (!opened)
            return result;
        const std::unique_ptr<Archive> archive = std::move(opened).value();
        for (std::size_t n = 0; n < logs.size() + 1; ++n) {
            const std::string& log = logs[n % logs.size()];
            const Result<ImportCounts> counts = archive->importLog(log, log, "S" + std::to_string(n % 3), QTimeZone::utc());
            result.push_back(Counts(counts) + counts.error());
        }
        std::vector<std::string> beacons;
        const Result<> read = archive->exportBeacons({}, {}, [&](const ArchivedBeacon& b) {
            beacons.push_back(std::to_string(NumberOf(b.frame)) + "@" + b.rxText);
        });
        EXPECT_TRUE(read) << read.error();
        // Beacons heard at the same instant may come in either order.
        std::sort(beacons.begin(), beacons.end());
        result.insert(result.end(), beacons.begin(), beacons.end());
        return result;
    };
    test::PostgresServer& server = test::SharedPostgres();
    ASSERT_EQ(server.error(), "");
    const std::string database = "engines" + std::to_string(::getpid());
    ASSERT_TRUE(server.createDatabase(database)) << server.error();
    const std::vector<std::string> sqlite = archived("sqlite:" + folder.filePath(QStringLiteral("a.sqlite")).toStdString());
    EXPECT_GT(sqlite.size(), 100u);
    EXPECT_EQ(archived(server.url(database)), sqlite);
}

// The native connections are taken from Qt's drivers in one place, which
// says plainly when a connection is another driver's or not open.
TEST(ArchiveDriverHandle, OnlyAnOpenConnectionOfTheRightDriverGivesOne)
{
    {
        QSqlDatabase sqlite = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("handle_sqlite"));
        EXPECT_EQ(SqliteHandle(sqlite).error(), "the SQLite connection is not open");
        sqlite.setDatabaseName(QStringLiteral(":memory:"));
        ASSERT_TRUE(sqlite.open());
        const Result<sqlite3*> handle = SqliteHandle(sqlite);
        EXPECT_TRUE(handle.ok() && *handle) << handle.error();
        EXPECT_EQ(PostgresHandle(sqlite).error(), "the connection's driver is QSQLITE, not Qt's QPSQL driver");
        EXPECT_EQ(SqliteHandle(QSqlDatabase()).error(), "the connection's driver is none, not Qt's QSQLITE driver");
        sqlite.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("handle_sqlite"));
    {
        QSqlDatabase postgres = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("handle_postgres"));
        EXPECT_EQ(SqliteHandle(postgres).error(), "the connection's driver is QPSQL, not Qt's QSQLITE driver");
        EXPECT_EQ(PostgresHandle(postgres).error(), "the PostgreSQL connection is not open");
    }
    QSqlDatabase::removeDatabase(QStringLiteral("handle_postgres"));
}

// A shared PostgreSQL archive with a role per station and one for viewers,
// granted as the README shows: neither may make tables, a station imports,
// a viewer reads, and a right missing is one line naming it.
TEST(ArchiveRoles, AStationAndAViewerWorkWithTheirGrantsAndAMissingRightIsNamed)
{
    test::PostgresServer& server = test::SharedPostgres();
    ASSERT_EQ(server.error(), "");
    const std::string database = "roles" + std::to_string(::getpid());
    ASSERT_TRUE(server.createDatabase(database)) << server.error();
    const std::string owner = server.url(database);
    ASSERT_TRUE(Archive::open(*ParseDatabaseUrl(owner)));  // the owner makes the schema
    RawStatements(owner, {"CREATE ROLE nixa_b LOGIN PASSWORD 'pw-b'", "CREATE ROLE nixa_v LOGIN PASSWORD 'pw-v'",
                          "REVOKE CREATE ON SCHEMA public FROM PUBLIC",
                          "GRANT SELECT ON schema_version TO nixa_b, nixa_v",
                          "GRANT SELECT, INSERT ON forward_confirmations, element_sets TO nixa_b",
                          "GRANT SELECT, INSERT, UPDATE ON stations, beacons, import_positions TO nixa_b",
                          "GRANT SELECT, INSERT ON receptions TO nixa_b",
                          "GRANT SELECT, INSERT, DELETE ON summaries, reception_sky TO nixa_b",
                          "GRANT SELECT ON stations, beacons, receptions, element_sets, summaries, reception_sky TO nixa_v"});
    const auto as = [&](const std::string& role, const std::string& password) {
        return "postgresql://" + role + ":" + password + "@127.0.0.1:" + std::to_string(server.port()) + "/" + database;
    };
    QTemporaryDir folder;
    const std::string log = folder.filePath("pass.kss").toStdString();
    test::WriteFile(log, Pass({{"2017-05-29 11:00:00", 1}, {"2017-05-29 11:01:00", 2}}));
    {
        Result<std::unique_ptr<Archive>> station = Archive::open(*ParseDatabaseUrl(as("nixa_b", "pw-b")));
        ASSERT_TRUE(station) << station.error();
        const Result<ImportCounts> counts = (*station)->importLog(log, log, "B", QTimeZone::utc());
        EXPECT_EQ(Counts(counts), "2 new, 0 known, 0 again") << counts.error();
        const Result<> kept = (*station)->confirmForward("http://a/", 1, 200);
        EXPECT_TRUE(kept) << kept.error();
    }
    const std::string shown = "postgresql://nixa_v@127.0.0.1:" + std::to_string(server.port()) + "/" + database;
    EXPECT_EQ(Archive::open(*ParseDatabaseUrl(as("nixa_v", "pw-v"))).error(),
              shown + ": the role nixa_v may not read import_positions: see README, roles for a shared archive");
    {
        Result<std::unique_ptr<Archive>> viewer = Archive::open(*ParseDatabaseUrl(as("nixa_v", "pw-v")), Archive::Access::ReadOnly);
        ASSERT_TRUE(viewer) << viewer.error();
        const Result<std::vector<StationSummary>> stations = (*viewer)->stations();
        ASSERT_TRUE(stations) << stations.error();
        EXPECT_EQ(stations->size(), 1u);
    }
    RawStatements(owner, {"REVOKE INSERT ON receptions FROM nixa_b"});
    EXPECT_EQ(Archive::open(*ParseDatabaseUrl(as("nixa_b", "pw-b"))).error(),
              "postgresql://nixa_b@127.0.0.1:" + std::to_string(server.port()) + "/" + database +
                  ": the role nixa_b may not insert into receptions: see README, roles for a shared archive");
    // The program says so in one line, without the driver's own.
    test::Program program(NIXA_ARCHIVE_BIN, {"--db", as("nixa_b", "pw-b"), "--station", "B", "import", log}, folder.path());
    ASSERT_TRUE(program.wait());
    EXPECT_EQ(program.exitCode(), 1);
    EXPECT_EQ(program.err(), "nixa-archive: postgresql://nixa_b@127.0.0.1:" + std::to_string(server.port()) + "/" + database +
                                 ": the role nixa_b may not insert into receptions: see README, roles for a shared archive\n");
}

// A server stopped under an open archive: the import fails with one line,
// and the driver's own warnings stay off standard error.
TEST(ArchivePostgres, AServerStoppedUnderAnImportIsOneMessage)
{
    test::PostgresServer& server = test::SharedPostgres();
    ASSERT_EQ(server.error(), "");
    const std::string database = "stopped" + std::to_string(::getpid());
    ASSERT_TRUE(server.createDatabase(database)) << server.error();
    QTemporaryDir folder;
    const std::string log = folder.filePath("pass.kss").toStdString();
    test::WriteFile(log, Pass({{"2017-05-29 11:00:00", 1}, {"2017-05-29 11:01:00", 2}}));
    std::string error;
    Result<std::unique_ptr<Archive>> archive = Archive::open(*ParseDatabaseUrl(server.url(database)));
    ASSERT_TRUE(archive) << archive.error();
    ASSERT_TRUE(server.stop());
    // Standard error into a file meanwhile.
    const std::string caught = folder.filePath("stderr").toStdString();
    std::fflush(stderr);
    const int saved = ::dup(2);
    const int file = ::open(caught.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(file, 2);
    const Result<ImportCounts> counts = (*archive)->importLog(log, log, "S1", QTimeZone::utc());
    error = counts.error();
    archive = Fail("closed");
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(file);
    ASSERT_TRUE(server.start());
    EXPECT_FALSE(counts);
    EXPECT_TRUE(error.starts_with("postgresql://nixa@127.0.0.1:")) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_EQ(test::ReadFile(caught), "");
}

TEST(ArchiveUrl, PasswordsNeverShow)
{
    const auto url = ParseDatabaseUrl("postgresql://ann:p%40ss@db.example.org:5433/nixa");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->user, "ann");
    EXPECT_EQ(url->password, "p@ss");
    EXPECT_EQ(url->host, "db.example.org");
    EXPECT_EQ(url->port, 5433);
    EXPECT_EQ(url->database, "nixa");
    EXPECT_EQ(url->shown, "postgresql://ann@db.example.org:5433/nixa");
    char argument[] = "postgresql://ann:secret@h/db";
    HidePasswordInArgument(argument);
    EXPECT_STREQ(argument, "postgresql://ann:xxxxxx@h/db");
    for (const char* bad : {"postgresql://ann:secret@/db", "postgresql://h:99999/db", "postgresql://h", "mysql://a:secret@h/db", "sqlite:",
                            "postgresql://ann:ab/secret@h", "mysql://ann:se?cret@h/db", "postgresql://ann:sec@ret@h:99999/db"}) {
        SCOPED_TRACE(bad);
        const Result<DatabaseUrl> parsed = ParseDatabaseUrl(bad);
        EXPECT_FALSE(parsed);
        EXPECT_EQ(parsed.error().find("secret"), std::string::npos) << parsed.error();
        EXPECT_EQ(parsed.error().find("cret"), std::string::npos) << parsed.error();
    }
    // A password whose "/", "?" or "@" was not percent-encoded: read whole, and blanked whole.
    struct Unencoded {
        const char* url;
        const char* password;
        const char* hidden;
    };
    for (const Unencoded& c : {Unencoded{"postgresql://nixa:ab/Secret9@host/db", "ab/Secret9", "postgresql://nixa:xxxxxxxxxx@host/db"},
                               Unencoded{"postgresql://nixa:a?b/c@host:5433/db", "a?b/c", "postgresql://nixa:xxxxx@host:5433/db"},
                               Unencoded{"postgres://nixa:p@ss@host/db", "p@ss", "postgres://nixa:xxxx@host/db"}}) {
        SCOPED_TRACE(c.url);
        const auto parsed = ParseDatabaseUrl(c.url);
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(parsed->password, c.password);
        EXPECT_EQ(parsed->host, "host");
        EXPECT_EQ(parsed->shown.find(c.password), std::string::npos) << parsed->shown;
        std::string text = c.url;
        HidePasswordInArgument(text.data());
        EXPECT_EQ(text, c.hidden);
    }
}

// Each bad input: its exact message, its exit status, and nothing written.
TEST(ArchiveProgram, BadInputGetsOneClearLine)
{
    QTemporaryDir folder;
    const std::string f = folder.path().toStdString();
    test::WriteFile(f + "/notes.sqlite", std::string_view("these are my notes, not a database\n"));
    test::WriteFile(f + "/pass.kss", Pass({{"2017-05-29 11:00:00", 1}}));
    test::WriteFile(f + "/zone.ini", std::string_view("RX_TIME_ZONE = Mars/Olympus\n"));
    // Another program's SQLite database, and an archive of a newer schema, both in rollback-journal mode.
    RawStatements("sqlite:" + f + "/other.sqlite", {"CREATE TABLE notes (text TEXT)", "INSERT INTO notes VALUES ('mine')"});
    RawStatements("sqlite:" + f + "/newer.sqlite", {"CREATE TABLE schema_version (version INTEGER NOT NULL)",
                                                    "INSERT INTO schema_version VALUES (99)", "CREATE TABLE beacons (id INTEGER)"});
    test::WriteFile(f + "/cest.ini", std::string_view("RX_TIME_ZONE = CEST\n"));
    test::PostgresServer& server = test::SharedPostgres();
    ASSERT_EQ(server.error(), "");
    const std::string port = std::to_string(server.port());
    const std::string usage = "Try 'nixa-archive --help' for more information.\n";
    struct Case {
        std::vector<std::string> args;
        int exit;
        std::string message;
        std::vector<std::string> env = {};
    };
    const std::vector<Case> cases = {
        {{"--db", "mysql://ann:secret@h/db", "stations"}, 2,
         "nixa-archive: mysql://ann@h/db is not a database URL (sqlite:PATH or postgresql://[USER[:PASSWORD]@]HOST[:PORT]/DBNAME)\n" + usage},
        {{"--db", "sqlite:" + f + "/notes.sqlite", "import", "pass.kss"}, 1,
         "nixa-archive: sqlite:" + f + "/notes.sqlite: not an SQLite archive: file is not a database\n"},
        {{"--db", "sqlite:" + f + "/other.sqlite", "import", "pass.kss"}, 1,
         "nixa-archive: sqlite:" + f + "/other.sqlite: not a NIXA archive: the database holds other tables\n"},
        {{"--db", "sqlite:" + f + "/newer.sqlite", "import", "pass.kss"}, 1,
         "nixa-archive: sqlite:" + f + "/newer.sqlite: the archive's schema version 99 is newer than this program knows (" + std::to_string(Archive::kSchemaVersion) + ")\n"},
        {{"--db", "sqlite:" + f + "/missing.sqlite", "export", "--list"}, 1,
         "nixa-archive: sqlite:" + f + "/missing.sqlite: no archive there yet: import a log first\n"},
        {{"--db", "postgresql://nixa:wrong-secret@127.0.0.1:" + port + "/postgres", "stations"}, 1,
         "nixa-archive: postgresql://nixa@127.0.0.1:" + port + "/postgres: could not connect: connection to server at \"127.0.0.1\", port " +
             port + " failed: FATAL:  password authentication failed for user \"nixa\"\n"},
        {{"--db", "postgresql://nixa@no-such-host.invalid/nixa", "stations"}, 1,
         "nixa-archive: postgresql://nixa@no-such-host.invalid/nixa: could not connect: could not translate host name "
         "\"no-such-host.invalid\" to address: Name or service not known\n"},
        {{"--db", "sqlite:" + f + "/a.sqlite", "--config", f + "/zone.ini", "import", "pass.kss"}, 2,
         "nixa-archive: conf.ini: RX_TIME_ZONE: no time zone is named 'Mars/Olympus'\n" + usage},
        // An abbreviation is no zone: it would read every text time as UTC.
        {{"--db", "sqlite:" + f + "/a.sqlite", "--config", f + "/cest.ini", "stations"}, 2,
         "nixa-archive: conf.ini: RX_TIME_ZONE: no time zone is named 'CEST'\n" + usage},
        {{"--db", "sqlite:" + f + "/a.sqlite", "export", "--from", "yesterday", "--list"}, 2,
         "nixa-archive: --from takes an ISO 8601 time (2017-05-29T11:00:00Z, 2017-05-29 11:00, 2017-05-29), not 'yesterday'\n" + usage},
        {{"--db", "sqlite:" + f + "/a.sqlite", "export", "--from", "2017-05-29"}, 2,
         "nixa-archive: export: --list, --limits, --json, --csv FILE or --tlm FILE needed\n" + usage},
        {{"--db", "sqlite:" + f + "/a.sqlite", "export", "--json", "--times"}, 2,
         "nixa-archive: export: --times belongs to --csv FILE\n" + usage},
        {{"--db", "sqlite:" + f + "/a.sqlite", "import", "missing.kss"}, 1,
         "nixa-archive: missing.kss could not be read: No such file or directory\n"},
        {{"--db", "sqlite:" + f + "/a.sqlite", "--station", "K\xf6ln", "import", "pass.kss"}, 1,
         "nixa-archive: the station name \"K\\xf6ln\" is not UTF-8: give it in UTF-8\n"},
    };
    std::map<std::string, std::string> contents;
    for (const char* name : {"/notes.sqlite", "/other.sqlite", "/newer.sqlite"})
        contents[name] = test::ReadFile(f + name);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        // The program's own .out and .err aside.
        const auto files = [&] {
            auto snapshot = test::Snapshot(f);
            snapshot.erase(f + "/.out");
            snapshot.erase(f + "/.err");
            return snapshot;
        };
        const auto before = files();
        test::Program program(NIXA_ARCHIVE_BIN, c.args, folder.path(), test::Output::File, {"LC_ALL=C"});
        ASSERT_TRUE(program.wait());
        EXPECT_EQ(program.exitCode(), c.exit);
        EXPECT_EQ(program.err(), c.message);
        EXPECT_EQ(program.err().find("secret"), std::string::npos);
        // Nothing made, and a database that is not ours (or newer) left byte for byte as it was.
        if (c.exit == 2 || !c.args[1].starts_with("sqlite:" + f + "/a.")) {
            EXPECT_EQ(files(), before);
            for (const char* name : {"/notes.sqlite", "/other.sqlite", "/newer.sqlite"})
                EXPECT_EQ(test::ReadFile(f + name), contents.at(name)) << name;
        }
    }
    // The password from PGPASSWORD, as every PostgreSQL client takes it.
    test::Program withEnv(NIXA_ARCHIVE_BIN, {"--db", "postgresql://nixa@127.0.0.1:" + port + "/postgres", "stations"}, folder.path(),
                          test::Output::File, {"LC_ALL=C", std::string("PGPASSWORD=") + test::PostgresServer::kPassword});
    ASSERT_TRUE(withEnv.wait());
    EXPECT_EQ(withEnv.exitCode(), 0) << withEnv.err();
}

// passes lists every station's passes, or with --station that station's alone.
TEST(ArchiveProgram, PassesHonourTheStation)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string f = folder.path().toStdString();
    // S1: two passes (a gap of 11 minutes); S2: one.
    test::WriteFile(f + "/s1.kss", Pass({{"2017-05-29 11:00:00", 1}, {"2017-05-29 11:02:00", 2}, {"2017-05-29 11:13:00", 3}}));
    test::WriteFile(f + "/s2.kss", Pass({{"2017-05-29 11:01:00", 1}}));
    const std::string db = "sqlite:" + f + "/a.sqlite";
    for (const auto& [log, station] : {std::pair{"s1.kss", "S1"}, std::pair{"s2.kss", "S2"}}) {
        test::Program import(NIXA_ARCHIVE_BIN, {"--db", db, "--station", station, "import", log}, folder.path());
        ASSERT_TRUE(import.wait());
        ASSERT_EQ(import.exitCode(), 0) << import.err();
    }
    const std::string s1 = "S1\t2017-05-29T11:00:00.000Z\t2017-05-29T11:02:00.000Z\t2\t0\n"
                           "S1\t2017-05-29T11:13:00.000Z\t2017-05-29T11:13:00.000Z\t1\t0\n";
    const std::string s2 = "S2\t2017-05-29T11:01:00.000Z\t2017-05-29T11:01:00.000Z\t1\t0\n";
    for (const auto& [args, out] : {std::pair{std::vector<std::string>{"passes"}, s1 + s2},
                                    std::pair{std::vector<std::string>{"passes", "--station", "S2"}, s2},
                                    std::pair{std::vector<std::string>{"passes", "--station", "S9"}, std::string()}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        std::vector<std::string> full = {"--db", db};
        full.insert(full.end(), args.begin(), args.end());
        test::Program passes(NIXA_ARCHIVE_BIN, full, folder.path());
        ASSERT_TRUE(passes.wait());
        EXPECT_EQ(passes.exitCode(), 0) << passes.err();
        EXPECT_EQ(passes.out(), out);
    }
}

// An archive in a folder the user may not write (another user's, read-only
// media) is read by export, passes and stations, left as it was, and an
// import says that it is read-only. Run as root, the program runs as nobody.
TEST(ArchiveProgram, AnArchiveInAFolderNoOneMayWriteIsReadAndLeftAsItWas)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string f = folder.path().toStdString();
    ASSERT_EQ(::mkdir((f + "/shelf").c_str(), 0755), 0);
    test::WriteFile(f + "/pass.kss", Pass({{"2017-05-29 11:00:00", 1}, {"2017-05-29 11:01:00", 2}}));
    const std::string db = "sqlite:" + f + "/shelf/a.sqlite";
    test::Program import(NIXA_ARCHIVE_BIN, {"--db", db, "--station", "S1", "import", "pass.kss"}, folder.path());
    ASSERT_TRUE(import.wait());
    ASSERT_EQ(import.exitCode(), 0) << import.err();
    const std::string archive = test::ReadFile(f + "/shelf/a.sqlite");
    ::chmod((f + "/shelf/a.sqlite").c_str(), 0444);
    ::chmod((f + "/shelf").c_str(), 0555);
    ::chmod(f.c_str(), 0777);  // the program's .out and .err, written as nobody
    const auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"--db", db});
        if (::getuid() == 0)
            args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", NIXA_ARCHIVE_BIN});
        auto program = std::make_unique<test::Program>(::getuid() == 0 ? "/usr/bin/setpriv" : NIXA_ARCHIVE_BIN, args, folder.path());
        EXPECT_TRUE(program->wait());
        return program;
    };
    const auto exported = run({"export", "--list"});
    EXPECT_EQ(exported->exitCode(), 0) << exported->err();
    const std::string lines = exported->out();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2) << lines;
    for (const char* command : {"stations", "passes"}) {
        const auto read = run({command});
        EXPECT_EQ(read->exitCode(), 0) << command << ": " << read->err();
        EXPECT_EQ(read->out().substr(0, 3), "S1\t") << command;
    }
    const auto refused = run({"--station", "S2", "import", "pass.kss"});
    EXPECT_EQ(refused->exitCode(), 1);
    const std::string message = refused->err();
    EXPECT_NE(message.find("read-only"), std::string::npos) << message;
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
    EXPECT_EQ(test::ReadFile(f + "/shelf/a.sqlite"), archive);
    ::chmod((f + "/shelf").c_str(), 0755);
}

// The default archive is made for its owner alone, and a link planted at its
// place is refused, not followed.
TEST(ArchiveProgram, TheDefaultArchiveIsItsOwnersAndALinkThereIsRefused)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string f = folder.path().toStdString();
    test::WriteFile(f + "/pass.kss", Pass({{"2017-05-29 11:00:00", 1}}));
    const std::vector<std::string> env = {"LC_ALL=C", "XDG_DATA_HOME=" + f + "/data"};
    test::Program made(NIXA_ARCHIVE_BIN, {"--station", "S1", "import", "pass.kss"}, folder.path(), test::Output::File, env);
    ASSERT_TRUE(made.wait());
    ASSERT_EQ(made.exitCode(), 0) << made.err();
    struct stat info {};
    ASSERT_EQ(::stat((f + "/data/nixa-decoder").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((f + "/data/nixa-decoder/archive.sqlite").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const std::vector<std::string> planted = {"LC_ALL=C", "XDG_DATA_HOME=" + f + "/other"};
    ASSERT_EQ(::mkdir((f + "/other").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((f + "/other/nixa-decoder").c_str(), 0700), 0);
    ASSERT_EQ(::symlink((f + "/target.sqlite").c_str(), (f + "/other/nixa-decoder/archive.sqlite").c_str()), 0);
    for (const std::vector<std::string>& args : {std::vector<std::string>{"import", "pass.kss"}, std::vector<std::string>{"stations"}}) {
        SCOPED_TRACE(args.front());
        test::Program refused(NIXA_ARCHIVE_BIN, args, folder.path(), test::Output::File, planted);
        ASSERT_TRUE(refused.wait());
        EXPECT_EQ(refused.exitCode(), 1);
        EXPECT_EQ(refused.err(), "nixa-archive: sqlite:" + f + "/other/nixa-decoder/archive.sqlite: a symbolic link stands at the default "
                                 "archive's place; it is not followed\n");
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(f + "/target.sqlite")));
    }
}

// --times and --json give each beacon's stored instant in UTC, the log's text
// being in the zone conf.ini names; the values' decimal mark as nixa-export's.
TEST(ArchiveProgram, ExportCarriesTheTimesAsNixaExportDoesWhateverTheLocale)
{
    QTemporaryDir folder;
    const std::string f = folder.path().toStdString();
    // The first beacon has no receive time (exported last); 13:16 in Berlin's summer is 11:16 UTC.
    test::WriteFile(f + "/pass.kss", Pass({{"", 1}, {"2017-05-29 13:16:00", 2}}));
    test::WriteFile(f + "/berlin.ini", std::string_view("RX_TIME_ZONE = Europe/Berlin\nLIMIT_1 = 5.0 5.45 14.5 15.0\n"));
    const std::string db = "sqlite:" + f + "/a.sqlite";
    const auto run = [&](std::vector<std::string> args, const char* lang = "LC_ALL=C") {
        args.insert(args.begin(), {"--db", db, "--config", f + "/berlin.ini"});
        test::Program program(NIXA_ARCHIVE_BIN, args, folder.path(), test::Output::File, {lang});
        EXPECT_TRUE(program.wait());
        EXPECT_EQ(program.exitCode(), 0) << program.err();
        return program.out();
    };
    run({"import", "pass.kss"});
    const std::string zeros = "\"path\":\"\\u0000\\u0000\\u0000\\u0000\\u0000 -> \\u0000\\u0000\\u0000\\u0000\\u0000\\u0000\","
                              "\"text\":\"\\u0000\\u0000\\u0000\\u0000\\u0000\\u0000\\u0000\\u0000\\u0000\\u0000\\u0000\",";
    const std::string json = "{\"n\":1,\"rx_time_utc\":\"2017-05-29T11:16:00Z\",\"obc_time_utc\":\"2000-01-01T00:00:02Z\"," + zeros +
                             "\"values\":[2,3,-1000,0,0,-15,-15,-15,0,0,0]}\n"
                             "{\"n\":2,\"rx_time_utc\":null,\"obc_time_utc\":\"2000-01-01T00:00:01Z\"," + zeros +
                             "\"values\":[1,3,-1000,0,0,-15,-15,-15,0,0,0]}\n";
    const std::string header =
        "n;rx_time_utc;obc_time_utc;Mode;Batt Voltage [V];Batt Current [mA];3V3 Bus Current [mA];5V Bus Current [mA];"
        "COMM Temperature [C];EPS Temperature [C];Battery Temperature [C];Power Info;Services enabled;Services running;\r\n";
    const std::string csv = header +
                            "1;2017-05-29T11:16:00Z;2000-01-01T00:00:02Z;2.0;3.0;-1000.0;0.0;0.0;-15.0;-15.0;-15.0;0.0;0.0;0.0;\r\n"
                            "2;;2000-01-01T00:00:01Z;1.0;3.0;-1000.0;0.0;0.0;-15.0;-15.0;-15.0;0.0;0.0;0.0;\r\n";
    for (const char* lang : {"LC_ALL=C", "LANG=de_DE.UTF-8"}) {
        SCOPED_TRACE(lang);
        EXPECT_EQ(run({"export", "--json"}, lang), json);
        EXPECT_EQ(run({"export", "--csv", f + "/t.csv", "--times"}, lang), f + "/t.csv has been written\n");
        std::string expected = csv;
        if (std::string(lang) != "LC_ALL=C")
            std::replace(expected.begin() + static_cast<std::ptrdiff_t>(header.size()), expected.end(), '.', ',');
        EXPECT_EQ(test::ReadFile(f + "/t.csv"), expected);
    }
    // --limits with --json: the objects' member, no --list lines; --list keeps the log's own text.
    std::string limited = json;
    for (std::size_t at = 0; (at = limited.find("]}\n", at)) != std::string::npos; at += 3)
        limited.replace(at, 3, "],\"limits\":\"1:red\"}\n");
    EXPECT_EQ(run({"export", "--json", "--limits"}), limited);
    EXPECT_EQ(run({"export", "--list"}).substr(0, 22), "1\t2017-05-29 13:16:00\t");
}

// With element sets and the station's place: elements import names a bad set
// by its line and stores the rest, export carries each beacon's sky as
// nixa-export does with the same sets, and passes are predicted.
TEST(ArchiveProgram, ElementSetsGiveTheExportsTheSkyAndThePassesTheirPrediction)
{
    QTemporaryDir folder;
    const std::string f = folder.path().toStdString();
    test::WriteFile(f + "/pass.kss", Pass({{"2026-12-11 14:03:00", 1}, {"2026-12-11 14:03:30", 2}, {"2026-12-11 20:00:00", 3}}));
    test::WriteFile(f + "/conf.ini", std::string_view("CALLSIGN = DL0TST\nLATITUDE = 52.52\nLONGITUDE = 13.40\nALTITUDE = 35\n"
                                                      "BEACON_INTERVAL = 60\n"));
    // The first set's second line has a wrong check digit.
    test::WriteFile(f + "/sets.tle", std::string_view(
        "NIXA\n"
        "1 59001U 24042B   26345.50000000  .00012345  00000-0  61234-3 0  9996\n"
        "2 59001  97.4512 123.4567 0012345 100.2000 260.0000 15.21000000 12347\n"
        "NIXA\n"
        "1 59001U 24042B   26345.50000000  .00012345  00000-0  61234-3 0  9996\n"
        "2 59001  97.4512 123.4567 0012345 100.2000 260.0000 15.21000000 12348\n"));
    const std::string db = "sqlite:" + f + "/a.sqlite";
    const auto run = [&](const char* program, std::vector<std::string> args, int exit = 0) {
        args.insert(args.begin(), {"--config", f + "/conf.ini"});
        if (std::string(program) == NIXA_ARCHIVE_BIN)
            args.insert(args.begin(), {"--db", db});
        test::Program run(program, args, folder.path(), test::Output::File, {"LC_ALL=C"});
        EXPECT_TRUE(run.wait());
        EXPECT_EQ(run.exitCode(), exit) << run.err();
        return std::pair(run.out(), run.err());
    };
    run(NIXA_ARCHIVE_BIN, {"import", "pass.kss"});
    const std::string plainJson = run(NIXA_ARCHIVE_BIN, {"export", "--json"}).first;
    EXPECT_EQ(plainJson.find("elevation"), std::string::npos);
    EXPECT_EQ(run(NIXA_ARCHIVE_BIN, {"elements", "import", "sets.tle"}, 1),
              std::pair(std::string("sets.tle: 1 new, 0 already stored; 3 receptions placed in the sky anew\n"),
                        std::string("nixa-archive: sets.tle:3: line 2: checksum 7 does not match the line's 8\n")));

    const std::string json = run(NIXA_ARCHIVE_BIN, {"export", "--json"}).first;
    std::string expected = plainJson;
    const char* skies[] = {",\"elevation\":1.37,\"azimuth\":19.50,\"sunlight\":\"sunlit\"}\n",
                           ",\"elevation\":3.43,\"azimuth\":20.92,\"sunlight\":\"sunlit\"}\n",
                           ",\"elevation\":-31.42,\"azimuth\":77.38,\"sunlight\":\"umbra\"}\n"};
    std::size_t at = 0;
    for (const char* sky : skies) {
        at = expected.find("}\n", at);
        expected.replace(at, 2, sky);
        at += std::strlen(sky);
    }
    EXPECT_EQ(json, expected);
    EXPECT_EQ(run(NIXA_EXPORT_BIN, {"--tle", "sets.tle", "--json", "pass.kss"}).first, json);
    run(NIXA_ARCHIVE_BIN, {"export", "--csv", f + "/a.csv", "--times"});
    run(NIXA_EXPORT_BIN, {"--tle", "sets.tle", "--csv", "--times", "pass.kss"});
    const std::string csv = test::ReadFile(f + "/a.csv");
    EXPECT_EQ(csv, test::ReadFile(f + "/pass.csv"));
    EXPECT_NE(csv.find("Services running;elevation;azimuth;sunlight;\r\n"), std::string::npos);
    EXPECT_NE(csv.find(";0.0;-31.42;77.38;umbra;\r\n"), std::string::npos);
    // --tle without the station's place says what is missing.
    test::WriteFile(f + "/unplaced.ini", std::string_view("CALLSIGN = DL0TST\n"));
    test::Program unplaced(NIXA_EXPORT_BIN, {"--config", f + "/unplaced.ini", "--tle", "sets.tle", "--json", "pass.kss"}, folder.path());
    ASSERT_TRUE(unplaced.wait());
    EXPECT_EQ(unplaced.exitCode(), 2);
    EXPECT_NE(unplaced.err().find("nixa-export: --tle: the station is not placed: set LATITUDE and LONGITUDE"), std::string::npos)
        << unplaced.err();

    // The afternoon's pass by prediction (its 11 minutes hold 12 beacons a minute apart), then
    // the one after it, heard by none; the evening's beacons below the horizon by the gap rule.
    EXPECT_EQ(run(NIXA_ARCHIVE_BIN, {"passes"}).first,
              "DL0TST\t2026-12-11T14:02:38.517Z\t2026-12-11T14:13:56.226Z\t2\t0\t41.57\t12\n"
              "DL0TST\t2026-12-11T15:36:40.977Z\t2026-12-11T15:47:05.787Z\t0\t0\t20.84\t11\n"
              "DL0TST\t2026-12-11T17:12:16.041Z\t2026-12-11T17:16:26.414Z\t0\t0\t1.55\t5\n"
              "DL0TST\t2026-12-11T20:00:00.000Z\t2026-12-11T20:00:00.000Z\t1\t0\n");
}

}  // namespace
}  // namespace nixa

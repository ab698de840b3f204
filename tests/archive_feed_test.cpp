// A live session's record log fed into the archive as it grows: through an
// outage of the database, across a restart, and from nixa-receive --archive.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <set>

#include "archive/archive.h"
#include "archive/archive_feed.h"
#include "tests/support/fixtures.h"
#include "tests/support/kiss_server.h"
#include "tests/support/postgres_server.h"
#include "tests/support/program.h"

namespace nixa {
namespace {

using test::Bytes;
using test::KissFrame;
using test::operator+;

// A beacon told apart from the others by the bytes of its OBC time.
Bytes BeaconNumber(int n)
{
    return test::Beacon({{22, static_cast<std::uint8_t>(n)}, {23, static_cast<std::uint8_t>(n >> 8)}});
}

int NumberOf(const std::string& frame) { return static_cast<std::uint8_t>(frame[21]) | static_cast<std::uint8_t>(frame[22]) << 8; }

class ArchiveFeedTest : public testing::Test {
protected:
    std::string path(const char* name) const { return m_dir.filePath(name).toStdString(); }

    // Beacons first to last appended to the log, each after its timestamp frame, as a session records them.
    void record(int first, int last)
    {
        std::ofstream log(path("live.kss"), std::ios::binary | std::ios::app);
        for (int n = first; n <= last; ++n) {
            const Bytes bytes = KissFrame(test::TimestampFrame("2017-05-29 11:" + std::to_string(10 + n / 60) + ":" +
                                                                (n % 60 < 10 ? "0" : "") + std::to_string(n % 60))) +
                                KissFrame(BeaconNumber(n));
            log.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
    }

    std::unique_ptr<ArchiveFeed> feed(const std::string& url)
    {
        const Result<DatabaseUrl> parsed = ParseDatabaseUrl(url);
        EXPECT_TRUE(parsed) << parsed.error();
        auto made = std::make_unique<ArchiveFeed>(*parsed, path("live.kss"), "DK0X", QTimeZone::utc());
        made->setRetryInterval(200);
        QObject::connect(made.get(), &ArchiveFeed::message, [this](const QString& line) { m_said.push_back(line.toStdString()); });
        return made;
    }

    // The beacons' numbers in the archive, each as often as it is there.
    std::multiset<int> archived(const std::string& url)
    {
        const Result<DatabaseUrl> parsed = ParseDatabaseUrl(url);
        EXPECT_TRUE(parsed) << parsed.error();
        const Result<std::unique_ptr<Archive>> archive = parsed ? Archive::open(*parsed) : parsed.failure();
        EXPECT_TRUE(archive) << archive.error();
        std::multiset<int> numbers;
        if (archive) {
            const Result<> read = (*archive)->exportBeacons({}, std::nullopt, [&](const ArchivedBeacon& b) { numbers.insert(NumberOf(b.frame)); });
            EXPECT_TRUE(read) << read.error();
        }
        return numbers;
    }

    static std::multiset<int> Numbers(int first, int last)
    {
        std::multiset<int> numbers;
        for (int n = first; n <= last; ++n)
            numbers.insert(n);
        return numbers;
    }

    QTemporaryDir m_dir;
    std::vector<std::string> m_said;
};

TEST_F(ArchiveFeedTest, AnOutageOfTheServerLosesNothingAndStoresNothingTwice)
{
    test::PostgresServer server;
    ASSERT_EQ(server.error(), "");
    ASSERT_TRUE(server.createDatabase("feed")) << server.error();
    const std::string url = server.url("feed");
    const std::string shown = "postgresql://nixa@127.0.0.1:" + std::to_string(server.port()) + "/feed";

    std::unique_ptr<ArchiveFeed> live = feed(url);
    live->start();
    for (int n = 1; n <= 20; ++n) {
        record(n, n);
        live->beaconRecorded();
    }
    ASSERT_TRUE(test::SpinUntil([&] { return live->state() == ArchiveFeed::State::Storing && live->stored() == 20; }));

    // Mid-stream the server goes; reception and recording go on.
    ASSERT_TRUE(server.stop()) << server.error();
    for (int n = 21; n <= 40; ++n) {
        record(n, n);
        live->beaconRecorded();
    }
    ASSERT_TRUE(test::SpinUntil([&] { return live->state() == ArchiveFeed::State::Unreachable; }));
    record(41, 50);
    live->beaconRecorded();
    ASSERT_TRUE(server.start()) << server.error();
    ASSERT_TRUE(test::SpinUntil([&] { return live->state() == ArchiveFeed::State::Storing; }));
    ASSERT_TRUE(test::SpinUntil([&] { return live->stored() >= 50 && m_said.size() >= 3; }));
    live.reset();
    EXPECT_EQ(archived(url), Numbers(1, 50));

    // Said once per change of state, never with the password.
    ASSERT_EQ(m_said.size(), 3u) << testing::PrintToString(m_said);
    EXPECT_EQ(m_said[0], "archiving to " + shown);
    EXPECT_EQ(m_said[1].rfind("archive " + shown + " cannot be reached: ", 0), 0u) << m_said[1];
    EXPECT_NE(m_said[1].find("; its beacons wait in the record log"), std::string::npos) << m_said[1];
    EXPECT_EQ(m_said[2].rfind("archive " + shown + " reachable again: ", 0), 0u) << m_said[2];
    for (const std::string& line : m_said)
        EXPECT_EQ(line.find(test::PostgresServer::kPassword), std::string::npos) << line;

    // Down when the session ends: the next run on the same log catches up.
    live = feed(url);
    live->start();
    ASSERT_TRUE(test::SpinUntil([&] { return live->state() == ArchiveFeed::State::Storing; }));
    ASSERT_TRUE(server.stop()) << server.error();
    record(51, 60);
    live->beaconRecorded();
    ASSERT_TRUE(test::SpinUntil([&] { return live->state() == ArchiveFeed::State::Unreachable; }));
    live.reset();
    ASSERT_TRUE(server.start()) << server.error();
    live = feed(url);
    live->start();
    live->finish();
    EXPECT_EQ(archived(url), Numbers(1, 60));
}

TEST_F(ArchiveFeedTest, SqliteIsFedAsTheLogGrowsAndARestartCatchesUp)
{
    const std::string url = "sqlite:" + path("archive.sqlite");
    std::unique_ptr<ArchiveFeed> live = feed(url);
    record(1, 5);  // recorded before: a log appended to
    live->start();
    for (int n = 6; n <= 30; ++n) {
        record(n, n);
        live->beaconRecorded();
    }
    ASSERT_TRUE(test::SpinUntil([&] { return live->stored() == 30 && !m_said.empty(); }));
    // The end stores what came after the last import.
    record(31, 35);
    live->beaconRecorded();
    live->finish();
    EXPECT_EQ(archived(url), Numbers(1, 35));
    EXPECT_EQ(m_said, (std::vector<std::string>{"archiving to " + url}));

    record(36, 40);  // recorded without the archive
    live = feed(url);
    live->start();
    live->finish();
    EXPECT_EQ(archived(url), Numbers(1, 40));
}

// Recording that moved on to a new log (the old one renamed away, as logrotate
// does, or removed) loses nothing: the old one is read to its end, the new one whole.
TEST_F(ArchiveFeedTest, ALogRenamedAwayIsReadToItsEndAndTheNewOneWhole)
{
    for (const bool removed : {false, true}) {
        SCOPED_TRACE(removed ? "removed" : "renamed away");
        const std::string url = "sqlite:" + path(removed ? "removed.sqlite" : "renamed.sqlite");
        ::unlink(path("live.kss").c_str());
        record(1, 5);
        std::unique_ptr<ArchiveFeed> live = feed(url);
        live->start();
        ASSERT_TRUE(test::SpinUntil([&] { return live->stored() == 5; }));
        record(6, 10);  // not yet imported when the log goes
        ASSERT_EQ(removed ? ::unlink(path("live.kss").c_str()) : ::rename(path("live.kss").c_str(), path("live.kss.1").c_str()), 0);
        record(11, 12);
        live->beaconRecorded();
        live->finish();
        EXPECT_EQ(archived(url), Numbers(1, 12));
    }
}

TEST_F(ArchiveFeedTest, NixaReceiveStoresEachBeaconItRecords)
{
    test::KissServer kiss;
    const std::string url = "sqlite:" + path("archive.sqlite");
    test::Program receive(NIXA_RECEIVE_BIN, {"--quiet", "--count", "3", "--record", "pass.kss", "--archive", url, kiss.address().toStdString()},
                          m_dir.path());
    ASSERT_TRUE(kiss.waitForClient());
    kiss.send(KissFrame(test::TimestampFrame("2017-05-29 11:16:00")) + KissFrame(BeaconNumber(1)) + KissFrame(BeaconNumber(2)) +
              KissFrame(BeaconNumber(3)));
    ASSERT_TRUE(receive.wait());
    EXPECT_EQ(receive.exitCode(), 0) << receive.err();
    EXPECT_NE(receive.err().find("archiving to " + url + "\n"), std::string::npos) << receive.err();
    EXPECT_EQ(archived(url), Numbers(1, 3));

    // A URL that does not parse is a usage error, before anything is recorded.
    test::Program bad(NIXA_RECEIVE_BIN, {"--archive=mysql://a/b", "--record", "other.kss", "a:1"}, m_dir.path());
    ASSERT_TRUE(bad.wait());
    EXPECT_EQ(bad.exitCode(), 2);
    EXPECT_EQ(bad.err(), "nixa-receive: mysql://a/b is not a database URL (sqlite:PATH or postgresql://[USER[:PASSWORD]@]HOST[:PORT]/DBNAME)\n"
                         "Try 'nixa-receive --help' for more information.\n");
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(path("other.kss"))));
}

}  // namespace
}  // namespace nixa

// The live receiving core against a local KISS server and a serial line: what
// it shows, and that reading its record log afterwards shows exactly the same.
#include <gtest/gtest.h>

#include <filesystem>

#include <QDateTime>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimeZone>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "decoder/kiss_reader.h"
#include "live/kiss_source.h"
#include "tests/support/fixtures.h"
#include "tests/support/kiss_server.h"

namespace nixa {
namespace {

using test::Beacon;
using test::Bytes;
using test::KissFrame;
using test::MillisecondFrame;
using test::TimestampFrame;
using test::operator+;

// Each row is parsed, and a row with an empty expected name must be refused with an error text.
// Otherwise the parsed name must match, and so must the baud rate, which is 9600 unless "@N"
// follows a device path. The refused rows cover a missing or empty port, port 0, a port above
// 65535, an IPv6 host without brackets, a non-numeric or empty baud rate, and empty text.
TEST(SourceAddress, ParsesServersAndDevices)
{
    // The baud member has a default, so only the row that gives 19200 needs a third value; every
    // other row expects 9600.
    const struct {
        const char* text;
        const char* name;  // empty: refused
        qint32 baud = 9600;
    } rows[] = {
        {"localhost:8001", "localhost:8001"},
        {"127.0.0.1:1", "127.0.0.1:1"},
        {"[::1]:8001", "[::1]:8001"},
        {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"/dev/ttyUSB0@19200", "/dev/ttyUSB0", 19200},
        {"localhost", ""},
        {"localhost:", ""},
        {"localhost:0", ""},
        {"localhost:65536", ""},
        {"::1:8001", ""},
        {"/dev/ttyUSB0@fast", ""},
        {"/dev/ttyUSB0@", ""},
        {"", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const Result<SourceAddress> source = ParseSource(row.text);
        // An empty name is found by its first character, so a refused row never compares its name.
        if (*row.name == '\0') {
            EXPECT_FALSE(source);
            EXPECT_FALSE(source.error().empty());
            continue;
        }
        // ASSERT rather than EXPECT, so that a failed parse stops the row before the arrow
        // operator reaches into a result that holds only an error.
        ASSERT_TRUE(source) << source.error();
        EXPECT_EQ(source->name(), row.name);
        EXPECT_EQ(source->baudRate, row.baud);
    }
}

// The delay doubles from 1 s with each attempt and is capped at 30 s. The attempt-1000 check shows
// the cap still holds far out.
TEST(SourceAddress, RetryDelaysAndRecordLogName)
{
    // Attempt 6 would give 32 s by doubling, which the cap brings down to 30.
    const int expected[] = {1, 2, 4, 8, 16, 30, 30, 30};
    for (int attempt = 1; attempt <= 8; ++attempt)
        EXPECT_EQ(RetryDelaySeconds(attempt), expected[attempt - 1]) << "attempt " << attempt;
    EXPECT_EQ(RetryDelaySeconds(1000), 30);
    // Berlin in June is two hours ahead of UTC, so 10:05:09 local time becomes 08:05:09 in the
    // name: the record log is named in UTC.
    const QDateTime berlin(QDate(2026, 6, 12), QTime(10, 5, 9), QTimeZone("Europe/Berlin"));
    EXPECT_EQ(RecordLogName(berlin), "nixa-20260612-080509.kss");
}

// Splits a record log back into its KISS frames, in file order, so tests can check the exact
// frames written and not only the decoded records.
std::vector<Bytes> LogFrames(const std::string& path)
{
    std::vector<Bytes> frames;
    // The callback copies each frame's bytes, so the vector keeps them after the deframer's buffer
    // is reused; finish() is called once the whole file has been fed.
    KissDeframer deframer([&](const std::uint8_t* f, std::size_t n) { frames.emplace_back(f, f + n); });
    const Bytes bytes = test::FromText(test::ReadFile(path));
    deframer.feed(bytes.data(), bytes.size());
    deframer.finish();
    return frames;
}

// Uses the same fixed-width layout as RxTime, so plain string comparison orders two times
// correctly; tests use it as lower and upper bounds on a time made from a beacon's arrival.
QString UtcNowText() { return QDateTime::currentDateTimeUtc().toString("yyyy-MM-dd HH:mm:ss"); }

// Runs a KissSource that records into a temporary log and fills m_store. The fixture collects the
// state texts, the beacons shown and the record errors that the source signals.
class LiveSourceTest : public testing::Test {
protected:
    LiveSourceTest()
    {
        QObject::connect(&m_source, &KissSource::stateChanged, [this](KissSource::State, const QString& text) { m_states << text; });
        // The frame is copied into m_shown when the signal arrives, so later changes to the store
        // cannot alter what counts as shown.
        QObject::connect(&m_source, &KissSource::beaconDecoded, [this](int n) { m_shown.push_back(m_store.Frame(n)); });
        QObject::connect(&m_source, &KissSource::recordError, [this](const QString& message) { m_errors << message; });
    }

    std::string logPath() const { return m_dir.filePath("live.kss").toStdString(); }

    // Starts a session on the test's server and waits until it is connected.
    bool connectToServer()
    {
        // The three steps short-circuit, so a failed start skips the waits. Connected is awaited
        // last, because the server accepting the connection comes before the source reports it.
        return m_source.start(*ParseSource(m_server.address()), logPath()) && m_server.waitForClient() &&
               test::SpinUntil([&] { return m_source.state() == KissSource::State::Connected; });
    }
    bool waitForShown(std::size_t count)
    {
        return test::SpinUntil([&] { return m_shown.size() >= count; });
    }

    // The invariant: opening the record log afterwards gives exactly the records shown live.
    void expectLogGivesWhatWasShown()
    {
        // The session is stopped first, so the log is complete before it is read back.
        m_source.stop();
        BeaconStore read;
        const KissReadResult result = ReadKissFile(read, logPath());
        ASSERT_FALSE(result.error);
        // The counts must match before any pair is compared; records in the store are numbered
        // from 1, and m_shown from 0.
        ASSERT_EQ(static_cast<std::size_t>(read.FrameCount()), m_shown.size());
        for (std::size_t i = 0; i < m_shown.size(); ++i) {
            SCOPED_TRACE("record " + std::to_string(i + 1));
            const BeaconFrame& a = read.Frame(static_cast<int>(i + 1));
            const BeaconFrame& b = m_shown[i];
            EXPECT_EQ(a.Value, b.Value);
            EXPECT_EQ(a.RxTime.view(), b.RxTime.view());
            EXPECT_EQ(a.Path.view(), b.Path.view());
            EXPECT_EQ(a.BeaconText.view(), b.BeaconText.view());
            EXPECT_EQ(a.ObcSeconds, b.ObcSeconds);
        }
    }

    QTemporaryDir m_dir;
    test::KissServer m_server;
    BeaconStore m_store;
    // Declared after m_store because it is built with a reference to it, and members are built in
    // declaration order.
    KissSource m_source{m_store};
    std::vector<BeaconFrame> m_shown;
    QStringList m_states;
    QStringList m_errors;
};

// The same two-frame stream is sent once for every split point. The beacon's last byte is its
// closing FEND, which always falls in the second part, so the first part alone must add nothing.
TEST_F(LiveSourceTest, FramesSplitAtEveryByteAreTakenOnlyOnTheirClosingFend)
{
    ASSERT_TRUE(connectToServer());
    // Bytes 0xC0 and 0xDB must be escaped inside a KISS frame, so some splits cut through an
    // escape sequence.
    const Bytes stream = KissFrame(TimestampFrame("2017-05-28 10:11:12")) + KissFrame(Beacon({{26, 0xC0}, {27, 0xDB}, {28, 7}}));
    for (std::size_t split = 1; split < stream.size(); ++split) {
        SCOPED_TRACE("split after byte " + std::to_string(split));
        m_server.send(Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(split)));
        // After split n, n-1 beacons came from earlier passes; a beacon taken early would make the
        // count n.
        EXPECT_EQ(m_shown.size(), split - 1);
        m_server.send(Bytes(stream.begin() + static_cast<std::ptrdiff_t>(split), stream.end()));
        ASSERT_TRUE(waitForShown(split));
        EXPECT_EQ(m_shown.back().Value[0], 0xC0);
        // Byte 28 holding 7 gives 1000 × (7 − 127) / 127, about −944.88, computed the same way so
        // the values compare exactly.
        EXPECT_EQ(m_shown.back().Value[2], 1000.0 * (7 - 127) / 127);
        EXPECT_EQ(m_shown.back().RxTime, "2017-05-28 10:11:12");
    }
    // Every beacon came after the server's own timestamp frame: none was added.
    EXPECT_EQ(LogFrames(logPath()).size(), 2 * m_shown.size());
    expectLogGivesWhatWasShown();
}

TEST_F(LiveSourceTest, ServerTimestampsAreKeptAndMissingOnesMadeFromTheArrival)
{
    ASSERT_TRUE(connectToServer());
    // b1 follows the text timestamp, and b3 follows the millisecond one. b2 and b4 come after a
    // beacon and after the unknown two-byte frame, so neither has a timestamp frame right before
    // it.
    const Bytes text = TimestampFrame("2017-05-28 10:11:12"), ms = MillisecondFrame(1781251200123ULL), other{0x00, 0x11};
    const Bytes b1 = Beacon({{26, 1}}), b2 = Beacon({{26, 2}}), b3 = Beacon({{26, 3}}), b4 = Beacon({{26, 4}});
    // An endless frame first: dropped at the limit, and reading goes on at the next FEND.
    Bytes endless(200 * 1024, 0x41);
    // That makes 204800 bytes after an opening FEND with no closing one.
    endless[0] = FEND;
    const QString before = UtcNowText();
    m_server.send(endless + KissFrame(text) + KissFrame(b1) + KissFrame(b2) + KissFrame(ms) + KissFrame(b3) + KissFrame(other) +
                  KissFrame(b4));
    ASSERT_TRUE(waitForShown(4));
    const QString after = UtcNowText();

    EXPECT_EQ(m_shown[0].RxTime, "2017-05-28 10:11:12");
    EXPECT_EQ(m_shown[2].RxTime, "2026-06-12 08:00:00");
    // b2 and b4 (indexes 1 and 3) must carry times made when they arrived, which lie between the
    // two clock readings taken around the send.
    for (const int made : {1, 3}) {
        SCOPED_TRACE("beacon " + std::to_string(made + 1));
        const QString rx = QString::fromLatin1(m_shown[static_cast<std::size_t>(made)].RxTime.str());
        EXPECT_TRUE(before <= rx && rx <= after) << rx.toStdString();
    }

    const std::vector<Bytes> logged = LogFrames(logPath());
    ASSERT_EQ(logged.size(), 9u);
    // Seven frames from the server plus two made by the session: each empty entry stands for a
    // 9-byte frame starting 0x09, written before the beacon that lacked a timestamp. The endless
    // frame is not logged.
    const std::vector<Bytes> kept{text, b1, {}, b2, ms, b3, other, {}, b4};
    for (std::size_t i = 0; i < kept.size(); ++i) {
        SCOPED_TRACE("logged frame " + std::to_string(i + 1));
        if (kept[i].empty()) {
            ASSERT_EQ(logged[i].size(), 9u);
            EXPECT_EQ(logged[i][0], 0x09);
        } else {
            EXPECT_EQ(logged[i], kept[i]);
        }
    }
    expectLogGivesWhatWasShown();
}

// A frame cut by the dropped connection must not be joined with bytes from the next connection.
TEST_F(LiveSourceTest, ReconnectsAfterTheServerRestartsAndDropsTheFrameCutOff)
{
    ASSERT_TRUE(connectToServer());
    const Bytes cut = KissFrame(Beacon({{26, 2}}));
    const auto half = static_cast<std::ptrdiff_t>(cut.size() / 2);
    m_server.send(KissFrame(Beacon({{26, 1}})) + Bytes(cut.begin(), cut.begin() + half));
    ASSERT_TRUE(waitForShown(1));

    m_server.dropClient();
    m_server.close();
    const QString x = m_server.address();
    // Five states are the connect, the loss and the refused retry made while the server is closed.
    ASSERT_TRUE(test::SpinUntil([&] { return m_states.size() >= 5; }));
    // Listening again lets the next retry connect.
    ASSERT_TRUE(m_server.listen());
    ASSERT_TRUE(m_server.waitForClient());
    ASSERT_TRUE(test::SpinUntil([&] { return m_source.state() == KissSource::State::Connected; }));
    // The rest of the cut frame, then a whole one: only the whole one is taken.
    m_server.send(Bytes(cut.begin() + half, cut.end()) + KissFrame(Beacon({{26, 3}})));
    ASSERT_TRUE(waitForShown(2));
    EXPECT_EQ(m_shown[0].Value[0], 1);
    EXPECT_EQ(m_shown[1].Value[0], 3);
    expectLogGivesWhatWasShown();

    // The retry delays 1 s and 2 s are RetryDelaySeconds for attempts 1 and 2. The final
    // "disconnected" comes from the stop() inside expectLogGivesWhatWasShown.
    EXPECT_EQ(m_states, QStringList({
                            "connecting to " + x,
                            "connected to " + x,
                            "connection to " + x + " lost: The remote host closed the connection; retrying in 1 s",
                            "connecting to " + x,
                            "connection to " + x + " lost: Connection refused; retrying in 2 s",
                            "connecting to " + x,
                            "connected to " + x,
                            "disconnected from " + x,
                        }));
}

TEST_F(LiveSourceTest, ALogThatCannotBeWrittenEndsTheSessionWithNothingShown)
{
    const QString missing = m_dir.filePath("none/live.kss");
    // The log's parent folder does not exist, so start fails before any connection.
    EXPECT_FALSE(m_source.start(*ParseSource(m_server.address()), missing.toStdString()));
    EXPECT_EQ(m_errors, QStringList{missing + " could not be written: No such file or directory"});
    // The state stays Stopped and no state text is emitted: the log is opened before the source
    // is.
    EXPECT_EQ(m_source.state(), KissSource::State::Stopped);
    EXPECT_TRUE(m_states.isEmpty());

    // A device is no log: refused before it is opened.
    m_errors.clear();
    // /dev/full is a character device, refused by its file type before it is opened.
    EXPECT_FALSE(m_source.start(*ParseSource(m_server.address()), "/dev/full"));
    EXPECT_EQ(m_errors, QStringList{"/dev/full is not a regular file; not recording into it"});

    // The log opens, and the first write fails.
    m_errors.clear();
    // With the size limit held by this object for the rest of the test, the log opens, but writing
    // the first frames fails with the text of EFBIG.
    const test::FileSizeLimit full(40);
    ASSERT_TRUE(m_source.start(*ParseSource(m_server.address()), logPath()));
    ASSERT_TRUE(m_server.waitForClient());
    m_server.send(KissFrame(TimestampFrame("2017-05-28 10:11:12")) + KissFrame(Beacon()));
    ASSERT_TRUE(test::SpinUntil([&] { return m_source.state() == KissSource::State::Stopped; }));
    EXPECT_EQ(m_errors, QStringList{QString::fromStdString(logPath()) + " could not be written: File too large"});
    // The beacon whose record could not be written is neither shown nor stored, so a beacon is
    // shown only once it is recorded.
    EXPECT_TRUE(m_shown.empty());
    EXPECT_EQ(m_store.FrameCount(), 0);
}

// The client's own socket to the test's server, among the test's descriptors.
int ClientSocket(quint16 serverPort)
{
    // Only the client's own socket has the server's port as its peer port. The server's accepted
    // socket has the client's ephemeral port as peer, so it is not matched. If no descriptor from
    // 3 to 1023 matches, the result is -1.
    for (int fd = 3; fd < 1024; ++fd) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        int type = 0;
        socklen_t typeLength = sizeof type;
        if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) == 0 && type == SOCK_STREAM &&
            ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && peer.sin_family == AF_INET &&
            ntohs(peer.sin_port) == serverPort)
            return fd;
    }
    return -1;
}

int SocketOption(int fd, int level, int name)
{
    // The result is -1 when getsockopt fails, which matches none of the expected option values.
    int value = -1;
    socklen_t length = sizeof value;
    return ::getsockopt(fd, level, name, &value, &length) == 0 ? value : -1;
}

// A peer that vanishes without a word is found by keepalive, with timers short
// enough for a pass; and a source silent for longer than the silence timeout
// counts as lost, while one that keeps talking does not.
TEST_F(LiveSourceTest, KeepaliveWatchesTheConnectionAndASilentSourceCountsAsLost)
{
    // The silence timeout is 300 ms, short enough for the test.
    m_source.setSilenceTimeout(300);
    ASSERT_TRUE(connectToServer());
    const int fd = ClientSocket(m_server.port());
    ASSERT_GE(fd, 0);
    // With idle 30 s, interval 10 s and count 3, a peer that vanished is found after about 30 + 3
    // × 10 = 60 s.
    EXPECT_EQ(SocketOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(SocketOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), 30);
    EXPECT_EQ(SocketOption(fd, IPPROTO_TCP, TCP_KEEPINTVL), 10);
    EXPECT_EQ(SocketOption(fd, IPPROTO_TCP, TCP_KEEPCNT), 3);

    // Six beacons 100 ms apart span about 600 ms, longer than the timeout, but no gap reaches 300
    // ms.
    for (int i = 1; i <= 6; ++i) {
        m_server.send(KissFrame(Beacon({{26, static_cast<std::uint8_t>(i)}})));
        test::Spin(100);
    }
    EXPECT_EQ(m_source.state(), KissSource::State::Connected) << "it kept talking";
    ASSERT_TRUE(waitForShown(6));
    const QString x = m_server.address();
    // Once the beacons stop, the silence passes 0.3 s and the source waits to retry, reported
    // within 3 s.
    ASSERT_TRUE(test::SpinUntil([&] { return m_source.state() == KissSource::State::Waiting; }, 3000));
    EXPECT_EQ(m_states.back(), "connection to " + x + " lost: nothing received for 0.3 s; retrying in 1 s");
    expectLogGivesWhatWasShown();
}

// Two programs appending to one log: a timestamp frame that ends one read is
// written with the beacon of the next, so the other's frames never come between.
TEST_F(LiveSourceTest, TwoSessionsRecordingToOneLogNeverSplitATimestampFromItsBeacon)
{
    // Two sessions append to one log file, each with its own server and store.
    ASSERT_TRUE(connectToServer());
    test::KissServer otherServer;
    BeaconStore otherStore;
    KissSource other(otherStore);
    ASSERT_TRUE(other.start(*ParseSource(otherServer.address()), logPath()));
    ASSERT_TRUE(otherServer.waitForClient());
    ASSERT_TRUE(test::SpinUntil([&] { return other.state() == KissSource::State::Connected; }));

    // Only a timestamp is sent to m_source. If that frame were written at once, the other
    // session's timestamp and beacon would land between it and m_source's beacon.
    m_server.send(KissFrame(TimestampFrame("2017-05-28 10:00:00")));
    test::Spin(50);
    otherServer.send(KissFrame(TimestampFrame("2017-05-28 22:22:22")) + KissFrame(Beacon({{26, 2}})));
    ASSERT_TRUE(test::SpinUntil([&] { return other.beaconCount() == 1; }));
    m_server.send(KissFrame(Beacon({{26, 1}})));
    ASSERT_TRUE(waitForShown(1));
    other.stop();
    m_source.stop();

    BeaconStore read;
    ReadKissFile(read, logPath());
    ASSERT_EQ(read.FrameCount(), 2);
    for (int n = 1; n <= 2; ++n) {
        SCOPED_TRACE("record " + std::to_string(n));
        // Beacon 1 must read back with its own 10:00:00. It must not get the 22:22:22 of the other
        // session's frames.
        EXPECT_EQ(read.Frame(n).RxTime, read.Frame(n).Value[0] == 1 ? "2017-05-28 10:00:00" : "2017-05-28 22:22:22");
    }
}

// A log removed while recording is noticed at the next sync and made again;
// the beacons after that are in the new log.
TEST_F(LiveSourceTest, ALogRemovedWhileRecordingIsMadeAgain)
{
    QStringList notices;
    QObject::connect(&m_source, &KissSource::recordNotice, [&](const QString& message) { notices << message; });
    ASSERT_TRUE(connectToServer());
    m_server.send(KissFrame(Beacon({{26, 1}})));
    ASSERT_TRUE(waitForShown(1));
    // The file is unlinked while the session still has it open.
    ASSERT_EQ(::unlink(logPath().c_str()), 0);
    const QString path = QString::fromStdString(logPath());
    // Up to 5 s is allowed for the next sync to notice the removal.
    ASSERT_TRUE(test::SpinUntil([&] { return !notices.isEmpty(); }, 5000));
    EXPECT_EQ(notices, QStringList{path + " was removed; recording into a new " + path});
    m_server.send(KissFrame(Beacon({{26, 2}})));
    ASSERT_TRUE(waitForShown(2));
    m_source.stop();
    EXPECT_TRUE(m_errors.isEmpty());
    BeaconStore read;
    ReadKissFile(read, logPath());
    // Beacon 1 went into the removed file, so the new log holds only beacon 2.
    ASSERT_EQ(read.FrameCount(), 1);
    EXPECT_EQ(read.Frame(1).Value[0], 2);
}

// Checked after each write: a beacon written after the log was removed is
// written again into the new log, so none is only in a deleted file; a log
// renamed away (as logrotate does) keeps what it got, and the next beacons go
// to a new log at the name.
TEST_F(LiveSourceTest, NoBeaconIsOnlyInARemovedLog)
{
    QStringList notices;
    QObject::connect(&m_source, &KissSource::recordNotice, [&](const QString& message) { notices << message; });
    ASSERT_TRUE(connectToServer());
    m_server.send(KissFrame(Beacon({{26, 1}})));
    ASSERT_TRUE(waitForShown(1));
    // After the unlink, beacon 2 is first written into the deleted file; the check after that
    // write makes a new log and writes beacon 2 there too.
    ASSERT_EQ(::unlink(logPath().c_str()), 0);
    m_server.send(KissFrame(Beacon({{26, 2}})));
    ASSERT_TRUE(waitForShown(2));
    const std::string rotated = logPath() + ".1";
    // Beacon 3 still goes to the renamed file through the open descriptor, and it stays there
    // because that file still exists; only beacon 4 reaches the new log.
    ASSERT_EQ(::rename(logPath().c_str(), rotated.c_str()), 0);
    m_server.send(KissFrame(Beacon({{26, 3}})));
    ASSERT_TRUE(waitForShown(3));
    m_server.send(KissFrame(Beacon({{26, 4}})));
    ASSERT_TRUE(waitForShown(4));
    m_source.stop();
    EXPECT_TRUE(m_errors.isEmpty());
    const QString path = QString::fromStdString(logPath());
    EXPECT_EQ(notices, (QStringList{path + " was removed; recording into a new " + path, path + " was moved away; recording into a new " + path}));
    const auto values = [](const std::string& log) {
        BeaconStore read;
        ReadKissFile(read, log);
        std::vector<int> values;
        for (int n = 1; n <= read.FrameCount(); ++n)
            values.push_back(static_cast<int>(read.Frame(n).Value[0]));
        return values;
    };
    EXPECT_EQ(values(rotated), (std::vector<int>{2, 3}));
    EXPECT_EQ(values(logPath()), (std::vector<int>{4}));
}

// The device path lies inside the temporary folder and does not exist.
TEST_F(LiveSourceTest, ADeviceThatIsMissingIsRetriedAndLeavesNoEmptyLog)
{
    const QString device = m_dir.filePath("ttyNone");
    ASSERT_TRUE(m_source.start(*ParseSource(device), logPath()));
    ASSERT_TRUE(test::SpinUntil([&] { return m_source.state() == KissSource::State::Waiting && !m_states.isEmpty(); }));
    // It never opened: there was no connection to lose.
    EXPECT_EQ(m_states, QStringList({"connecting to " + device,
                                     "cannot open " + device + ": No such file or directory; retrying in 1 s"}));
    m_source.stop();
    // No log file remains at the path after the failed session.
    EXPECT_FALSE(std::filesystem::exists(logPath()));
}

// A session removes its log on stop only if it made the log and wrote nothing into it.
TEST_F(LiveSourceTest, OnlyTheEmptyLogASessionMadeIsRemoved)
{
    // Connected, and nothing came.
    ASSERT_TRUE(connectToServer());
    ASSERT_TRUE(std::filesystem::exists(logPath()));
    m_source.stop();
    EXPECT_FALSE(std::filesystem::exists(logPath()));
    // An empty log that stood there before stays, as does one that got frames.
    test::WriteFile(logPath(), std::string_view());
    ASSERT_TRUE(connectToServer());
    m_source.stop();
    EXPECT_TRUE(std::filesystem::exists(logPath()));
    std::filesystem::remove(logPath());
    ASSERT_TRUE(connectToServer());
    m_server.send(KissFrame(Beacon()));
    ASSERT_TRUE(waitForShown(1));
    expectLogGivesWhatWasShown();
}

// The source must give up a connection that gets no answer and retry later.
TEST_F(LiveSourceTest, AServerThatNeverAnswersTimesOutAndIsRetried)
{
    // A listening socket whose queue of connections not yet accepted is full:
    // the system then leaves further attempts unanswered, as a host that is
    // down behind a firewall does.
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // A backlog of 0 leaves room for only the one queued connection made below.
    ASSERT_EQ(::listen(server, 0), 0);
    // Port 0 at bind let the system choose a port, which is read back here.
    ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int queued = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // This connection fills the queue and is never accepted.
    ASSERT_EQ(::connect(queued, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    const QString x = "127.0.0.1:" + QString::number(ntohs(address.sin_port));
    // A 300 ms connect timeout lets the test see the timeout quickly.
    m_source.setConnectTimeout(300);
    ASSERT_TRUE(m_source.start(*ParseSource(x), logPath()));
    ASSERT_TRUE(test::SpinUntil([&] { return m_states.size() >= 2; }));
    // The first retry waits 1 s, as RetryDelaySeconds gives for attempt 1.
    EXPECT_EQ(m_states, QStringList({"connecting to " + x, "connection to " + x + " lost: Connection timed out; retrying in 1 s"}));
    EXPECT_EQ(m_source.state(), KissSource::State::Waiting);
    m_source.stop();
    ::close(queued);
    ::close(server);
}

// The two ends of a pseudo-terminal pair, from socat's report on standard error.
QStringList PtyPair(QProcess& socat)
{
    QStringList ptys;
    static const QRegularExpression reported("PTY is (\\S+)");
    QByteArray err;
    // The report can arrive in pieces, so the buffer grows and is matched again in full each time.
    // The wait ends at two paths or when socat exits, in which case fewer than two are returned.
    test::SpinUntil([&] {
        err += socat.readAllStandardError();
        ptys.clear();
        for (auto it = reported.globalMatch(QString::fromLocal8Bit(err)); it.hasNext();)
            ptys << it.next().captured(1);
        return ptys.size() == 2 || socat.state() == QProcess::NotRunning;
    });
    return ptys;
}

TEST_F(LiveSourceTest, SerialLineThroughAPseudoTerminal)
{
    // The test is skipped, not failed, when socat cannot be found.
    if (QStandardPaths::findExecutable("socat").isEmpty())
        GTEST_SKIP() << "socat is not installed, so the serial line cannot be tested (Debian package socat)";
    QProcess socat;
    // socat links the two raw pseudo-terminals with echo off, so bytes written to one end are read
    // at the other, unchanged.
    socat.start("socat", {"-d", "-d", "pty,raw,echo=0", "pty,raw,echo=0"});
    const QStringList ptys = PtyPair(socat);
    ASSERT_EQ(ptys.size(), 2) << "socat did not report two pseudo-terminals";
    // O_NOCTTY keeps the end that is written to from becoming the test's controlling terminal.
    const int tnc = ::open(ptys[0].toLocal8Bit().constData(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(tnc, 0);

    ASSERT_TRUE(m_source.start(*ParseSource(ptys[1] + "@19200"), logPath()));
    ASSERT_TRUE(test::SpinUntil([&] { return m_source.state() == KissSource::State::Connected; }));
    const Bytes stream = KissFrame(TimestampFrame("2017-05-28 10:11:12")) + KissFrame(Beacon({{26, 0xC0}})) + KissFrame(Beacon({{26, 9}}));
    // In two writes that split the first beacon.
    ASSERT_EQ(::write(tnc, stream.data(), 40), 40);
    test::Spin(50);
    ASSERT_EQ(::write(tnc, stream.data() + 40, stream.size() - 40), static_cast<ssize_t>(stream.size() - 40));
    ASSERT_TRUE(waitForShown(2));
    EXPECT_EQ(m_shown[0].Value[0], 0xC0);
    EXPECT_EQ(m_shown[1].Value[0], 9);
    EXPECT_EQ(m_shown[0].RxTime, "2017-05-28 10:11:12");

    // The device goes away.
    ::close(tnc);
    // Closing the writing end and killing socat removes the pseudo-terminal the source is reading.
    socat.kill();
    socat.waitForFinished();
    ASSERT_TRUE(test::SpinUntil([&] { return m_source.state() == KissSource::State::Waiting; }));
    // On the first retry the source reports that the device can no longer be read and waits 1 s.
    EXPECT_EQ(m_states.last(), "connection to " + ptys[1] + " lost: the device can no longer be read; retrying in 1 s");
    expectLogGivesWhatWasShown();
}

}  // namespace
}  // namespace nixa

// A live session as nixa-receive runs it, without the process: what it prints,
// what it keeps and what it hands on to the record log's followers.
#include <gtest/gtest.h>

#include <QLocale>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include "decoder/kiss_reader.h"
#include "export/list_line.h"
#include "live/receive_session.h"
#include "station/record_followers.h"
#include "tests/support/fixtures.h"
#include "tests/support/kiss_server.h"

namespace nixa {
namespace {

using test::operator+;

class ReceiveSessionTest : public testing::Test {
protected:
    std::string logPath() const { return m_dir.filePath("live.kss").toStdString(); }

    bool connect()
    {
        return m_session.start(*ParseSource(m_server.address()), logPath(), KissSource::Record::Append) && m_server.waitForClient() &&
               test::SpinUntil([&] { return m_session.source().state() == KissSource::State::Connected; });
    }

    QTemporaryDir m_dir;
    test::KissServer m_server;
    BeaconStore m_store;
    ReceiveSession m_session{m_store};
};

TEST_F(ReceiveSessionTest, PrintsEachBeaconsListLineAndKeepsNothingButTheReceiveTime)
{
    std::string printed;
    int largestStore = 0;
    m_session.setKeepRecords(false);
    m_session.setOutput([&](std::string_view line) { printed += line; });
    m_session.printBeacons(QLocale::c(), nullptr);
    // Connected after the session's own handler: the store as the next beacon finds it.
    QObject::connect(&m_session.source(), &KissSource::beaconDecoded, [&](int n) { largestStore = std::max(largestStore, n); });
    ASSERT_TRUE(connect());
    m_server.send(test::KissFrame(test::TimestampFrame("2017-05-29 11:16:00")) + test::KissFrame(test::BeaconOfValue(0x10)) +
                  test::KissFrame(test::BeaconOfValue(0xC0)));
    m_server.send(test::KissFrame(test::BeaconOfValue(0x20)));
    ASSERT_TRUE(test::SpinUntil([&] { return m_session.source().beaconCount() == 3; }));
    m_session.stop();

    EXPECT_EQ(largestStore, 1);
    EXPECT_EQ(m_store.FrameCount(), 0);
    // The lines are nixa-export --list's of the record log, numbered alike.
    BeaconStore read;
    ASSERT_FALSE(ReadKissFile(read, logPath()).error);
    ASSERT_EQ(read.FrameCount(), 3);
    ListLines lines(QLocale::c(), '.');
    std::string expected;
    for (int n = 1; n <= 3; ++n)
        lines.append(expected, n, read.Frame(n));
    EXPECT_EQ(printed, expected);
    EXPECT_EQ(printed.substr(0, printed.find('\n')).find("2017-05-29 11:16:00"), 2u) << printed;
}

TEST_F(ReceiveSessionTest, DecodesNothingWhenNothingReadsTheBeacons)
{
    std::vector<int> decoded;
    m_session.setKeepRecords(false);
    QObject::connect(&m_session.source(), &KissSource::beaconDecoded, [&](int n) { decoded.push_back(n); });
    ASSERT_TRUE(connect());
    // The first gets a receive time made from its arrival; the last's stays in force.
    m_server.send(test::KissFrame(test::BeaconOfValue(0x10)) + test::KissFrame(test::TimestampFrame("2017-05-29 11:16:00")) +
                  test::KissFrame(test::BeaconOfValue(0x20)));
    ASSERT_TRUE(test::SpinUntil([&] { return m_session.source().beaconCount() == 2; }));
    m_session.stop();

    EXPECT_EQ(decoded, (std::vector<int>{0, 0}));
    EXPECT_EQ(m_store.FrameCount(), 0);
    EXPECT_EQ(m_store.RxTimeText, "2017-05-29 11:16:00");
    BeaconStore read;
    ASSERT_FALSE(ReadKissFile(read, logPath()).error);
    EXPECT_EQ(read.FrameCount(), 2);
}

TEST_F(ReceiveSessionTest, ServesTheRecordedBytesToKissClientsUntilTold)
{
    ASSERT_TRUE(connect());
    std::vector<QByteArray> said;
    m_session.setMessageSink([&](const QByteArray& message) { said.push_back(message); });
    // A port nobody holds: the system's choice, given back.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const ServeAddress address{QHostAddress::LocalHost, probe.serverPort()};
    probe.close();
    RecordFollowers followers(m_session);
    FollowerPlan plan;
    plan.serve = address;
    const Result<> started = followers.start(plan);
    ASSERT_TRUE(started.ok()) << started.error();
    EXPECT_EQ(said, (std::vector<QByteArray>{"serving KISS on " + address.name().toLocal8Bit()}));

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, address.port);
    ASSERT_TRUE(test::SpinUntil([&] { return client.state() == QAbstractSocket::ConnectedState; }));
    test::SpinUntil([] { return false; }, 200);  // the server takes the client on its event loop
    m_server.send(test::KissFrame(test::TimestampFrame("2017-05-29 11:16:00")) + test::KissFrame(test::BeaconOfValue(0x10)));
    ASSERT_TRUE(test::SpinUntil([&] { return m_session.source().beaconCount() == 1; }));
    QByteArray received;
    const QByteArray recorded = QByteArray::fromStdString(test::ReadFile(logPath()));
    EXPECT_TRUE(test::SpinUntil([&] {
        received += client.readAll();
        return received.size() >= recorded.size();
    }));
    EXPECT_EQ(received, recorded);

    followers.sessionEnded();
    EXPECT_TRUE(test::SpinUntil([&] { return client.state() == QAbstractSocket::UnconnectedState; }));
}

}  // namespace
}  // namespace nixa

// nixa-receive --kiss-server: the recorded stream re-served to KISS clients.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <memory>

#include "decoder/kiss_reader.h"
#include "live/kiss_server.h"
#include "tests/support/fixtures.h"
#include "tests/support/kiss_server.h"
#include "tests/support/program.h"

namespace nixa {
namespace {

using test::BeaconOfValue;
using test::Bytes;
using test::KissFrame;
using test::MillisecondFrame;
using test::Program;
using test::ReadFile;
using test::operator+;

// A port nobody listens on right now.
quint16 FreePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// What the pipe holds until text arrives (without a text: until the pipe ends) or the time is up.
std::string ReadPipeUntil(int fd, const std::string& text = {}, int timeoutMs = 15000)
{
    std::string read;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while ((text.empty() || read.find(text) == std::string::npos) && std::chrono::steady_clock::now() < end) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 50) <= 0)
            continue;
        char chunk[4096];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0)
            break;
        read.append(chunk, static_cast<std::size_t>(n));
    }
    return read;
}

// Connections to the port, each given a moment to be made: a server that
// takes none must not hold up the test.
std::vector<int> ConnectClients(quint16 port, int count)
{
    std::vector<pollfd> clients;
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        (void)::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        clients.push_back({fd, POLLOUT, 0});
        // As many waiting as the server's queue of new connections holds.
        if (clients.size() % 25 == 0) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
            for (pollfd& client : clients)
                while (client.revents == 0 && std::chrono::steady_clock::now() < end)
                    ::poll(&client, 1, 10);
        }
    }
    std::vector<int> fds;
    for (const pollfd& client : clients)
        fds.push_back(client.fd);
    return fds;
}

std::vector<Bytes> Frames(const std::string& bytes)
{
    std::vector<Bytes> frames;
    KissDeframer deframer([&frames](const std::uint8_t* frame, std::size_t length) { frames.emplace_back(frame, frame + length); });
    deframer.feed(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return frames;
}

class KissServeTest : public testing::Test {
protected:
    void SetUp() override { m_port = FreePort(); }
    std::string path(const char* name) const { return m_dir.filePath(name).toStdString(); }
    // nixa-receive serving on the port, once it says so.
    std::unique_ptr<Program> startServing()
    {
        auto receive = std::make_unique<Program>(
            NIXA_RECEIVE_BIN,
            std::vector<std::string>{"--quiet", "--record", "pass.kss", "--kiss-server", std::to_string(m_port), m_kiss.address().toStdString()},
            m_dir.path());
        EXPECT_TRUE(m_kiss.waitForClient());
        EXPECT_TRUE(test::SpinUntil([&] { return receive->err().find("serving KISS on 127.0.0.1:" + std::to_string(m_port) + "\n") != std::string::npos; }))
            << receive->err();
        return receive;
    }
    bool clientsConnected(const Program& receive, int count) const
    {
        return test::SpinUntil([&] {
            const std::string err = receive.err();
            int found = 0;
            for (std::size_t at = 0; (at = err.find(" connected\n", at)) != std::string::npos; ++at)
                ++found;
            return found == count;
        });
    }

    QTemporaryDir m_dir;
    test::KissServer m_kiss;
    quint16 m_port = 0;
};

// A client that reads everything it is sent.
struct Reader {
    QTcpSocket socket;
    std::string bytes;
    explicit Reader(quint16 port)
    {
        QObject::connect(&socket, &QIODevice::readyRead, [this] { bytes += socket.readAll().toStdString(); });
        socket.connectToHost(QHostAddress::LocalHost, port);
    }
};

TEST_F(KissServeTest, TwoClientsGetTheRecordedStreamEachBeaconAfterItsTimestamp)
{
    const auto receive = startServing();
    Reader first(m_port), second(m_port);
    ASSERT_TRUE(clientsConnected(*receive, 2)) << receive->err();
    // A beacon without a timestamp gets one; one with its own keeps it; other frames pass as they are.
    m_kiss.send(KissFrame(BeaconOfValue(1)) + KissFrame(MillisecondFrame(1797136416120)) + KissFrame(BeaconOfValue(0xC0)) +
                KissFrame(test::FromText(std::string_view("\x00other", 6))));
    const std::string log = ReadFile(path("pass.kss"));
    ASSERT_TRUE(test::SpinUntil([&] { return first.bytes.size() >= log.size() && second.bytes.size() >= log.size(); }));
    EXPECT_EQ(first.bytes, log);
    EXPECT_EQ(second.bytes, log);
    const std::vector<Bytes> frames = Frames(first.bytes);
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_EQ(frames[0].size(), 9u);
    EXPECT_EQ(frames[0][0], 0x09);
    EXPECT_EQ(frames[1], BeaconOfValue(1));
    EXPECT_EQ(frames[2], MillisecondFrame(1797136416120));
    EXPECT_EQ(frames[3], BeaconOfValue(0xC0));

    // A client that comes later gets what is recorded from then on.
    Reader late(m_port);
    ASSERT_TRUE(clientsConnected(*receive, 3)) << receive->err();
    m_kiss.send(KissFrame(MillisecondFrame(1797136417000)) + KissFrame(BeaconOfValue(2)));
    ASSERT_TRUE(test::SpinUntil([&] { return late.bytes.size() >= 11 + 84; }));
    EXPECT_EQ(late.bytes, ReadFile(path("pass.kss")).substr(log.size()));
    receive->kill(SIGTERM);
    ASSERT_TRUE(receive->wait());
    EXPECT_EQ(receive->exitCode(), 0) << receive->err();
}

TEST_F(KissServeTest, AClientThatStopsReadingIsDroppedAndTheOtherKeepsUp)
{
    const auto receive = startServing();
    Reader reader(m_port);
    // A client with a small window that never reads.
    const int stalled = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(stalled, 0);
    const int small = 4096;
    ::setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(stalled, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(stalled, reinterpret_cast<sockaddr*>(&address), &length);
    ASSERT_TRUE(clientsConnected(*receive, 2)) << receive->err();

    // Some 10 MB: more than the limit and every buffer of the system on the way.
    Bytes burst;
    for (int i = 0; i < 10000; ++i) {
        const Bytes frame = KissFrame(BeaconOfValue(static_cast<std::uint8_t>(i)));
        burst.insert(burst.end(), frame.begin(), frame.end());
    }
    for (int round = 0; round < 10; ++round)
        m_kiss.send(burst);
    const std::string dropped = "KISS client 127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + " dropped: 4 MiB behind\n";
    ASSERT_TRUE(test::SpinUntil([&] { return receive->err().find(dropped) != std::string::npos; })) << receive->err();
    // Every beacon recorded, and the reading client has all of it.
    ASSERT_TRUE(test::SpinUntil([&] {
        const std::size_t size = ReadFile(path("pass.kss")).size();
        return size >= 100000u * (11 + 84) && reader.bytes.size() == size;
    })) << reader.bytes.size();
    EXPECT_EQ(reader.bytes, ReadFile(path("pass.kss")));
    ::close(stalled);
    receive->kill(SIGTERM);
    ASSERT_TRUE(receive->wait());
    EXPECT_EQ(receive->exitCode(), 0) << receive->err();
}

// All places taken: a new client takes the place of the one that connected
// first among those sent nothing for the idle time; while none is idle it is refused.
TEST(KissServerTest, ANewClientTakesThePlaceOfTheOldestIdleOne)
{
    KissServer server;
    server.setLimits(2, std::chrono::milliseconds(300));
    QStringList said;
    QObject::connect(&server, &KissServer::message, [&said](const QString& line) { said << line; });
    const Result<> listening = server.listen({QHostAddress(QHostAddress::LocalHost), 0});
    ASSERT_TRUE(listening) << listening.error();
    // A client with the port it came from, which it forgets once turned away.
    struct Client : Reader {
        quint16 from = 0;
        explicit Client(quint16 port) : Reader(port)
        {
            QObject::connect(&socket, &QAbstractSocket::connected, [this] { from = socket.localPort(); });
        }
    };
    const auto name = [](const Client& client) { return "KISS client 127.0.0.1:" + QString::number(client.from); };
    // Once the server has said what became of it.
    const auto arrive = [&](const Client& client) {
        return test::SpinUntil([&] { return client.from != 0 && !said.isEmpty() && said.back().contains(name(client) + " "); });
    };

    Client first(server.port());
    ASSERT_TRUE(arrive(first));
    Client second(server.port());
    ASSERT_TRUE(arrive(second));
    const QByteArrayView frame("\xC0\x00x\xC0", 4);
    server.send(frame);
    // Both were sent something just now.
    Client third(server.port());
    ASSERT_TRUE(arrive(third));
    test::SpinUntil([] { return false; }, 400);
    // Both idle: the first to connect goes first.
    Client fourth(server.port());
    ASSERT_TRUE(arrive(fourth));
    Client fifth(server.port());
    ASSERT_TRUE(arrive(fifth));
    Client sixth(server.port());
    ASSERT_TRUE(arrive(sixth));

    EXPECT_TRUE(test::SpinUntil([&] {
        return first.socket.state() == QAbstractSocket::UnconnectedState && second.socket.state() == QAbstractSocket::UnconnectedState &&
               third.socket.state() == QAbstractSocket::UnconnectedState && sixth.socket.state() == QAbstractSocket::UnconnectedState;
    }));
    EXPECT_EQ(fourth.socket.state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(fifth.socket.state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(server.clientCount(), 2);
    EXPECT_EQ(first.bytes, frame.toByteArray().toStdString());
    said.replaceInStrings(QRegularExpression("for \\d+ s;"), "for N s;");
    const QStringList expected{
        name(first) + " connected",
        name(second) + " connected",
        name(third) + " refused: already 2 clients",
        name(first) + " dropped: nothing sent for N s; its place goes to 127.0.0.1:" + QString::number(fourth.from),
        name(fourth) + " connected",
        name(second) + " dropped: nothing sent for N s; its place goes to 127.0.0.1:" + QString::number(fifth.from),
        name(fifth) + " connected",
        name(sixth) + " refused: already 2 clients",
    };
    EXPECT_EQ(said, expected);
}

// Standard error into a pipe nobody reads: a crowd of clients coming and going
// is said beside reception, never in its way; what did not fit is counted once
// the pipe is read again.
TEST_F(KissServeTest, ClientsSaidIntoAStalledStandardErrorHoldUpNoBeacon)
{
    Program receive(NIXA_RECEIVE_BIN,
                    {"--quiet", "--record", "pass.kss", "--kiss-server", std::to_string(m_port), m_kiss.address().toStdString()},
                    m_dir.path(), test::Output::ErrorPipe);
    // The smallest pipe, so that a few dozen lines fill it.
    ASSERT_GE(::fcntl(receive.pipe(), F_SETPIPE_SZ, 4096), 0);
    ASSERT_TRUE(m_kiss.waitForClient());
    const std::string start = ReadPipeUntil(receive.pipe(), "recording to pass.kss\n");
    ASSERT_NE(start.find("serving KISS on 127.0.0.1:" + std::to_string(m_port) + "\n"), std::string::npos) << start;

    // Some 1,000 lines: more than the pipe and the messages' buffer hold.
    constexpr int kRounds = 10;
    constexpr int kClients = 50;
    constexpr int kBeacons = 10;
    for (int round = 0; round < kRounds; ++round) {
        for (const int fd : ConnectClients(m_port, kClients))
            ::close(fd);
        Bytes beacons;
        for (int i = 0; i < kBeacons; ++i)
            beacons = beacons + KissFrame(BeaconOfValue(static_cast<std::uint8_t>(round * kBeacons + i)));
        m_kiss.send(beacons);
    }
    const std::size_t logged = kRounds * kBeacons * (11 + 84);  // each beacon after a timestamp frame made for it
    EXPECT_TRUE(test::SpinUntil([&] { return ReadFile(path("pass.kss")).size() >= logged; }, 10000))
        << ReadFile(path("pass.kss")).size() << " of " << logged << " bytes";

    // Read again: the lines that waited come, then what was lost meanwhile.
    const std::string said = ReadPipeUntil(receive.pipe(), " messages not written\n");
    EXPECT_TRUE(QRegularExpression("\nstandard error stalled: [0-9,]+ messages not written\n").match(QString::fromStdString(said)).hasMatch())
        << said;
    receive.kill(SIGTERM);
    const std::string rest = ReadPipeUntil(receive.pipe());
    ASSERT_TRUE(receive.wait());
    EXPECT_EQ(receive.exitCode(), 0) << rest;
    BeaconStore store;
    ReadKissFile(store, path("pass.kss"));
    EXPECT_EQ(store.FrameCount(), kRounds * kBeacons);
}

}  // namespace
}  // namespace nixa

// nixa-receive forwarding to a stand-in telemetry server and re-serving its stream, run as a station runs it.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <map>
#include <set>
#include <memory>

#include "decoder/kiss_reader.h"
#include "tests/support/fixtures.h"
#include "tests/support/kiss_server.h"
#include "tests/support/program.h"
#include "tests/support/sids_server.h"

namespace nixa {
namespace {

using test::BeaconOfValue;
using test::Bytes;
using test::KissFrame;
using test::MillisecondFrame;
using test::Program;
using test::ReadFile;
using test::Replaced;
using test::SidsServer;
using test::operator+;

// 2026-12-13T04:33:36.120Z
constexpr std::uint64_t kFirstReceived = 1797136416120;

constexpr char kStation[] =
    "NORAD_ID = 12345\n"
    "CALLSIGN = DL1ABC\n"
    "LONGITUDE = -0.1278\n"
    "LATITUDE = 52.52\n";

// The beacon's 81 bytes after the command byte, as the form carries them.
QString Hex(const Bytes& beacon)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(beacon.data() + 1), 81).toHex().toUpper());
}

// Beacons first .. first+count-1 (their channel bytes all that value), each after its 0x09 frame 100 ms apart.
Bytes Pass(int first, int count)
{
    Bytes bytes;
    for (int i = first; i < first + count; ++i)
        bytes = bytes + KissFrame(MillisecondFrame(kFirstReceived + 100 * static_cast<std::uint64_t>(i))) +
                KissFrame(BeaconOfValue(static_cast<std::uint8_t>(i)));
    return bytes;
}

std::vector<QString> Hexes(int first, int count)
{
    std::vector<QString> hexes;
    for (int i = first; i < first + count; ++i)
        hexes.push_back(Hex(BeaconOfValue(static_cast<std::uint8_t>(i))));
    return hexes;
}

class ForwardTest : public testing::Test {
protected:
    void SetUp() override { test::WriteFile(path("station.ini"), std::string_view(kStation)); }
    QString folder() const { return m_dir.path(); }
    std::string path(const char* name) const { return m_dir.filePath(name).toStdString(); }
    std::string source() const { return m_kiss.address().toStdString(); }
    std::vector<std::string> receiveArgs() const
    {
        return {"--quiet", "--record", path("pass.kss"), "--config", "station.ini", "--forward", m_sids.url(), source()};
    }
    // Stops a run with SIGTERM, as a station's service manager does.
    static void Stop(Program& receive)
    {
        receive.kill(SIGTERM);
        ASSERT_TRUE(receive.wait());
        EXPECT_EQ(receive.exitCode(), 0) << receive.err();
    }

    QTemporaryDir m_dir;
    test::KissServer m_kiss;
    SidsServer m_sids;
};

// The server fails the first two requests; every beacon still arrives once, in
// order, each field in its form. A second run on the same log sends nothing again.
TEST_F(ForwardTest, EveryBeaconArrivesExactlyOnceThroughServerErrors)
{
    m_sids.answer = [](int n) { return SidsServer::Answer{n <= 2 ? 500 : 201}; };
    const std::string url = m_sids.url();
    {
        Program receive(NIXA_RECEIVE_BIN, receiveArgs(), folder());
        ASSERT_TRUE(m_kiss.waitForClient());
        m_kiss.send(Pass(1, 5));
        // Until the last answer is read, not only sent: a stop before it leaves that beacon to be sent again.
        ASSERT_TRUE(test::SpinUntil([&] {
            return m_sids.delivered().size() == 5 &&
                   ReadFile(path("pass.kss.forwarded")).find("\n" + std::to_string(ReadFile(path("pass.kss")).size() - 1) + " " + url + " ") != std::string::npos;
        })) << receive.err();
        Stop(receive);
        const std::string err = receive.err();
        for (const std::string& line : {"forwarding to " + url + ": 0 sent, 0 waiting\n",
                                       url + " unreachable: HTTP 500 Internal Server Error; 5 waiting; retrying in 1 s\n",
                                       url + " unreachable: HTTP 500 Internal Server Error; 5 waiting; retrying in 2 s\n",
                                       "forwarding to " + url + ": 1 sent, 4 waiting\n",
                                       "forwarding to " + url + ": 5 sent, 0 waiting\n"})
            EXPECT_NE(err.find(line), std::string::npos) << line << err;
    }
    EXPECT_EQ(m_sids.delivered(), Hexes(1, 5));
    ASSERT_EQ(m_sids.requests.size(), 7u);
    for (const auto& request : m_sids.requests)
        EXPECT_EQ(request.problem, "");
    const auto& first = m_sids.requests[2].fields;
    EXPECT_EQ(first.at("noradID"), "12345");
    EXPECT_EQ(first.at("source"), "DL1ABC");
    EXPECT_EQ(first.at("timestamp"), "2026-12-13T04:33:36.220Z");
    EXPECT_EQ(first.at("longitude"), "0.1278W");
    EXPECT_EQ(first.at("latitude"), "52.5200N");
    EXPECT_EQ(first.at("version"), "0.1");
    // Every beacon of the log is confirmed: the offset is that of the last closing FEND, with a
    // fingerprint of the log before it; the file is the user's own.
    const std::string log = ReadFile(path("pass.kss"));
    const QString state = QString::fromStdString(ReadFile(path("pass.kss.forwarded")));
    EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern(
                                       "#[^\n]*\n" + QRegularExpression::escape(QString::fromStdString(std::to_string(log.size() - 1) + " " + url)) +
                                       " [0-9a-f]{16}\n"))
                    .match(state)
                    .hasMatch())
        << state.toStdString();
    EXPECT_FALSE(QFile::permissions(m_dir.filePath("pass.kss.forwarded")) &
                 (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther));

    Program again(NIXA_RECEIVE_BIN, receiveArgs(), folder());
    ASSERT_TRUE(m_kiss.waitForClient());
    test::Spin(1500);
    Stop(again);
    EXPECT_EQ(m_sids.requests.size(), 7u) << "nothing confirmed is sent again";
    EXPECT_NE(again.err().find("forwarding to " + url + ": 0 sent, 0 waiting\n"), std::string::npos) << again.err();
}

// Killed between a request and its answer, the run leaves that one beacon
// unconfirmed: the next run on the same log sends it again, with the rest.
TEST_F(ForwardTest, AKillBetweenRequestAndAnswerSendsThatOneBeaconTwice)
{
    bool hold = true;
    m_sids.answer = [&hold](int n) { return SidsServer::Answer{hold && n == 3 ? 0 : 201}; };
    {
        Program receive(NIXA_RECEIVE_BIN, receiveArgs(), folder());
        ASSERT_TRUE(m_kiss.waitForClient());
        m_kiss.send(Pass(1, 5));
        ASSERT_TRUE(test::SpinUntil([&] { return m_sids.requests.size() == 3; })) << receive.err();
        receive.kill(SIGKILL);
        ASSERT_TRUE(receive.wait());
        m_kiss.dropClient();
    }
    hold = false;
    Program again(NIXA_RECEIVE_BIN, receiveArgs(), folder());
    ASSERT_TRUE(m_kiss.waitForClient());
    ASSERT_TRUE(test::SpinUntil([&] { return m_sids.delivered().size() == 5; })) << again.err();
    test::Spin(500);
    Stop(again);
    EXPECT_EQ(m_sids.delivered(), Hexes(1, 5));
    ASSERT_EQ(m_sids.requests.size(), 6u);
    EXPECT_EQ(m_sids.requests[2].fields.at("frame"), m_sids.requests[3].fields.at("frame")) << "the one sent twice";
    EXPECT_NE(again.err().find("forwarding to " + m_sids.url() + ": 0 sent, 3 waiting\n"), std::string::npos) << again.err();
}

// A 4xx other than 429 is the server's verdict: named with its answer, counted, never repeated.
TEST_F(ForwardTest, ARefusalIsNamedCountedAndNotRepeated)
{
    m_sids.answer = [](int n) {
        return n == 2 ? SidsServer::Answer{400, {}, "frame:\tnot a\r\nvalid frame\x1b[31m"} : SidsServer::Answer{201};
    };
    Program receive(NIXA_RECEIVE_BIN, receiveArgs(), folder());
    ASSERT_TRUE(m_kiss.waitForClient());
    m_kiss.send(Pass(1, 3));
    ASSERT_TRUE(test::SpinUntil([&] { return m_sids.delivered().size() == 2; })) << receive.err();
    test::Spin(500);
    Stop(receive);
    EXPECT_EQ(m_sids.requests.size(), 3u);
    EXPECT_EQ(m_sids.delivered(), (std::vector<QString>{Hex(BeaconOfValue(1)), Hex(BeaconOfValue(3))}));
    const std::string url = m_sids.url();
    const std::string err = receive.err();
    EXPECT_NE(err.find("forwarding to " + url +
                       ": the beacon received 2026-12-13T04:33:36.320Z was refused: HTTP 400 Bad Request: frame: not a valid frame [31m\n"),
              std::string::npos)
        << err;
    EXPECT_TRUE(err.ends_with("disconnected from " + source() + "\nforwarding to " + url + ": 2 sent, 0 waiting, 1 refused\n")) << err;
}

// 429 and 503 with Retry-After: the next attempt waits as long as the server asks.
TEST_F(ForwardTest, RetryAfterIsHonoured)
{
    m_sids.answer = [](int n) {
        if (n == 1)
            return SidsServer::Answer{429, "Retry-After: 2\r\n"};
        return SidsServer::Answer{201};
    };
    Program receive(NIXA_RECEIVE_BIN, receiveArgs(), folder());
    ASSERT_TRUE(m_kiss.waitForClient());
    m_kiss.send(Pass(1, 1));
    ASSERT_TRUE(test::SpinUntil([&] { return m_sids.delivered().size() == 1; })) << receive.err();
    Stop(receive);
    ASSERT_EQ(m_sids.requests.size(), 2u);
    EXPECT_GE(m_sids.requests[1].atMs - m_sids.requests[0].atMs, 1900);
    EXPECT_NE(receive.err().find(m_sids.url() + " unreachable: HTTP 429 Whatever; 1 waiting; retrying in 2 s\n"), std::string::npos)
        << receive.err();
}

// A server that is down for the first half of a pass gets all of it when it returns.
TEST_F(ForwardTest, AServerDownForHalfAPassGetsAllOfIt)
{
    m_sids.close();
    Program receive(NIXA_RECEIVE_BIN, receiveArgs(), folder());
    ASSERT_TRUE(m_kiss.waitForClient());
    m_kiss.send(Pass(1, 3));
    const std::string down = m_sids.url() + " unreachable: Connection refused; 3 waiting; retrying in 1 s\n";
    ASSERT_TRUE(test::SpinUntil([&] { return receive.err().find(down) != std::string::npos; })) << receive.err();
    m_kiss.send(Pass(4, 3));
    ASSERT_TRUE(m_sids.listen());
    ASSERT_TRUE(test::SpinUntil([&] { return m_sids.delivered().size() == 6; })) << receive.err();
    Stop(receive);
    EXPECT_EQ(m_sids.delivered(), Hexes(1, 6));
    EXPECT_NE(receive.err().find("forwarding to " + m_sids.url() + ": 1 sent, 5 waiting\n"), std::string::npos) << receive.err();
}

// Answers that are no answers: a redirect loop is said in one line and
// retried, garbage after it too, and the beacon arrives once the server behaves.
TEST_F(ForwardTest, GarbageAndRedirectLoopsAreRetried)
{
    const std::string loop = "Location: " + m_sids.url() + "\r\n";
    m_sids.answer = [&loop](int n) {
        SidsServer::Answer answer;
        if (n <= 6) {
            answer = SidsServer::Answer{307, QByteArray::fromStdString(loop)};
        } else if (n <= 8) {
            answer.status = -1;  // never delivered
            answer.raw = "this is no HTTP\r\n\r\n";
        }
        return answer;
    };
    Program receive(NIXA_RECEIVE_BIN, receiveArgs(), folder());
    ASSERT_TRUE(m_kiss.waitForClient());
    m_kiss.send(Pass(1, 1));
    // Three retries back off 1 + 2 + 4 s: on a loaded machine that outlasts the usual wait.
    ASSERT_TRUE(test::SpinUntil([&] { return m_sids.delivered().size() == 1; }, 45000)) << receive.err();
    Stop(receive);
    EXPECT_EQ(m_sids.delivered(), Hexes(1, 1));
    EXPECT_GE(m_sids.requests.size(), 9u);
    const std::string err = receive.err();
    const std::string url = m_sids.url();
    // Redirects are followed five times, and the sixth answer counts as the server's.
    EXPECT_NE(err.find(url + " unreachable: HTTP 307 Whatever, to " + url + "; 1 waiting; retrying in 1 s\n"), std::string::npos) << err;
}

// A redirect of a post is followed only as a post to the same scheme and host
// (307, 308); any other is a retry that names where it pointed, so a beacon is
// never counted as delivered by an answer to a bodiless GET.
TEST_F(ForwardTest, OnlyAPostToTheSameHostFollowsARedirect)
{
    const std::string url = m_sids.url();
    const std::string port = url.substr(url.rfind(':') + 1, url.find('/', url.rfind(':')) - url.rfind(':') - 1);
    const std::string elsewhere = "http://127.0.0.1:" + port + "/elsewhere/";
    const std::string otherHost = "http://localhost:" + port + "/telemetry/";
    m_sids.answer = [&](int n) {
        switch (n) {
        case 1: return SidsServer::Answer{302, QByteArray::fromStdString("Location: /elsewhere/\r\n")};
        case 2: return SidsServer::Answer{307, QByteArray::fromStdString("Location: " + otherHost + "\r\n")};
        case 3: return SidsServer::Answer{308, QByteArray::fromStdString("Location: " + url + "\r\n")};
        default: return SidsServer::Answer{};
        }
    };
    Program receive(NIXA_RECEIVE_BIN, receiveArgs(), folder());
    ASSERT_TRUE(m_kiss.waitForClient());
    m_kiss.send(Pass(1, 1));
    ASSERT_TRUE(test::SpinUntil([&] { return m_sids.requests.size() >= 4; }, 20000)) << receive.err();
    Stop(receive);
    ASSERT_EQ(m_sids.requests.size(), 4u);
    for (const SidsServer::Request& request : m_sids.requests)
        EXPECT_EQ(request.problem, "") << request.path.toStdString();
    EXPECT_EQ(m_sids.delivered(), Hexes(1, 1));
    const std::string err = receive.err();
    EXPECT_NE(err.find(url + " unreachable: HTTP 302 Whatever, to " + elsewhere + "; 1 waiting; retrying in 1 s\n"), std::string::npos) << err;
    EXPECT_NE(err.find(url + " unreachable: HTTP 307 Whatever, to " + otherHost + "; 1 waiting; retrying in 2 s\n"), std::string::npos) << err;
}

// An answer is read only as far as its status and the bytes kept for a
// message: a body that never ends is not waited for, nor held.
TEST_F(ForwardTest, AnEndlessAnswerIsCutOffOnceItsStatusIsIn)
{
    m_sids.answer = [](int n) {
        SidsServer::Answer answer;
        if (n == 1) {
            answer.status = 500;
            answer.raw = "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 2000000000\r\n\r\n" + QByteArray(1 << 20, 'x');
            answer.holdOpen = true;
        }
        return answer;
    };
    Program receive(NIXA_RECEIVE_BIN, receiveArgs(), folder());
    ASSERT_TRUE(m_kiss.waitForClient());
    m_kiss.send(Pass(1, 1));
    // Well within the 30 s an answer is waited for.
    ASSERT_TRUE(test::SpinUntil([&] { return m_sids.delivered().size() == 1; }, 15000)) << receive.err();
    Stop(receive);
    EXPECT_NE(receive.err().find(m_sids.url() + " unreachable: HTTP 500 Internal Server Error; 1 waiting; retrying in 1 s\n"), std::string::npos)
        << receive.err();
}

// Retry-After: 0 waits a second all the same, and the same state line again
// and again is said once, then counted.
TEST_F(ForwardTest, AServerAskingForNoWaitIsRetriedEverySecondAndSaidOnce)
{
    m_sids.answer = [](int n) { return SidsServer::Answer{n <= 3 ? 503 : 201, "Retry-After: 0\r\n"}; };
    Program receive(NIXA_RECEIVE_BIN, receiveArgs(), folder());
    ASSERT_TRUE(m_kiss.waitForClient());
    m_kiss.send(Pass(1, 1));
    ASSERT_TRUE(test::SpinUntil([&] { return m_sids.delivered().size() == 1; }, 15000)) << receive.err();
    Stop(receive);
    ASSERT_EQ(m_sids.requests.size(), 4u);
    for (std::size_t n = 1; n < m_sids.requests.size(); ++n)
        EXPECT_GE(m_sids.requests[n].atMs - m_sids.requests[n - 1].atMs, 900) << n;
    const std::string url = m_sids.url();
    const std::string line = url + " unreachable: HTTP 503 Service Unavailable; 1 waiting; retrying in 1 s\n";
    const std::string err = receive.err();
    EXPECT_NE(err.find(line + url + " unreachable: as above, 2 times more\nforwarding to " + url + ": 1 sent, 0 waiting\n"), std::string::npos) << err;
    EXPECT_EQ(err.find(line), err.rfind(line)) << err;
}

// Recording moves on to a new log when the old one is removed; forwarding
// follows it there. After a restart on a log replaced by another of the same
// name, the new one is sent whole, not from where the old one stood.
TEST_F(ForwardTest, ForwardingFollowsTheLogByIdentityNotByName)
{
    const auto deliveredAll = [&](int count) {
        const std::vector<QString> delivered = m_sids.delivered();
        const std::set<QString> got(delivered.begin(), delivered.end());
        for (const QString& hex : Hexes(1, count)) {
            if (!got.count(hex))
                return false;
        }
        return true;
    };
    {
        Program receive(NIXA_RECEIVE_BIN, receiveArgs(), folder());
        ASSERT_TRUE(m_kiss.waitForClient());
        m_kiss.send(Pass(1, 2));
        ASSERT_TRUE(test::SpinUntil([&] { return deliveredAll(2); })) << receive.err();
        ASSERT_EQ(::unlink(path("pass.kss").c_str()), 0);
        m_kiss.send(Pass(3, 3));
        ASSERT_TRUE(test::SpinUntil([&] { return deliveredAll(5); })) << receive.err();
        m_kiss.send(Pass(6, 3));
        ASSERT_TRUE(test::SpinUntil([&] { return deliveredAll(8); })) << receive.err();
        Stop(receive);
        EXPECT_NE(receive.err().find(path("pass.kss") + " was removed; recording into a new " + path("pass.kss") + "\n"), std::string::npos)
            << receive.err();
    }
    // A station writing one name per pass: another log there, longer than where the last one stood.
    test::WriteFile(path("pass.kss"), Pass(20, 12));
    m_sids.requests.clear();
    Program again(NIXA_RECEIVE_BIN, receiveArgs(), folder());
    ASSERT_TRUE(m_kiss.waitForClient());
    ASSERT_TRUE(test::SpinUntil([&] { return m_sids.delivered().size() >= 12; })) << again.err();
    Stop(again);
    EXPECT_EQ(m_sids.delivered(), Hexes(20, 12));
}

// Two receivers recording into one log: one of them forwards it, every beacon
// of both once; the other says so once.
TEST_F(ForwardTest, TwoReceiversOnOneLogSendEachBeaconOnce)
{
    test::KissServer otherSource;
    Program first(NIXA_RECEIVE_BIN, receiveArgs(), folder());
    ASSERT_TRUE(m_kiss.waitForClient());
    ASSERT_TRUE(test::SpinUntil([&] { return first.err().find("forwarding to") != std::string::npos; })) << first.err();
    Program second(NIXA_RECEIVE_BIN,
                   {"--quiet", "--record", path("pass.kss"), "--config", "station.ini", "--forward", m_sids.url(), otherSource.address().toStdString()},
                   folder());
    ASSERT_TRUE(otherSource.waitForClient());
    const std::string leftTo = "forwarding to " + m_sids.url() + ": another program forwards " + path("pass.kss") + " there; leaving it to that one\n";
    ASSERT_TRUE(test::SpinUntil([&] { return second.err().find(leftTo) != std::string::npos; })) << second.err();
    m_kiss.send(Pass(1, 3));
    otherSource.send(Pass(4, 3));
    ASSERT_TRUE(test::SpinUntil([&] { return m_sids.delivered().size() >= 6; })) << first.err() << second.err();
    test::Spin(1500);  // nothing comes twice
    Stop(second);
    Stop(first);
    std::vector<QString> delivered = m_sids.delivered();
    std::sort(delivered.begin(), delivered.end());
    EXPECT_EQ(delivered, Hexes(1, 6));
    EXPECT_EQ(second.err().find(leftTo), second.err().rfind(leftTo));
}

// A confirmation file that does not read never stops recording: it is moved
// aside, said once, and the log is forwarded from its start (at least once).
TEST_F(ForwardTest, ACorruptConfirmationFileIsMovedAsideAndRecordingGoesOn)
{
    test::WriteFile(path("pass.kss"), Pass(1, 2));
    test::WriteFile(path("pass.kss.forwarded"), std::string_view("0 http://a/ 0\nnot a line\n"));
    Program receive(NIXA_RECEIVE_BIN, receiveArgs(), folder());
    ASSERT_TRUE(m_kiss.waitForClient());
    m_kiss.send(Pass(3, 1));
    ASSERT_TRUE(test::SpinUntil([&] { return m_sids.delivered().size() >= 3; })) << receive.err();
    Stop(receive);
    EXPECT_EQ(m_sids.delivered(), Hexes(1, 3));
    const std::string said = path("pass.kss.forwarded") + " could not be read: line 2 is not \"<offset> <URL>\"; moved aside as " +
                             path("pass.kss.forwarded") + ".corrupt-";
    EXPECT_NE(receive.err().find(said), std::string::npos) << receive.err();
    const QStringList aside = QDir(folder()).entryList({"pass.kss.forwarded.corrupt-*"});
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(ReadFile(m_dir.filePath(aside[0]).toStdString()), "0 http://a/ 0\nnot a line\n");
}

// A password in a server's URL is neither in the process list nor in the
// confirmation file, and a new password is still the same server.
TEST_F(ForwardTest, AServersPasswordIsKeptNowhere)
{
    std::string url = m_sids.url();
    url.insert(url.find("//") + 2, "station:secret9@");
    std::vector<std::string> args = receiveArgs();
    *std::find(args.begin(), args.end(), m_sids.url()) = url;
    {
        Program receive(NIXA_RECEIVE_BIN, args, folder());
        ASSERT_TRUE(m_kiss.waitForClient());
        m_kiss.send(Pass(1, 2));
        ASSERT_TRUE(test::SpinUntil([&] { return m_sids.delivered().size() == 2; })) << receive.err();
        const std::string cmdline = ReadFile("/proc/" + std::to_string(receive.pid()) + "/cmdline");
        EXPECT_EQ(cmdline.find("secret9"), std::string::npos) << cmdline;
        Stop(receive);
    }
    const std::string state = ReadFile(path("pass.kss.forwarded"));
    EXPECT_EQ(state.find("secret9"), std::string::npos) << state;
    EXPECT_EQ(state.find("station"), std::string::npos) << state;
    // Another password: nothing is sent again.
    *std::find(args.begin(), args.end(), url) = Replaced(url, "secret9", "other7");
    Program again(NIXA_RECEIVE_BIN, args, folder());
    ASSERT_TRUE(m_kiss.waitForClient());
    m_kiss.send(Pass(3, 1));
    ASSERT_TRUE(test::SpinUntil([&] { return m_sids.delivered().size() >= 3; })) << again.err();
    test::Spin(300);
    Stop(again);
    EXPECT_EQ(m_sids.delivered(), Hexes(1, 3));
}

// A receive time stays in force for every beacon after its timestamp frame
// until the next one, as the window and the archive read the log: a log
// another program wrote, with one timestamp before two beacons, is forwarded
// with that time for both.
TEST_F(ForwardTest, ATimestampHoldsForEveryBeaconUntilTheNext)
{
    test::WriteFile(path("pass.kss"), KissFrame(MillisecondFrame(kFirstReceived)) + KissFrame(BeaconOfValue(1)) + KissFrame(BeaconOfValue(2)));
    test::WriteFile(path("pass.kss.forwarded"), "0 " + m_sids.url() + "\n");
    Program receive(NIXA_RECEIVE_BIN, receiveArgs(), folder());
    ASSERT_TRUE(m_kiss.waitForClient());
    ASSERT_TRUE(test::SpinUntil([&] { return m_sids.delivered().size() == 2; })) << receive.err();
    Stop(receive);
    for (const SidsServer::Request& request : m_sids.requests)
        EXPECT_EQ(request.fields.at("timestamp"), "2026-12-13T04:33:36.120Z");
}

TEST_F(ForwardTest, DryRunPrintsEachBodyAndSendsNothing)
{
    Program receive(NIXA_RECEIVE_BIN, {"--quiet", "--count", "2", "--record", "pass.kss", "--config", "station.ini",
                                       "--forward", m_sids.url(), "--forward-dry-run", source()},
                    folder());
    ASSERT_TRUE(m_kiss.waitForClient());
    m_kiss.send(KissFrame(BeaconOfValue(7)) + Pass(1, 1));
    ASSERT_TRUE(receive.wait());
    EXPECT_EQ(receive.exitCode(), 0) << receive.err();
    const std::string out = receive.out();
    const std::string second = "noradID=12345&source=DL1ABC&timestamp=2026-12-13T04%3A33%3A36.220Z&frame=" +
                               Hex(BeaconOfValue(1)).toStdString() +
                               "&locator=longLat&longitude=0.1278W&latitude=52.5200N&version=0.1\n";
    ASSERT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
    EXPECT_TRUE(out.ends_with(second)) << out;
    // The first beacon had no timestamp frame: it is sent with its arrival time.
    EXPECT_TRUE(QRegularExpression("^noradID=12345&source=DL1ABC&timestamp=20\\d\\d-\\d\\d-\\d\\dT\\d\\d%3A\\d\\d%3A\\d\\d\\.\\d{3}Z&frame=" +
                                   Hex(BeaconOfValue(7)) + "&")
                    .match(QString::fromStdString(out))
                    .hasMatch())
        << out;
    test::Spin(300);
    EXPECT_TRUE(m_sids.requests.empty());
    EXPECT_FALSE(QFile::exists(m_dir.filePath("pass.kss.forwarded")));
}

// A text timestamp is read in RX_TIME_ZONE, as the archive reads it, and sent in UTC.
TEST_F(ForwardTest, TextTimesAreReadInTheConfiguredZone)
{
    test::WriteFile(path("berlin.ini"), std::string(kStation) + "RX_TIME_ZONE = Europe/Berlin\n");
    Program receive(NIXA_RECEIVE_BIN, {"--quiet", "--count", "1", "--record", "pass.kss", "--config", "berlin.ini", "--forward-dry-run", source()},
                    folder());
    ASSERT_TRUE(m_kiss.waitForClient());
    m_kiss.send(KissFrame(test::TimestampFrame("2026-12-13 05:33:36.120")) + KissFrame(BeaconOfValue(3)));
    ASSERT_TRUE(receive.wait());
    EXPECT_EQ(receive.exitCode(), 0) << receive.err();
    EXPECT_NE(receive.out().find("&timestamp=2026-12-13T04%3A33%3A36.120Z&"), std::string::npos) << receive.out();
}

// nixa-archive forward: a station offline for a while catches up with one
// command. The server fails twice, refuses one beacon, takes the others; only
// this station's receptions go; a second run sends nothing.
TEST_F(ForwardTest, TheArchiveSendsWhatTheServerHasNotConfirmedOnce)
{
    const std::string db = "sqlite:" + path("archive.sqlite");
    const auto archive = [&](const std::vector<std::string>& args) {
        std::vector<std::string> all{"--config", "station.ini", "--db", db};
        all.insert(all.end(), args.begin(), args.end());
        auto program = std::make_unique<Program>(NIXA_ARCHIVE_BIN, all, folder());
        EXPECT_TRUE(program->wait());
        return program;
    };
    test::WriteFile(path("pass.kss"), Pass(1, 5));
    test::WriteFile(path("other.kss"), Pass(6, 1));
    EXPECT_EQ(archive({"import", "pass.kss"})->exitCode(), 0);
    EXPECT_EQ(archive({"--station", "DL2XYZ", "import", "other.kss"})->exitCode(), 0);

    m_sids.answer = [](int n) { return SidsServer::Answer{n <= 2 ? 500 : n == 4 ? 400 : 201}; };
    const std::string url = m_sids.url();
    const auto first = archive({"forward", url});
    EXPECT_EQ(first->exitCode(), 0) << first->err();
    EXPECT_EQ(first->err(), url + " unreachable: HTTP 500 Internal Server Error; retrying in 1 s\n" + url +
                                " unreachable: HTTP 500 Internal Server Error; retrying in 2 s\n"
                                "forwarding to " + url + ": 1 sent, 0 refused\n"
                                "forwarding to " + url + ": the beacon received 2026-12-13T04:33:36.320Z was refused: HTTP 400 Bad Request\n"
                                "forwarding to " + url + ": 4 sent, 1 refused\n");
    EXPECT_EQ(m_sids.delivered(), (std::vector<QString>{Hex(BeaconOfValue(1)), Hex(BeaconOfValue(3)), Hex(BeaconOfValue(4)),
                                                        Hex(BeaconOfValue(5))}));
    ASSERT_EQ(m_sids.requests.size(), 7u);
    for (const auto& request : m_sids.requests)
        EXPECT_EQ(request.problem, "");
    EXPECT_EQ(m_sids.requests[2].fields.at("source"), "DL1ABC");
    EXPECT_EQ(m_sids.requests[2].fields.at("timestamp"), "2026-12-13T04:33:36.220Z");

    const auto again = archive({"forward", url});
    EXPECT_EQ(again->exitCode(), 0) << again->err();
    EXPECT_EQ(again->err(), "forwarding to " + url + ": 0 sent, 0 refused\n");
    EXPECT_EQ(m_sids.requests.size(), 7u) << "nothing confirmed is sent again";

    // The same usage errors as nixa-receive --forward, before the archive is touched.
    test::WriteFile(path("bad.ini"), std::string_view("CALLSIGN = DL1ABC\n"));
    for (const auto& [args, message] :
         {std::pair<std::vector<std::string>, std::string>{{"forward", "ftp://example.org/"},
                                                           "forward: \"ftp://example.org/\" is not an http or https URL"},
          {{"--config", "bad.ini", "forward", url}, "conf.ini: NORAD_ID is missing; forwarding needs it, for example: NORAD_ID = 12345"},
          {{"forward"}, "forward: no URL given"}}) {
        SCOPED_TRACE(message);
        const auto bad = archive(args);
        EXPECT_EQ(bad->exitCode(), 2);
        EXPECT_EQ(bad->err(), "nixa-archive: " + message + "\nTry 'nixa-archive --help' for more information.\n");
    }
}

TEST_F(ForwardTest, MissingOrMalformedSettingsAreUsageErrors)
{
    const struct {
        const char* config;
        std::vector<std::string> args;
        const char* message;
    } rows[] = {
        {"CALLSIGN = DL1ABC\nLONGITUDE = 1\nLATITUDE = 2\n", {"--forward", "http://127.0.0.1:1/"},
         "conf.ini: NORAD_ID is missing; forwarding needs it, for example: NORAD_ID = 12345"},
        {"NORAD_ID = 12a\n", {"--forward-dry-run"},
         "conf.ini: NORAD_ID \"12a\" is not a whole number from 1 on, for example: NORAD_ID = 12345"},
        {"NORAD_ID = 1\nCALLSIGN = DL1 ABC\n", {"--forward-dry-run"},
         "conf.ini: CALLSIGN \"DL1 ABC\" is not a callsign (letters, digits, \"-\", \"/\", \"_\"), for example: CALLSIGN = DL1ABC"},
        {"NORAD_ID = 1\nCALLSIGN = A\nLONGITUDE = 13,4\n", {"--forward-dry-run"},
         "conf.ini: LONGITUDE \"13,4\" is not degrees from -180 to 180, for example: LONGITUDE = 13.4050 (or 0.1278W)"},
        {"NORAD_ID = 1\nCALLSIGN = A\nLONGITUDE = 13.4E\n", {"--forward-dry-run"},
         "conf.ini: LATITUDE is missing; forwarding needs it, for example: LATITUDE = 52.5200 (or 33.8688S)"},
        {"NORAD_ID = 1\nCALLSIGN = A\nLONGITUDE = 1\nLATITUDE = 91\n", {"--forward-dry-run"},
         "conf.ini: LATITUDE \"91\" is not degrees from -90 to 90, for example: LATITUDE = 52.5200 (or 33.8688S)"},
        {"FORWARD = ftp://example.org/\n", {},
         "conf.ini: FORWARD \"ftp://example.org/\" is not an http or https URL, for example: FORWARD = https://db.satnogs.org/api/telemetry/"},
        {kStation, {"--forward", "file:///etc/passwd"}, "--forward: \"file:///etc/passwd\" is not an http or https URL"},
        {"NORAD_ID = 1\nCALLSIGN = A\nLONGITUDE = 1\nLATITUDE = 2\nRX_TIME_ZONE = Mars/Olympus\n", {"--forward-dry-run"},
         "conf.ini: RX_TIME_ZONE: no time zone is named 'Mars/Olympus'"},
        {kStation, {"--kiss-server", "localhost:0"}, "--kiss-server 'localhost:0' is not [HOST:]PORT with a PORT from 1 to 65535"},
        {kStation, {"--kiss-server", "example.org:8100"},
         "--kiss-server 'example.org:8100': the HOST of [HOST:]PORT must be an IP address (127.0.0.1, 0.0.0.0, ::1)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        test::WriteFile(path("bad.ini"), std::string_view(row.config));
        std::vector<std::string> args{"--config", "bad.ini", "--record", "pass.kss"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        args.push_back(source());
        Program receive(NIXA_RECEIVE_BIN, args, folder());
        ASSERT_TRUE(receive.wait());
        EXPECT_EQ(receive.exitCode(), 2);
        EXPECT_EQ(receive.err(), "nixa-receive: " + std::string(row.message) + "\nTry 'nixa-receive --help' for more information.\n");
    }
    EXPECT_FALSE(QFile::exists(m_dir.filePath("pass.kss")));
}

}  // namespace
}  // namespace nixa

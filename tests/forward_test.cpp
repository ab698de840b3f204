// nixa-receive forwarding to a stand-in telemetry server and re-serving its stream, run as a station runs it.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrl>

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
#include "live/forward_look.h"
#include "orbit/element_sets.h"
#include "orbit/passes.h"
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

// With TLE_FILE (relative to conf.ini) each form adds where the satellite stood
// at the receive time: azimuth, elevation and, with DOWNLINK_HZ, the frequency heard.
TEST_F(ForwardTest, TheSatellitesPlaceJoinsTheFormWhereItsElementsAreKnown)
{
    test::WriteFile(path("nixa.tle"), std::string_view(ReadFile(NIXA_ORBIT_FIXTURES "/elements.tle")));
    test::WriteFile(path("orbit.ini"), std::string_view("NORAD_ID = 59001\nCALLSIGN = DL1ABC\nLONGITUDE = -0.1278\nLATITUDE = 52.52\n"
                                       "ALTITUDE = 35\nDOWNLINK_HZ = 437500000\nTLE_FILE = nixa.tle\n"));
    Program receive(NIXA_RECEIVE_BIN, {"--quiet", "--count", "1", "--record", "pass.kss", "--config", "orbit.ini",
                                       "--forward-dry-run", source()},
                    folder());
    ASSERT_TRUE(m_kiss.waitForClient());
    m_kiss.send(Pass(0, 1));
    ASSERT_TRUE(receive.wait());
    EXPECT_EQ(receive.exitCode(), 0) << receive.err();

    const auto sets = orbit::ParseTwoLineFile(ReadFile(NIXA_ORBIT_FIXTURES "/elements.tle"), "elements.tle");
    orbit::Predictor predictor({sets.sets[0]});
    const orbit::Observer station = orbit::MakeObserver({52.52, -0.1278, 0.035});
    const orbit::Observation o = orbit::Observe(predictor, station, kFirstReceived / 1000.0);
    const long long heard = std::llround(437500000.0 + orbit::DopplerShift(437500000.0, o.look.rangeRate));
    const std::string expected = "&version=0.1&azimuth=" + QByteArray::number(o.look.azimuth, 'f', 2).toStdString() +
                                 "&elevation=" + QByteArray::number(o.look.elevation, 'f', 2).toStdString() +
                                 "&fDown=" + std::to_string(heard) + "\n";
    EXPECT_TRUE(receive.out().ends_with(expected)) << receive.out() << "\n" << expected;

    // Without the file, or without the satellite in it, forwarding does not start.
    test::WriteFile(path("other.ini"), std::string(kStation) + "TLE_FILE = nixa.tle\n");
    Program other(NIXA_RECEIVE_BIN, {"--quiet", "--record", "other.kss", "--config", "other.ini", "--forward-dry-run", source()},
                  folder());
    ASSERT_TRUE(other.wait());
    EXPECT_EQ(other.exitCode(), 2);
    EXPECT_NE(other.err().find("conf.ini: TLE_FILE: nixa.tle holds no usable element set of NORAD_ID 12345"),
              std::string::npos)
        << other.err();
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

// Each JSON line's receive time ("" for null) and values, in the order given.
std::vector<std::pair<std::string, std::string>> JsonTimes(const std::string& lines)
{
    std::vector<std::pair<std::string, std::string>> out;
    static const QRegularExpression line("\"rx_time_utc\":(?:null|\"([^\"]*)\").*\"values\":\\[([^\\]]*)\\]");
    for (const QString& text : QString::fromStdString(lines).split(u'\n', Qt::SkipEmptyParts)) {
        if (!text.startsWith(u'{'))
            continue;  // a status line
        const QRegularExpressionMatch m = line.match(text);
        EXPECT_TRUE(m.hasMatch()) << text.toStdString();
        out.emplace_back(m.captured(1).toStdString(), m.captured(2).toStdString());
    }
    return out;
}

// Milliseconds since 1970 of an ISO 8601 UTC text; nothing for "".
std::optional<qint64> Ms(const std::string& iso)
{
    if (iso.empty())
        return std::nullopt;
    const QDateTime at = QDateTime::fromString(QString::fromStdString(iso), Qt::ISODateWithMs);
    EXPECT_TRUE(at.isValid()) << iso;
    return at.toMSecsSinceEpoch();
}

// One reading of a receive instant: for odd stamps, nixa-export (--json and
// --times), the archive's exports and the forwarder give each beacon the same
// instant, from the record log nixa-receive wrote. Where no time is in force
// the exports say none and the forwarder sends the beacon's arrival.
TEST_F(ForwardTest, TheExportsTheArchiveAndTheForwarderReadEachStampAlike)
{
    test::WriteFile(path("tokyo.ini"), std::string(kStation) + "RX_TIME_ZONE = Asia/Tokyo\n");
    constexpr qint64 kArrival = -1;  // a time frame nixa-receive writes before a beacon without one
    const struct {
        const char* name;
        Bytes stamp;
        std::optional<qint64> ms;
    } rows[] = {
        {"1970 begins", MillisecondFrame(0), 0},
        {"the last millisecond of 9999", MillisecondFrame(253402300799999ULL), 253402300799999},
        // A text is a stamp when it holds a year 20xx somewhere.
        {"year 0 is no stamp", test::TimestampFrame("0000-01-01 00:00:00"), kArrival},
        {"year 0 in a stamp: no instant", test::TimestampFrame("0000-01-01 00:00:00 rx 2017"), std::nullopt},
        {"a time frame past 9999 is no stamp", MillisecondFrame(253402300800000ULL), kArrival},
        {"the ISO form, in Tokyo", test::TimestampFrame("2026-12-13T13:33:36.120"), 1797136416120},
        {"backwards by a second", test::TimestampFrame("2026-12-13 13:33:35"), 1797136415000},
        {"backwards by a minute", MillisecondFrame(kFirstReceived - 60000), 1797136356120},
        {"a comma and tenths", test::TimestampFrame("2017-05-29 20:16:00,5"), 1496056560500},
    };
    const int count = static_cast<int>(std::size(rows));
    Bytes sent;
    for (int i = 0; i < count; ++i)
        sent = sent + KissFrame(rows[i].stamp) + KissFrame(BeaconOfValue(static_cast<std::uint8_t>(10 + i)));
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    Program receive(NIXA_RECEIVE_BIN,
                    {"--quiet", "--count", std::to_string(count), "--record", "pass.kss", "--config", "tokyo.ini", "--forward-dry-run", source()},
                    folder());
    ASSERT_TRUE(m_kiss.waitForClient());
    m_kiss.send(sent);
    ASSERT_TRUE(receive.wait());
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    ASSERT_EQ(receive.exitCode(), 0) << receive.err();
    const QStringList bodies = QString::fromStdString(receive.out()).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(bodies.size(), count) << receive.out();

    Program exported(NIXA_EXPORT_BIN, {"--config", "tokyo.ini", "--json", "--csv", "--times", "pass.kss"}, folder());
    ASSERT_TRUE(exported.wait());
    ASSERT_EQ(exported.exitCode(), 0) << exported.err();
    const auto fromExport = JsonTimes(exported.out());
    ASSERT_EQ(static_cast<int>(fromExport.size()), count);
    const QStringList csv = QString::fromStdString(ReadFile(path("pass.csv"))).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(csv.size(), count + 1);

    const std::string db = "sqlite:" + path("archive.sqlite");
    std::vector<std::pair<std::string, std::string>> archived;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"import", "pass.kss"}, {"export", "--json"}, {"export", "--csv", "a.csv", "--times"}}) {
        std::vector<std::string> all{"--config", "tokyo.ini", "--db", db};
        all.insert(all.end(), args.begin(), args.end());
        Program archive(NIXA_ARCHIVE_BIN, all, folder());
        ASSERT_TRUE(archive.wait());
        ASSERT_EQ(archive.exitCode(), 0) << archive.err();
        if (args[1] == "--json")
            archived = JsonTimes(archive.out());
    }
    ASSERT_EQ(static_cast<int>(archived.size()), count);
    // The archive's order is its own: its --times lines stand in the order of its --json.
    std::map<std::string, std::string> fromArchive;  // by the values
    const QStringList archiveCsv = QString::fromStdString(ReadFile(path("a.csv"))).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(archiveCsv.size(), count + 1);
    for (int k = 0; k < count; ++k) {
        const auto& [time, values] = archived[static_cast<std::size_t>(k)];
        EXPECT_EQ(archiveCsv[k + 1].section(u';', 1, 1).toStdString(), time) << k;
        fromArchive[values] = time;
    }

    for (int i = 0; i < count; ++i) {
        const auto& row = rows[i];
        SCOPED_TRACE(row.name);
        const auto& [exportTime, values] = fromExport[static_cast<std::size_t>(i)];
        EXPECT_EQ(csv[i + 1].section(u';', 1, 1).toStdString(), exportTime);
        ASSERT_EQ(fromArchive.count(values), 1u) << values;
        EXPECT_EQ(fromArchive[values], exportTime);
        const QString body = bodies[i];
        EXPECT_TRUE(body.contains("&frame=" + Hex(BeaconOfValue(static_cast<std::uint8_t>(10 + i))) + "&")) << body.toStdString();
        const QString sentTime = QUrl::fromPercentEncoding(body.section(u'&', 2, 2).section(u'=', 1).toLatin1());
        const std::optional<qint64> forwarded = Ms(sentTime.toStdString());
        ASSERT_TRUE(forwarded);
        if (row.ms == kArrival) {
            EXPECT_EQ(Ms(exportTime), forwarded);
            EXPECT_GE(*forwarded, before);
            EXPECT_LE(*forwarded, after);
        } else if (row.ms) {
            EXPECT_EQ(Ms(exportTime), row.ms) << exportTime;
            EXPECT_EQ(forwarded, row.ms) << sentTime.toStdString();
        } else {
            EXPECT_EQ(exportTime, "");
            EXPECT_GE(*forwarded, before);
            EXPECT_LE(*forwarded, after);
        }
    }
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

// A two-line set's line with its checksum made anew.
std::string WithChecksum(std::string line)
{
    line.resize(68);
    int sum = 0;
    for (const char c : line)
        sum += c == '-' ? 1 : (c >= '0' && c <= '9') ? c - '0' : 0;
    return line + static_cast<char>('0' + sum % 10);
}

// The archive's element sets join TLE_FILE's for nixa-archive forward: with
// both, the set in force comes from either; without the file, the archive's alone.
TEST_F(ForwardTest, TheArchiveForwardsWithItsOwnElementSets)
{
    const std::string fixture = ReadFile(NIXA_ORBIT_FIXTURES "/elements.tle");
    test::WriteFile(path("nixa.tle"), std::string_view(fixture));
    // A day later than the file's set: in force at the beacons' time.
    const std::string line1 = WithChecksum("1 59001U 24042B   26346.50000000  .00012345  00000-0  61234-3 0  999");
    const std::string line2 = "2 59001  97.4512 123.4567 0012345 100.2000 260.0000 15.21000000 12348";
    test::WriteFile(path("later.tle"), "NIXA\n" + line1 + "\n" + line2 + "\n");
    const std::string place = "NORAD_ID = 59001\nCALLSIGN = DL1ABC\nLONGITUDE = -0.1278\nLATITUDE = 52.52\nALTITUDE = 35\n";
    test::WriteFile(path("both.ini"), place + "TLE_FILE = nixa.tle\n");
    test::WriteFile(path("archive.ini"), place);

    const std::string db = "sqlite:" + path("archive.sqlite");
    const auto archive = [&](const char* config, const std::vector<std::string>& args) {
        std::vector<std::string> all{"--config", config, "--db", db};
        all.insert(all.end(), args.begin(), args.end());
        auto program = std::make_unique<Program>(NIXA_ARCHIVE_BIN, all, folder());
        EXPECT_TRUE(program->wait());
        EXPECT_EQ(program->exitCode(), 0) << program->err();
        return program;
    };
    test::WriteFile(path("pass.kss"), Pass(1, 2));
    archive("archive.ini", {"import", "pass.kss"});
    archive("archive.ini", {"elements", "import", "later.tle"});

    const orbit::ElementSet fileSet = orbit::ParseTwoLineFile(fixture, "elements.tle").sets[0];
    const Result<orbit::ElementSet> laterSet = orbit::ParseTwoLineSet(line1, line2, "NIXA");
    ASSERT_TRUE(laterSet) << laterSet.error();
    const orbit::Observer station = orbit::MakeObserver({52.52, -0.1278, 0.035});
    const auto look = [&](const std::vector<orbit::ElementSet>& sets, qint64 ms) {
        orbit::Predictor predictor(sets);
        const orbit::Observation o = orbit::Observe(predictor, station, static_cast<double>(ms) / 1000.0);
        return std::pair(AzimuthNumber(o.look.azimuth), LookNumber(o.look.elevation));
    };
    const qint64 firstMs = kFirstReceived + 100;
    ASSERT_NE(look({fileSet}, firstMs), look({*laterSet}, firstMs)) << "the two sets must tell apart";

    SidsServer alone;
    for (const auto& [config, server] : {std::pair<const char*, SidsServer*>{"both.ini", &m_sids}, {"archive.ini", &alone}}) {
        SCOPED_TRACE(config);
        archive(config, {"forward", server->url()});
        ASSERT_EQ(server->requests.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            const auto& fields = server->requests[i].fields;
            EXPECT_EQ(server->requests[i].problem, "");
            const auto [azimuth, elevation] = look({fileSet, *laterSet}, firstMs + 100 * static_cast<qint64>(i));
            EXPECT_EQ(fields.count("azimuth") ? fields.at("azimuth").toLatin1() : QByteArray(), azimuth);
            EXPECT_EQ(fields.count("elevation") ? fields.at("elevation").toLatin1() : QByteArray(), elevation);
        }
    }
}

// Azimuth and elevation with two decimals, no sign on a figure that rounds to zero, and an azimuth wrapped.
TEST(LookNumber, RoundsDropsTheSignOfZeroAndWrapsAzimuths)
{
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.0, "0.00"},
        {-0.0, "0.00"},
        {-0.004, "0.00"},     // rounds to zero: no sign
        {0.004, "0.00"},
        {-0.0049999, "0.00"},
        {-0.006, "-0.01"},    // below the horizon, and said so
        {-12.3449, "-12.34"},
        {45.678, "45.68"},
        {359.994, "359.99"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(LookNumber(c.value), QByteArray(c.text));
    }
    // An azimuth wraps: what would round to 360.00 is north, 0.00.
    const struct {
        double degrees;
        const char* text;
    } azimuths[] = {
        {359.994, "359.99"},
        {359.995, "0.00"},
        {359.9999, "0.00"},
        {360.0, "0.00"},
        {0.0, "0.00"},
        {-0.001, "0.00"},  // no sign either
        {180.126, "180.13"},
    };
    for (const auto& a : azimuths) {
        SCOPED_TRACE(a.degrees);
        EXPECT_EQ(AzimuthNumber(a.degrees), QByteArray(a.text));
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
        // Refused without forwarding or an archive too, and a name Qt would read as UTC with it.
        {"RX_TIME_ZONE = Berlin\n", {}, "conf.ini: RX_TIME_ZONE: no time zone is named 'Berlin'"},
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

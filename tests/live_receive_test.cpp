// nixa-receive run as a station runs it, against a local KISS server.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <optional>

#include "decoder/kiss_reader.h"
#include "live/source_address.h"
#include "tests/support/fixtures.h"
#include "tests/support/kiss_server.h"
#include "tests/support/program.h"

namespace nixa {
namespace {

using test::Beacon;
using test::BeaconOfValue;
using test::Bytes;
using test::KissFrame;
using test::ReadFile;
using test::TimestampFrame;
using test::operator+;

using test::Output;
using test::Program;

// The locale of both programs in the comparisons, so decimal commas are compared too.
const std::vector<std::string> kGerman{"LANG=de_DE.UTF-8"};

// Each test gets a fresh temporary folder, used as the program's working directory, and a local
// KISS server whose address is passed as SOURCE.
class ReceiveTest : public testing::Test {
protected:
    QString folder() const { return m_dir.path(); }
    std::string path(const char* name) const { return m_dir.filePath(name).toStdString(); }
    // Used both as the SOURCE argument and inside the expected connection messages on standard
    // error.
    std::string source() const { return m_server.address().toStdString(); }

    QTemporaryDir m_dir;
    test::KissServer m_server;
};

// The beacons as nixa-export --list shows them from a log holding just these bytes.
std::string ListOf(const std::string& logBytes, const QString& folder)
{
    // Overwritten on every call, so the listing covers only the bytes passed in.
    const std::string log = folder.toStdString() + "/.listed.kss";
    test::WriteFile(log, std::string_view(logBytes));
    // Runs under the same German locale as the receiver, so decimal commas in both outputs must
    // agree.
    Program list(NIXA_EXPORT_BIN, {"--list", log}, folder, Output::File, kGerman);
    EXPECT_TRUE(list.wait());
    EXPECT_EQ(list.exitCode(), 0) << list.err();
    return list.out();
}

TEST_F(ReceiveTest, PrintsNixaExportListLinesAndAppendsToTheLog)
{
    // A prior pass already in the log; the receiver must append after it, not truncate it.
    const Bytes earlier = KissFrame(TimestampFrame("2017-05-28 09:00:00")) + KissFrame(BeaconOfValue(0x01));
    test::WriteFile(path("pass.kss"), earlier);

    // --count 3 ends the program after three beacons; Output::File captures standard output so it
    // can be compared afterwards.
    Program receive(NIXA_RECEIVE_BIN, {"--record", "pass.kss", "--count", "3", source()}, folder(), Output::File, kGerman);
    ASSERT_TRUE(m_server.waitForClient());
    // A fourth beacon beyond --count is neither shown nor recorded.
    m_server.send(KissFrame(TimestampFrame("2017-05-28 10:11:12")) + KissFrame(BeaconOfValue(0x10)) + KissFrame(BeaconOfValue(0xC0)) +
                  KissFrame(Beacon({{26, 3}})) + KissFrame(BeaconOfValue(0x40)));
    ASSERT_TRUE(receive.wait());

    EXPECT_EQ(receive.exitCode(), 0) << receive.err();
    const std::string x = source();
    // The whole standard error is fixed: the disconnect comes on its own once the count is
    // reached, with no drop by the server.
    EXPECT_EQ(receive.err(), "recording to pass.kss\nconnecting to " + x + "\nconnected to " + x + "\ndisconnected from " + x + "\n");
    const std::string log = ReadFile(path("pass.kss"));
    // rfind with position 0 is a starts-with test: the log must still begin with the earlier
    // bytes.
    ASSERT_EQ(log.rfind(std::string(earlier.begin(), earlier.end()), 0), 0u) << "the earlier pass is kept";
    const std::string appended = log.substr(earlier.size());
    const std::string out = receive.out();
    // Listing just the appended bytes with nixa-export ties each live line to what --list prints
    // for the same frames.
    EXPECT_EQ(out, ListOf(appended, folder()));
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3);
    // The first printed beacon is numbered 1 and takes its time from the timestamp frame sent just
    // before it.
    EXPECT_EQ(out.rfind("1\t2017-05-28 10:11:12\t", 0), 0u) << out;
}

TEST_F(ReceiveTest, StopsCleanlyOnSigintAndSigtermRecordingToTheDefaultName)
{
    // Each signal gets its own working folder. The client is dropped at the end of the round so
    // the next `waitForClient` sees a new connection.
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal));
        QTemporaryDir cwd;
        // Without --record the log goes to a default name in the working folder; --quiet leaves
        // standard output empty.
        Program receive(NIXA_RECEIVE_BIN, {"--quiet", source()}, cwd.path());
        ASSERT_TRUE(m_server.waitForClient());
        m_server.send(KissFrame(Beacon({{26, 1}})) + KissFrame(Beacon({{26, 2}})));
        const QStringList logs = [&] {
            QStringList found;
            test::SpinUntil([&] {
                found = QDir(cwd.path()).entryList({"nixa-*.kss"});
                // Waits until the log is as large as two beacons, each after a timestamp frame
                // made for it. Both are then on disk before the signal is sent.
                return !found.isEmpty() && ReadFile(cwd.filePath(found[0]).toStdString()).size() >= 2 * (84 + 11);
            });
            return found;
        }();
        ASSERT_EQ(logs.size(), 1);
        // The default name is "nixa-", eight digits, a dash, six digits, then ".kss".
        EXPECT_TRUE(QRegularExpression("^nixa-\\d{8}-\\d{6}\\.kss$").match(logs[0]).hasMatch()) << logs[0].toStdString();

        receive.kill(signal);
        ASSERT_TRUE(receive.wait());
        EXPECT_EQ(receive.exitCode(), 0) << receive.err();
        // Standard error must begin with the line naming the default log.
        EXPECT_EQ(receive.err().rfind("recording to " + logs[0].toStdString() + "\n", 0), 0u) << receive.err();
        EXPECT_TRUE(receive.out().empty());
        BeaconStore store;
        ReadKissFile(store, cwd.filePath(logs[0]).toStdString());
        ASSERT_EQ(store.FrameCount(), 2);
        // The second recorded frame carries the value of the second beacon sent.
        EXPECT_EQ(store.Frame(2).Value[0], 2);
        m_server.dropClient();
    }
}

TEST_F(ReceiveTest, FailedWritesEndWithExitOne)
{
    const struct {
        const char* name;
        std::vector<std::string> args;
        Output output;
        const char* message;  // a line of standard error
        // Rows marked false are refused before any connection is made, so the loop must not wait
        // for a client or it would fail.
        bool connects = true;
    } rows[] = {
        {"record folder that is gone", {"--record", "gone/pass.kss"}, Output::File,
         "gone/pass.kss could not be written: No such file or directory", false},
        {"full standard output", {"--record", "pass.kss"}, Output::Full,
         "nixa-receive: standard output could not be written: No space left on device"},
        {"closed standard output", {"--record", "pass.kss"}, Output::Closed,
         "nixa-receive: standard output could not be written: Bad file descriptor"},
        // Refused at start: a pipe nobody reads would hold up recording and SIGTERM.
        {"named pipe as the record log", {"--record", "pipe.kss"}, Output::File,
         "pipe.kss is not a regular file; not recording into it", false},
        {"link at the record path", {"--record", "link.kss"}, Output::File, "link.kss is a symbolic link; not recording into it",
         false},
    };
    // A named pipe and a symbolic link to a real file stand at two of the record paths before any
    // run.
    ASSERT_EQ(::mkfifo(path("pipe.kss").c_str(), 0600), 0);
    test::WriteFile(path("notes.txt"), std::string_view("my notes\n"));
    ASSERT_EQ(::symlink("notes.txt", path("link.kss").c_str()), 0);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> args = row.args;
        args.push_back(source());
        Program receive(NIXA_RECEIVE_BIN, args, folder(), row.output);
        if (row.connects) {
            ASSERT_TRUE(m_server.waitForClient());
            m_server.send(KissFrame(Beacon({{26, 1}})));
            // One beacon is sent, then the connection is dropped, so each connecting run has
            // something to print and record and then an end.
            m_server.dropClient();
        }
        ASSERT_TRUE(receive.wait());
        EXPECT_EQ(receive.exitCode(), 1);
        const std::string err = receive.err();
        // Only searched for, since other lines such as "recording to" may come before the error.
        EXPECT_NE(err.find(std::string(row.message) + "\n"), std::string::npos) << err;
    }
    // The link's target is untouched, so the refused run wrote nothing through the link.
    EXPECT_EQ(ReadFile(path("notes.txt")), "my notes\n");
}

// In a pipeline into head: the program ends as any other would, by SIGPIPE,
// and the log holds every beacon it took.
TEST_F(ReceiveTest, EndsBySigpipeWhenTheReaderIsGoneWithTheLogComplete)
{
    // Output::Pipe hands standard output to the test as a pipe it reads itself, like head would.
    Program receive(NIXA_RECEIVE_BIN, {"--record", "pass.kss", source()}, folder(), Output::Pipe);
    ASSERT_TRUE(m_server.waitForClient());
    m_server.send(KissFrame(Beacon({{26, 1}})));
    char first[8];
    // Reading part of the first line proves the program printed before the reader goes away.
    ASSERT_GT(::read(receive.pipe(), first, sizeof first), 0);
    receive.closePipe();
    // This beacon arrives after the reader closed, so printing its line is what raises SIGPIPE.
    m_server.send(KissFrame(Beacon({{26, 2}})));
    ASSERT_TRUE(receive.wait());
    // The run ends by the signal, not by an exit code.
    EXPECT_EQ(receive.signal(), SIGPIPE);
    BeaconStore store;
    ReadKissFile(store, path("pass.kss"));
    // Two frames in the log means the second beacon was recorded before its failed print ended the
    // program.
    EXPECT_EQ(store.FrameCount(), 2);
}

TEST_F(ReceiveTest, UsageErrorsExitWithTwoAndRecordNothing)
{
    const struct {
        std::vector<std::string> args;
        const char* message;
    } rows[] = {
        {{}, "no SOURCE given"},
        {{"localhost"}, "SOURCE 'localhost' is neither HOST:PORT nor a device path (/dev/...)"},
        {{"localhost:70000"}, "port 70000 is outside 1 to 65535"},
        {{"/dev/ttyS0@fast"}, "'fast' is not a baud rate"},
        {{"a:1", "b:2"}, "only one SOURCE, not also 'b:2'"},
        {{"--count", "0", "a:1"}, "--count takes a number from 1 on, not '0'"},
        {{"--count=x", "a:1"}, "--count takes a number from 1 on, not 'x'"},
        {{"a:1", "--count"}, "--count needs a number"},
        {{"a:1", "--record"}, "--record needs a FILE"},
        {{"--bogus", "a:1"}, "unknown option '--bogus'"},
        {{"--on-red", "notify", "a:1"}, "--on-red CMD [ARG...] must end with --"},
        {{"--on-red", "--", "a:1"}, "--on-red needs a command before --"},
        {{"a:1", "--config"}, "--config needs a FILE"},
        {{"--on-red-holdoff", "soon", "a:1"}, "--on-red-holdoff takes a number of seconds from 0 on, not 'soon'"},
        {{"--on-red-holdoff", "-1", "a:1"}, "--on-red-holdoff takes a number of seconds from 0 on, not '-1'"},
        // An alert that can never come must not pass for one that watches.
        {{"--config", "empty.ini", "--on-red", "notify", "--", "a:1"}, "no channel has limits: see LIMIT_n in conf.ini"},
        {{"--config", "missing.ini", "--limits", "a:1"}, "--config missing.ini could not be read: No such file or directory"},
    };
    // This config has a KISS_SOURCE line but no LIMIT_n, so the --on-red row finds no channel to
    // watch.
    test::WriteFile(path("empty.ini"), "\xEF\xBB\xBFKISS_SOURCE = localhost:8001\r\n");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        Program receive(NIXA_RECEIVE_BIN, row.args, folder());
        ASSERT_TRUE(receive.wait());
        EXPECT_EQ(receive.exitCode(), 2);
        // Each usage error is the program name, the message, and a fixed hint line, and nothing
        // else.
        EXPECT_EQ(receive.err(), "nixa-receive: " + std::string(row.message) + "\nTry 'nixa-receive --help' for more information.\n");
        EXPECT_TRUE(receive.out().empty());
    }
    // Not one row left a log behind, so usage is checked before recording starts.
    EXPECT_TRUE(QDir(folder()).entryList({"*.kss"}).isEmpty());
}

TEST_F(ReceiveTest, HelpAndVersion)
{
    const std::string help =
        test::ExpectHelpAndVersion(NIXA_RECEIVE_BIN, "nixa-receive 0.1\n",
                                   "Usage: nixa-receive [--record FILE] [--count N] [--quiet] [--limits]\n"
                                   "                    [--config FILE] [--on-red CMD [ARG...] --]\n"
                                   "                    [--on-red-holdoff SECONDS] [--forward URL]...\n"
                                   "                    [--forward-dry-run] [--kiss-server [HOST:]PORT]\n"
                                   "                    [--archive [URL]] SOURCE\n");
    // The help text must contain the escape spelled out literally as "(\x1b)".
    EXPECT_NE(help.find("(\\x1b)"), std::string::npos);
}

// Batt Voltage of BeaconOfValue(0x10) is 3.8 V, red under these limits; 0xC0 gives 12.6 V.
constexpr char kBatteryLimits[] = "LIMIT_1 = 6.0 6.5 14.5 15.0\r\n";

TEST_F(ReceiveTest, OnRedStartsTheCommandOnceForARedBurstWithoutAShell)
{
    test::WriteFile(path("station.ini"), std::string_view(kBatteryLimits));
    QTemporaryDir starts;
    const std::vector<std::string> env{"LC_ALL=C", "NIXA_TEST_STARTS=" + starts.path().toStdString()};
    // "$HOME; rm *" must arrive as one literal argument; under a shell it would be expanded and
    // run.
    Program receive(NIXA_RECEIVE_BIN,
                    {"--record", "pass.kss", "--count", "22", "--limits", "--config", "station.ini", "--on-red",
                     NIXA_RECORD_START_BIN, "$HOME; rm *", "--", source()},
                    folder(), Output::File, env);
    ASSERT_TRUE(m_server.waitForClient());
    Bytes burst = KissFrame(TimestampFrame("2017-05-28 10:11:12")) + KissFrame(BeaconOfValue(0xC0));
    // The burst is one in-limits beacon, twenty red ones, then (below) one in-limits beacon: 22
    // beacons for --count 22 and a single red run from beacon 2 to 21.
    for (int i = 0; i < 20; ++i)
        burst = burst + KissFrame(BeaconOfValue(0x10));
    m_server.send(burst + KissFrame(BeaconOfValue(0xC0)));
    ASSERT_TRUE(receive.wait());
    EXPECT_EQ(receive.exitCode(), 0) << receive.err();

    // The lines carry the limits field; the second beacon turned channel 1 red.
    const std::string out = receive.out();
    ASSERT_EQ(std::count(out.begin(), out.end(), '\n'), 22);
    const std::size_t firstEnd = out.find('\n');
    // The length runs from the first newline to the second, so the extracted line keeps its own
    // trailing newline, as the record's "input" line expects.
    const std::string second = out.substr(firstEnd + 1, out.find('\n', firstEnd + 1) - firstEnd);
    EXPECT_TRUE(second.starts_with("2\t")) << second;
    EXPECT_TRUE(second.ends_with("\t1:red\n")) << second;
    // Its receive time: made from its arrival, as it had no timestamp frame of its own.
    const std::string rxTime = second.substr(2, second.find('\t', 2) - 2);
    // The last beacon is back in limits, so its line ends in "ok".
    EXPECT_TRUE(out.ends_with("\tok\n")) << out;

    ASSERT_TRUE(test::SpinUntil([&] { return receive.err().find("stand-in output\n") != std::string::npos; })) << receive.err();
    const QStringList records = QDir(starts.path()).entryList({"start-*"});
    ASSERT_EQ(records.size(), 1) << "one start for the whole burst";
    // The record shows the argument, the channel, the receive time, the log path, the suppressed
    // count, SIGPIPE at default, a separate process group, and the beacon's line as standard
    // input.
    EXPECT_EQ(ReadFile(starts.filePath(records[0]).toStdString()),
              "arg $HOME; rm *\n"
              "NIXA_CHANNEL=1\nNIXA_RXTIME=" + rxTime + "\nNIXA_RECORD=" + path("pass.kss") + "\nNIXA_SUPPRESSED=0\n"
              "SIGPIPE default\nown process group yes\ninput " + second);
    // The command's output never mixes into the beacon lines.
    EXPECT_EQ(out.find("stand-in"), std::string::npos);
}

TEST_F(ReceiveTest, OnRedSaysWhatCannotBeDoneAndReceivingGoesOn)
{
    test::WriteFile(path("station.ini"), std::string_view(kBatteryLimits));
    const struct {
        const char* name;
        const char* config;
        const char* command;
        std::vector<std::string> messages;  // lines of standard error
    } rows[] = {
        {"a command that does not exist", "station.ini", "nixa-no-such-command",
         {"nixa-receive: --on-red: nixa-no-such-command could not be started: No such file or directory"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir starts;
        Program receive(NIXA_RECEIVE_BIN, {"--count", "2", "--record", "pass.kss", "--config", row.config, "--on-red", row.command, "--", source()},
                        folder(), Output::File, {"LC_ALL=C", "NIXA_TEST_STARTS=" + starts.path().toStdString()});
        ASSERT_TRUE(m_server.waitForClient());
        // The run still has to print both beacons and exit 0 although the command cannot start.
        m_server.send(KissFrame(BeaconOfValue(0x10)) + KissFrame(BeaconOfValue(0x11)));
        ASSERT_TRUE(receive.wait());
        EXPECT_EQ(receive.exitCode(), 0) << receive.err();
        for (const std::string& message : row.messages)
            EXPECT_NE(receive.err().find(message + "\n"), std::string::npos) << receive.err();
        const std::string out = receive.out();
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);
        // No start record, as the command never ran.
        EXPECT_TRUE(QDir(starts.path()).entryList({"start-*"}).isEmpty());
        m_server.dropClient();
    }
}

// A limit refused, and none left: no alert could ever come, so nothing starts.
TEST_F(ReceiveTest, OnRedWithoutLimitsIsAUsageError)
{
    // Comma decimals are refused, so the only limit is dropped. With no channel left, --on-red is
    // a usage error before any connection or log.
    test::WriteFile(path("none.ini"), "LIMIT_1 = 6,0 6,5 14,5 15,0\r\n");
    Program receive(NIXA_RECEIVE_BIN, {"--config", "none.ini", "--on-red", NIXA_RECORD_START_BIN, "--", source()}, folder());
    ASSERT_TRUE(receive.wait());
    EXPECT_EQ(receive.exitCode(), 2);
    EXPECT_EQ(receive.err(), "conf.ini: LIMIT_1 ignored: \"6,0\" is not a number (the decimal mark is \".\")\n"
                             "nixa-receive: no channel has limits: see LIMIT_n in conf.ini\n"
                             "Try 'nixa-receive --help' for more information.\n");
    EXPECT_TRUE(QDir(folder()).entryList({"*.kss"}).isEmpty());
}

// A value hovering at its limit: each red turn's command ends at once, yet
// after the first the channel holds off.
TEST_F(ReceiveTest, OnRedHoldsOffAFlickeringChannel)
{
    // ALERT_HOLDOFF 600 covers the whole test, so only the first red turn may start the command.
    test::WriteFile(path("station.ini"), std::string(kBatteryLimits) + "ALERT_HOLDOFF = 600\n");
    QTemporaryDir starts;
    Program receive(NIXA_RECEIVE_BIN, {"--quiet", "--record", "pass.kss", "--count", "12", "--config", "station.ini", "--on-red",
                                       NIXA_RECORD_START_BIN, "--", source()},
                    folder(), Output::File, {"LC_ALL=C", "NIXA_TEST_STARTS=" + starts.path().toStdString()});
    ASSERT_TRUE(m_server.waitForClient());
    // Six pairs of red then in-limits make six separate red turns and the twelve beacons of
    // --count 12.
    for (int i = 0; i < 6; ++i) {
        m_server.send(KissFrame(BeaconOfValue(0x10)) + KissFrame(BeaconOfValue(0xC0)));
        // Long enough for the stand-in to have ended before the next red turn.
        test::SpinUntil([&] { return QDir(starts.path()).entryList({"start-*"}).size() > 0; }, 2000);
        test::Spin(100);
    }
    ASSERT_TRUE(receive.wait());
    EXPECT_EQ(receive.exitCode(), 0) << receive.err();
    // Six red turns, one start.
    EXPECT_EQ(QDir(starts.path()).entryList({"start-*"}).size(), 1);
}

// A source that stays silent for longer than conf.ini's SILENCE_TIMEOUT counts as lost.
TEST_F(ReceiveTest, ASilentSourceCountsAsLostAfterTheSilenceTimeout)
{
    // The leading tab shows an indented config line is still read.
    test::WriteFile(path("station.ini"), "\tSILENCE_TIMEOUT = 0.2\n");
    Program receive(NIXA_RECEIVE_BIN, {"--quiet", "--record", "pass.kss", "--config", "station.ini", source()}, folder());
    ASSERT_TRUE(m_server.waitForClient());
    // The loss names the source, the silent time from the config, and the retry delay.
    const std::string lost = "connection to " + source() + " lost: nothing received for 0.2 s; retrying in 1 s\n";
    EXPECT_TRUE(test::SpinUntil([&] { return receive.err().find(lost) != std::string::npos; }, 5000)) << receive.err();
    // A lost source keeps the program retrying, so SIGTERM ends it, still with exit 0.
    receive.kill(SIGTERM);
    ASSERT_TRUE(receive.wait());
    EXPECT_EQ(receive.exitCode(), 0);
}

// Standard output into a pipe nobody reads: recording goes on at full speed,
// the lines that do not fit are counted, and SIGTERM still ends the program at once.
TEST_F(ReceiveTest, AStalledReaderHoldsUpNeitherRecordingNorSigterm)
{
    // 20 chunks of 1000 beacons; values wrap through the uint8 cast, so they repeat every 256.
    constexpr int kBeacons = 20000;
    Program receive(NIXA_RECEIVE_BIN, {"--record", "pass.kss", source()}, folder(), Output::Pipe);
    ASSERT_TRUE(m_server.waitForClient());
    Bytes chunk;
    for (int i = 0; i < 1000; ++i)
        chunk = chunk + KissFrame(BeaconOfValue(static_cast<std::uint8_t>(i)));
    for (int i = 0; i < kBeacons / 1000; ++i)
        m_server.send(chunk);
    // The expected log size, used as the sign that every beacon was recorded while nobody read
    // standard output.
    const std::size_t logged = kBeacons * (84 + 11);  // each beacon after a timestamp frame made for it
    ASSERT_TRUE(test::SpinUntil([&] { return ReadFile(path("pass.kss")).size() >= logged; }, 20000))
        << ReadFile(path("pass.kss")).size() << " bytes\n" << receive.err();

    const auto begin = std::chrono::steady_clock::now();
    receive.kill(SIGTERM);
    ASSERT_TRUE(receive.wait());
    // The program must end within 3 s of SIGTERM, although its standard output is blocked.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(3));
    EXPECT_EQ(receive.exitCode(), 0) << receive.err();
    // Lines that did not fit are counted and reported once on standard error; the count may be
    // grouped with commas.
    EXPECT_TRUE(QRegularExpression("\nstandard output stalled: [0-9,]+ lines not printed\n").match(
                    QString::fromStdString(receive.err())).hasMatch()) << receive.err();
    BeaconStore store;
    ReadKissFile(store, path("pass.kss"));
    // Every beacon reached the log despite the stalled reader.
    EXPECT_EQ(store.FrameCount(), kBeacons);
}

// Receivers started in the same second in one folder never share the default log.
TEST_F(ReceiveTest, TheDefaultLogIsNewEvenWhenItsNameIsTaken)
{
    // Whatever second it starts in, its name is taken already.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    std::vector<std::string> taken;
    // Names for now through four seconds later are made in advance, so whichever of those seconds
    // the run starts in, its plain name is taken.
    for (int s = 0; s < 5; ++s) {
        taken.push_back(RecordLogName(now.addSecs(s)).toStdString());
        test::WriteFile(path(taken.back().c_str()), std::string_view("other station\n"));
    }
    Program receive(NIXA_RECEIVE_BIN, {"--quiet", "--count", "1", source()}, folder());
    ASSERT_TRUE(m_server.waitForClient());
    m_server.send(KissFrame(Beacon({{26, 1}})));
    ASSERT_TRUE(receive.wait());
    EXPECT_EQ(receive.exitCode(), 0) << receive.err();
    const std::string err = receive.err();
    const std::string first = err.substr(0, err.find('\n'));
    // The taken name gets a "-2" suffix rather than reusing the existing file.
    EXPECT_TRUE(QRegularExpression("^recording to nixa-\\d{8}-\\d{6}-2\\.kss$").match(QString::fromStdString(first)).hasMatch())
        << err;
    for (const std::string& name : taken)
        EXPECT_EQ(ReadFile(path(name.c_str())), "other station\n");
    BeaconStore store;
    // substr(13) drops the 13 characters of "recording to ", leaving the log name.
    ReadKissFile(store, path(first.substr(13).c_str()));
    EXPECT_EQ(store.FrameCount(), 1);
}

}  // namespace
}  // namespace nixa

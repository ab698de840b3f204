// nixa-receive run as a station runs it, against a local KISS server.
#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <unistd.h>

#include <csignal>
#include <optional>

#include "decoder/kiss_reader.h"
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

class ReceiveTest : public testing::Test {
protected:
    QString folder() const { return m_dir.path(); }
    std::string path(const char* name) const { return m_dir.filePath(name).toStdString(); }
    std::string source() const { return m_server.address().toStdString(); }

    QTemporaryDir m_dir;
    test::KissServer m_server;
};

// The beacons as nixa-export --list shows them from a log holding just these bytes.
std::string ListOf(const std::string& logBytes, const QString& folder)
{
    const std::string log = folder.toStdString() + "/.listed.kss";
    test::WriteFile(log, std::string_view(logBytes));
    Program list(NIXA_EXPORT_BIN, {"--list", log}, folder, Output::File, kGerman);
    EXPECT_TRUE(list.wait());
    EXPECT_EQ(list.exitCode(), 0) << list.err();
    return list.out();
}

TEST_F(ReceiveTest, PrintsNixaExportListLinesAndAppendsToTheLog)
{
    const Bytes earlier = KissFrame(TimestampFrame("2017-05-28 09:00:00")) + KissFrame(BeaconOfValue(0x01));
    test::WriteFile(path("pass.kss"), earlier);

    Program receive(NIXA_RECEIVE_BIN, {"--record", "pass.kss", "--count", "3", source()}, folder(), Output::File, kGerman);
    ASSERT_TRUE(m_server.waitForClient());
    // A fourth beacon beyond --count is neither shown nor recorded.
    m_server.send(KissFrame(TimestampFrame("2017-05-28 10:11:12")) + KissFrame(BeaconOfValue(0x10)) + KissFrame(BeaconOfValue(0xC0)) +
                  KissFrame(Beacon({{26, 3}})) + KissFrame(BeaconOfValue(0x40)));
    ASSERT_TRUE(receive.wait());

    EXPECT_EQ(receive.exitCode(), 0) << receive.err();
    const std::string x = source();
    EXPECT_EQ(receive.err(), "recording to pass.kss\nconnecting to " + x + "\nconnected to " + x + "\ndisconnected from " + x + "\n");
    const std::string log = ReadFile(path("pass.kss"));
    ASSERT_EQ(log.rfind(std::string(earlier.begin(), earlier.end()), 0), 0u) << "the earlier pass is kept";
    const std::string appended = log.substr(earlier.size());
    const std::string out = receive.out();
    EXPECT_EQ(out, ListOf(appended, folder()));
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3);
    EXPECT_EQ(out.rfind("1\t2017-05-28 10:11:12\t", 0), 0u) << out;
}

TEST_F(ReceiveTest, StopsCleanlyOnSigintAndSigtermRecordingToTheDefaultName)
{
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal));
        QTemporaryDir cwd;
        Program receive(NIXA_RECEIVE_BIN, {"--quiet", source()}, cwd.path());
        ASSERT_TRUE(m_server.waitForClient());
        m_server.send(KissFrame(Beacon({{26, 1}})) + KissFrame(Beacon({{26, 2}})));
        const QStringList logs = [&] {
            QStringList found;
            test::SpinUntil([&] {
                found = QDir(cwd.path()).entryList({"nixa-*.kss"});
                return !found.isEmpty() && ReadFile(cwd.filePath(found[0]).toStdString()).size() >= 2 * (84 + 11);
            });
            return found;
        }();
        ASSERT_EQ(logs.size(), 1);
        EXPECT_TRUE(QRegularExpression("^nixa-\\d{8}-\\d{6}\\.kss$").match(logs[0]).hasMatch()) << logs[0].toStdString();

        receive.kill(signal);
        ASSERT_TRUE(receive.wait());
        EXPECT_EQ(receive.exitCode(), 0) << receive.err();
        EXPECT_EQ(receive.err().rfind("recording to " + logs[0].toStdString() + "\n", 0), 0u) << receive.err();
        EXPECT_TRUE(receive.out().empty());
        BeaconStore store;
        ReadKissFile(store, cwd.filePath(logs[0]).toStdString());
        ASSERT_EQ(store.FrameCount(), 2);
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
        bool connects = true;
    } rows[] = {
        {"record folder that is gone", {"--record", "gone/pass.kss"}, Output::File,
         "gone/pass.kss could not be written: No such file or directory", false},
        {"full standard output", {"--record", "pass.kss"}, Output::Full,
         "nixa-receive: standard output could not be written: No space left on device"},
        {"closed standard output", {"--record", "pass.kss"}, Output::Closed,
         "nixa-receive: standard output could not be written: Bad file descriptor"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> args = row.args;
        args.push_back(source());
        Program receive(NIXA_RECEIVE_BIN, args, folder(), row.output);
        if (row.connects) {
            ASSERT_TRUE(m_server.waitForClient());
            m_server.send(KissFrame(Beacon({{26, 1}})));
            m_server.dropClient();
        }
        ASSERT_TRUE(receive.wait());
        EXPECT_EQ(receive.exitCode(), 1);
        const std::string err = receive.err();
        EXPECT_NE(err.find(std::string(row.message) + "\n"), std::string::npos) << err;
    }
}

// In a pipeline into head: the program ends as any other would, by SIGPIPE,
// and the log holds every beacon it took.
TEST_F(ReceiveTest, EndsBySigpipeWhenTheReaderIsGoneWithTheLogComplete)
{
    Program receive(NIXA_RECEIVE_BIN, {"--record", "pass.kss", source()}, folder(), Output::Pipe);
    ASSERT_TRUE(m_server.waitForClient());
    m_server.send(KissFrame(Beacon({{26, 1}})));
    char first[8];
    ASSERT_GT(::read(receive.pipe(), first, sizeof first), 0);
    receive.closePipe();
    m_server.send(KissFrame(Beacon({{26, 2}})));
    ASSERT_TRUE(receive.wait());
    EXPECT_EQ(receive.signal(), SIGPIPE);
    BeaconStore store;
    ReadKissFile(store, path("pass.kss"));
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
        {{"--config", "missing.ini", "--limits", "a:1"}, "--config missing.ini could not be read: No such file or directory"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        Program receive(NIXA_RECEIVE_BIN, row.args, folder());
        ASSERT_TRUE(receive.wait());
        EXPECT_EQ(receive.exitCode(), 2);
        EXPECT_EQ(receive.err(), "nixa-receive: " + std::string(row.message) + "\nTry 'nixa-receive --help' for more information.\n");
        EXPECT_TRUE(receive.out().empty());
    }
    EXPECT_TRUE(QDir(folder()).entryList({"*.kss"}).isEmpty());
}

TEST_F(ReceiveTest, HelpAndVersion)
{
    Program version(NIXA_RECEIVE_BIN, {"--version"}, folder());
    ASSERT_TRUE(version.wait());
    EXPECT_EQ(version.exitCode(), 0);
    EXPECT_EQ(version.out(), "nixa-receive 0.1\n");
    Program help(NIXA_RECEIVE_BIN, {"--help"}, folder());
    ASSERT_TRUE(help.wait());
    EXPECT_EQ(help.exitCode(), 0);
    EXPECT_EQ(help.out().rfind("Usage: nixa-receive [--record FILE] [--count N] [--quiet] [--limits]\n"
                               "                    [--config FILE] [--on-red CMD [ARG...] --]\n"
                               "                    [--forward URL]... [--forward-dry-run]\n"
                               "                    [--kiss-server [HOST:]PORT] SOURCE\n", 0), 0u);
    EXPECT_NE(help.out().find("(\\x1b)"), std::string::npos);
}

// Batt Voltage of BeaconOfValue(0x10) is 3.8 V, red under these limits; 0xC0 gives 12.6 V.
constexpr char kBatteryLimits[] = "LIMIT_1 = 6.0 6.5 14.5 15.0\r\n";

TEST_F(ReceiveTest, OnRedStartsTheCommandOnceForARedBurstWithoutAShell)
{
    test::WriteFile(path("station.ini"), std::string_view(kBatteryLimits));
    QTemporaryDir starts;
    const std::vector<std::string> env{"LC_ALL=C", "NIXA_TEST_STARTS=" + starts.path().toStdString()};
    Program receive(NIXA_RECEIVE_BIN,
                    {"--record", "pass.kss", "--count", "22", "--limits", "--config", "station.ini", "--on-red",
                     NIXA_RECORD_START_BIN, "$HOME; rm *", "--", source()},
                    folder(), Output::File, env);
    ASSERT_TRUE(m_server.waitForClient());
    Bytes burst = KissFrame(TimestampFrame("2017-05-28 10:11:12")) + KissFrame(BeaconOfValue(0xC0));
    for (int i = 0; i < 20; ++i)
        burst = burst + KissFrame(BeaconOfValue(0x10));
    m_server.send(burst + KissFrame(BeaconOfValue(0xC0)));
    ASSERT_TRUE(receive.wait());
    EXPECT_EQ(receive.exitCode(), 0) << receive.err();

    // The lines carry the limits field; the second beacon turned channel 1 red.
    const std::string out = receive.out();
    ASSERT_EQ(std::count(out.begin(), out.end(), '\n'), 22);
    const std::size_t firstEnd = out.find('\n');
    const std::string second = out.substr(firstEnd + 1, out.find('\n', firstEnd + 1) - firstEnd);
    EXPECT_TRUE(second.starts_with("2\t")) << second;
    EXPECT_TRUE(second.ends_with("\t1:red\n")) << second;
    // Its receive time: made from its arrival, as it had no timestamp frame of its own.
    const std::string rxTime = second.substr(2, second.find('\t', 2) - 2);
    EXPECT_TRUE(out.ends_with("\tok\n")) << out;

    ASSERT_TRUE(test::SpinUntil([&] { return receive.err().find("stand-in output\n") != std::string::npos; })) << receive.err();
    const QStringList records = QDir(starts.path()).entryList({"start-*"});
    ASSERT_EQ(records.size(), 1) << "one start for the whole burst";
    EXPECT_EQ(ReadFile(starts.filePath(records[0]).toStdString()),
              "arg $HOME; rm *\n"
              "NIXA_CHANNEL=1\nNIXA_RXTIME=" + rxTime + "\nNIXA_RECORD=" + path("pass.kss") + "\n"
              "SIGPIPE default\nown process group yes\ninput " + second);
    // The command's output never mixes into the beacon lines.
    EXPECT_EQ(out.find("stand-in"), std::string::npos);
}

TEST_F(ReceiveTest, OnRedSaysWhatCannotBeDoneAndReceivingGoesOn)
{
    test::WriteFile(path("station.ini"), std::string_view(kBatteryLimits));
    test::WriteFile(path("none.ini"), "LIMIT_1 = 6,0 6,5 14,5 15,0\r\n");
    const struct {
        const char* name;
        const char* config;
        const char* command;
        std::vector<std::string> messages;  // lines of standard error
    } rows[] = {
        {"a command that does not exist", "station.ini", "nixa-no-such-command",
         {"nixa-receive: --on-red: nixa-no-such-command could not be started: No such file or directory"}},
        {"no limits at all", "none.ini", NIXA_RECORD_START_BIN,
         {"conf.ini: LIMIT_1 ignored: \"6,0\" is not a number (the decimal mark is \".\")",
          "nixa-receive: --on-red: there are no limits, so no beacon is ever red"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir starts;
        Program receive(NIXA_RECEIVE_BIN, {"--count", "2", "--record", "pass.kss", "--config", row.config, "--on-red", row.command, "--", source()},
                        folder(), Output::File, {"LC_ALL=C", "NIXA_TEST_STARTS=" + starts.path().toStdString()});
        ASSERT_TRUE(m_server.waitForClient());
        m_server.send(KissFrame(BeaconOfValue(0x10)) + KissFrame(BeaconOfValue(0x11)));
        ASSERT_TRUE(receive.wait());
        EXPECT_EQ(receive.exitCode(), 0) << receive.err();
        for (const std::string& message : row.messages)
            EXPECT_NE(receive.err().find(message + "\n"), std::string::npos) << receive.err();
        const std::string out = receive.out();
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);
        EXPECT_TRUE(QDir(starts.path()).entryList({"start-*"}).isEmpty());
        m_server.dropClient();
    }
}

}  // namespace
}  // namespace nixa

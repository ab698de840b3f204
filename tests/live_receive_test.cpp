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
    EXPECT_EQ(help.out().rfind("Usage: nixa-receive [--record FILE] [--count N] [--quiet] SOURCE\n", 0), 0u);
    EXPECT_NE(help.out().find("(\\x1b)"), std::string::npos);
}

}  // namespace
}  // namespace nixa

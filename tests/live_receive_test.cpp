// nixa-receive run as a station runs it, against a local KISS server.
#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <optional>

#include "decoder/kiss_reader.h"
#include "tests/support/fixtures.h"
#include "tests/support/kiss_server.h"

extern char** environ;

namespace nixa {
namespace {

using test::Beacon;
using test::BeaconOfValue;
using test::Bytes;
using test::KissFrame;
using test::ReadFile;
using test::TimestampFrame;
using test::operator+;

enum class Output { File, Full, Closed, Pipe };

// nixa-receive (or nixa-export) in a child process while the test's event loop
// serves the KISS server; standard error always goes to a file.
class Child {
public:
    Child(const char* program, const std::vector<std::string>& args, const QString& folder, Output output = Output::File)
        : m_out(folder.toStdString() + "/.out"), m_err(folder.toStdString() + "/.err")
    {
        std::vector<std::string> argStore{program};
        argStore.insert(argStore.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& arg : argStore)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::vector<std::string> env{"LANG=de_DE.UTF-8"};
        for (char** e = environ; *e; ++e) {
            const std::string_view var = *e;
            if (!var.starts_with("LC_") && !var.starts_with("LANG"))
                env.emplace_back(var);
        }
        std::vector<char*> envp;
        for (auto& var : env)
            envp.push_back(var.data());
        envp.push_back(nullptr);
        int pipeFds[2] = {-1, -1};
        if (output == Output::Pipe && ::pipe2(pipeFds, O_CLOEXEC) != 0)
            return;
        const std::string cwd = folder.toStdString();

        m_pid = ::fork();
        if (m_pid == 0) {
            const int err = ::open(m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(err, 2);
            if (output == Output::Closed) {
                ::close(1);
            } else {
                const int out = output == Output::Pipe ? pipeFds[1]
                                                       : ::open(output == Output::Full ? "/dev/full" : m_out.c_str(),
                                                                O_WRONLY | O_CREAT | O_TRUNC, 0600);
                ::dup2(out, 1);
            }
            if (::chdir(cwd.c_str()) == 0)
                ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        if (output == Output::Pipe) {
            ::close(pipeFds[1]);
            m_pipe = pipeFds[0];
        }
    }
    ~Child()
    {
        if (m_pid > 0 && !finished()) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_pipe >= 0)
            ::close(m_pipe);
    }

    bool finished()
    {
        if (m_status)
            return true;
        int status = 0;
        if (m_pid <= 0 || ::waitpid(m_pid, &status, WNOHANG) != m_pid)
            return false;
        m_status = status;
        return true;
    }
    bool wait() { return test::SpinUntil([&] { return finished(); }); }
    int exitCode() const { return m_status && WIFEXITED(*m_status) ? WEXITSTATUS(*m_status) : -1; }
    int signal() const { return m_status && WIFSIGNALED(*m_status) ? WTERMSIG(*m_status) : 0; }
    void kill(int signal) const { ::kill(m_pid, signal); }

    std::string out() const { return ReadFile(m_out); }
    std::string err() const { return ReadFile(m_err); }
    int pipe() const { return m_pipe; }
    void closePipe()
    {
        ::close(m_pipe);
        m_pipe = -1;
    }
private:
    std::string m_out, m_err;
    pid_t m_pid = -1;
    int m_pipe = -1;
    std::optional<int> m_status;
};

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
    Child list(NIXA_EXPORT_BIN, {"--list", log}, folder);
    EXPECT_TRUE(list.wait());
    EXPECT_EQ(list.exitCode(), 0) << list.err();
    return list.out();
}

TEST_F(ReceiveTest, PrintsNixaExportListLinesAndAppendsToTheLog)
{
    const Bytes earlier = KissFrame(TimestampFrame("2017-05-28 09:00:00")) + KissFrame(BeaconOfValue(0x01));
    test::WriteFile(path("pass.kss"), earlier);

    Child receive(NIXA_RECEIVE_BIN, {"--record", "pass.kss", "--count", "3", source()}, folder());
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
        Child receive(NIXA_RECEIVE_BIN, {"--quiet", source()}, cwd.path());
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
        Child receive(NIXA_RECEIVE_BIN, args, folder(), row.output);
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
    Child receive(NIXA_RECEIVE_BIN, {"--record", "pass.kss", source()}, folder(), Output::Pipe);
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
        Child receive(NIXA_RECEIVE_BIN, row.args, folder());
        ASSERT_TRUE(receive.wait());
        EXPECT_EQ(receive.exitCode(), 2);
        EXPECT_EQ(receive.err(), "nixa-receive: " + std::string(row.message) + "\nTry 'nixa-receive --help' for more information.\n");
        EXPECT_TRUE(receive.out().empty());
    }
    EXPECT_TRUE(QDir(folder()).entryList({"*.kss"}).isEmpty());
}

TEST_F(ReceiveTest, HelpAndVersion)
{
    Child version(NIXA_RECEIVE_BIN, {"--version"}, folder());
    ASSERT_TRUE(version.wait());
    EXPECT_EQ(version.exitCode(), 0);
    EXPECT_EQ(version.out(), "nixa-receive 0.1\n");
    Child help(NIXA_RECEIVE_BIN, {"--help"}, folder());
    ASSERT_TRUE(help.wait());
    EXPECT_EQ(help.exitCode(), 0);
    EXPECT_EQ(help.out().rfind("Usage: nixa-receive [--record FILE] [--count N] [--quiet] SOURCE\n", 0), 0u);
    EXPECT_NE(help.out().find("(\\x1b)"), std::string::npos);
}

}  // namespace
}  // namespace nixa

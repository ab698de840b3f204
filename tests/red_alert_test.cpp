// nixa-receive's alert: which beacons start the command, and how it is started.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>

#include "live/red_alert.h"
#include "tests/support/fixtures.h"
#include "tests/support/scoped_env.h"

namespace nixa {
namespace {

// Starts that are kept, and commands that run until the test ends them.
class RecordedCommands : public CommandSeam {
public:
    std::vector<CommandStart> starts;
    std::map<long, bool> runningNow;
    int failWith = 0;

    Started start(const CommandStart& command) override
    {
        if (failWith != 0)
            return {0, failWith};
        starts.push_back(command);
        const long handle = static_cast<long>(starts.size());
        runningNow[handle] = true;
        return {handle, 0};
    }
    bool running(long handle) override { return runningNow[handle]; }
    void endAll()
    {
        for (auto& [handle, running] : runningNow)
            running = false;
    }
    std::string env(std::size_t start, const std::string& name) const
    {
        for (const auto& [n, value] : starts.at(start).environment) {
            if (n == name)
                return value;
        }
        return "<unset>";
    }
};

// Channel 1 red below 6, channel 5 red above 60.
LimitTable Limits15()
{
    LimitTable limits;
    limits[1] = Limits{6.0, 6.5, 14.5, 15.0};
    limits[5] = Limits{-20, -10, 40, 60};
    return limits;
}

BeaconFrame Frame(double battery, double comm = 20)
{
    BeaconFrame frame;
    frame.Value[1] = battery;
    frame.Value[5] = comm;
    frame.RxTime.assign("2024-03-05 17:42:09");
    return frame;
}

class RedAlertTest : public testing::Test {
protected:
    // Feeds beacons and gives the number of starts after them.
    std::size_t feed(const std::vector<BeaconFrame>& frames)
    {
        for (const BeaconFrame& frame : frames)
            EXPECT_EQ(alert.beacon(frame, "line\n", "/logs/pass.kss"), std::nullopt);
        return commands->starts.size();
    }

    std::shared_ptr<RecordedCommands> commands = std::make_shared<RecordedCommands>();
    std::int64_t nowMs = 0;  // the alert's clock
    RedAlert alert{{"notify", "--to", "ops"}, Limits15(), commands, 60, [this] { return nowMs; }};
};

TEST_F(RedAlertTest, ARedBurstStartsTheCommandOnce)
{
    EXPECT_EQ(feed({Frame(10), Frame(6.2)}), 0u);  // in limits, then yellow: no alert
    std::vector<BeaconFrame> burst(50, Frame(5.0));
    EXPECT_EQ(feed(burst), 1u);
    const CommandStart& start = commands->starts[0];
    EXPECT_EQ(start.arguments, (std::vector<std::string>{"notify", "--to", "ops"}));
    EXPECT_EQ(start.input, "line\n");
    EXPECT_EQ(commands->env(0, "NIXA_CHANNEL"), "1");
    EXPECT_EQ(commands->env(0, "NIXA_RXTIME"), "2024-03-05 17:42:09");
    EXPECT_EQ(commands->env(0, "NIXA_RECORD"), "/logs/pass.kss");
    EXPECT_EQ(commands->env(0, "NIXA_SUPPRESSED"), "0");

    // Still red after the command ended: nothing new has turned red.
    commands->endAll();
    nowMs += 61000;
    EXPECT_EQ(feed(burst), 1u);
    // Back in limits and red again after the hold-off: a new alert.
    EXPECT_EQ(feed({Frame(10), Frame(5)}), 2u);
}

TEST_F(RedAlertTest, AFlickeringChannelStartsNoSecondCommandWhileTheFirstRuns)
{
    std::vector<BeaconFrame> flicker;
    for (int i = 0; i < 100; ++i)
        flicker.push_back(Frame(i % 2 ? 10 : 5));
    EXPECT_EQ(feed(flicker), 1u);
    commands->endAll();
    nowMs += 60000;
    EXPECT_EQ(feed(flicker), 2u);
    EXPECT_EQ(commands->env(1, "NIXA_SUPPRESSED"), "49");
}

// 20 beacons in 2 s, every other one red, each command ending at once: one
// command, not ten; after the hold-off the next one hears what was held back.
TEST_F(RedAlertTest, AfterAStartTheChannelHoldsOffEvenWhenTheCommandHasEnded)
{
    for (int i = 0; i < 20; ++i) {
        nowMs = i * 100;
        feed({Frame(i % 2 ? 10 : 5)});
        commands->endAll();
    }
    EXPECT_EQ(commands->starts.size(), 1u);

    // Channel 5 has its own hold-off, and channel 1's held-back turns are not its own.
    nowMs = 30000;
    EXPECT_EQ(feed({Frame(10, 70)}), 2u);
    EXPECT_EQ(commands->env(1, "NIXA_CHANNEL"), "5");
    EXPECT_EQ(commands->env(1, "NIXA_SUPPRESSED"), "0");
    commands->endAll();

    nowMs = 59999;
    EXPECT_EQ(feed({Frame(5, 20)}), 2u);  // 1 ms short of channel 1's hold-off
    nowMs = 60000;
    EXPECT_EQ(feed({Frame(10, 20), Frame(5, 20)}), 3u);
    EXPECT_EQ(commands->env(2, "NIXA_CHANNEL"), "1");
    EXPECT_EQ(commands->env(2, "NIXA_SUPPRESSED"), "10");

    // A hold-off of 0 holds nothing back once the command has ended.
    RedAlert eager({"notify"}, Limits15(), commands, 0, [this] { return nowMs; });
    commands->endAll();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(eager.beacon(Frame(i % 2 ? 10 : 5), "line\n", "p.kss"), std::nullopt);
        commands->endAll();
    }
    EXPECT_EQ(commands->starts.size(), 5u);
}

// The receive time comes from the log's bytes: control bytes reach the
// command's environment escaped as they are on its input line.
TEST_F(RedAlertTest, TheReceiveTimeReachesTheEnvironmentEscaped)
{
    BeaconFrame frame = Frame(5);
    frame.RxTime.assign("2024-01-01\n\x1b[31mX\\");
    EXPECT_EQ(feed({frame}), 1u);
    EXPECT_EQ(commands->env(0, "NIXA_RXTIME"), "2024-01-01\\x0a\\x1b[31mX\\\\");
}

TEST_F(RedAlertTest, NamesTheChannelsThatTurnedRedAndNotThoseAlreadyReported)
{
    // Both at once: one command for both.
    EXPECT_EQ(feed({Frame(5, 70)}), 1u);
    EXPECT_EQ(commands->env(0, "NIXA_CHANNEL"), "1,5");
    commands->endAll();
    nowMs += 60000;

    // Channel 1 red while its command runs; then channel 5 turns red, and 1 again.
    EXPECT_EQ(feed({Frame(10, 20), Frame(5, 20)}), 2u);
    EXPECT_EQ(commands->env(1, "NIXA_CHANNEL"), "1");
    EXPECT_EQ(feed({Frame(10, 20), Frame(5, 70)}), 3u);
    EXPECT_EQ(commands->env(2, "NIXA_CHANNEL"), "5");
}

TEST_F(RedAlertTest, ACommandThatCannotStartIsReportedEachTime)
{
    commands->failWith = ENOENT;
    const std::string message = "nixa-receive: --on-red: notify could not be started: No such file or directory";
    EXPECT_EQ(alert.beacon(Frame(5), "line\n", "pass.kss"), message);
    EXPECT_EQ(alert.beacon(Frame(5), "line\n", "pass.kss"), std::nullopt);  // not turned red again
    EXPECT_EQ(alert.beacon(Frame(10), "line\n", "pass.kss"), std::nullopt);
    EXPECT_EQ(alert.beacon(Frame(5), "line\n", "pass.kss"), message);
    commands->failWith = 0;
    EXPECT_EQ(feed({Frame(10), Frame(5)}), 1u);
}

// The real starts, with the stand-in that records how it was started.
class SpawnTest : public testing::Test {
protected:

    // The stand-in's records, once each of the handles has ended.
    QStringList recordsAfter(const std::vector<long>& handles)
    {
        for (int i = 0; i < 2000; ++i) {
            bool any = false;
            for (long handle : handles)
                any = any || commands->running(handle);
            if (!any)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return QDir(m_dir.path()).entryList({"start-*"});
    }
    std::string record(const QString& name) const { return test::ReadFile(m_dir.filePath(name).toStdString()); }

    QTemporaryDir m_dir;
    // Where the stand-in records its starts.
    const test::ScopedEnv m_starts{"NIXA_TEST_STARTS", QFile::encodeName(m_dir.path()).toStdString()};
    std::shared_ptr<CommandSeam> commands = SpawnCommands();
};

TEST_F(SpawnTest, StartsTheArgumentListWithoutAShell)
{
    // SIGPIPE ignored here must not stay ignored in the command.
    const auto oldPipe = std::signal(SIGPIPE, SIG_IGN);
    const CommandStart start{{NIXA_RECORD_START_BIN, "$HOME; echo hi", "*", "a b", "`id`"},
                             {{"NIXA_CHANNEL", "1,5"}, {"NIXA_RXTIME", "2024-03-05 17:42:09"}, {"NIXA_RECORD", "/x/p.kss"}},
                             "1\t2024\tok\n"};
    const CommandSeam::Started started = commands->start(start);
    std::signal(SIGPIPE, oldPipe);
    ASSERT_GT(started.handle, 0) << std::strerror(started.error);

    const QStringList records = recordsAfter({started.handle});
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(record(records[0]),
              "arg $HOME; echo hi\narg *\narg a b\narg `id`\n"
              "NIXA_CHANNEL=1,5\nNIXA_RXTIME=2024-03-05 17:42:09\nNIXA_RECORD=/x/p.kss\nNIXA_SUPPRESSED unset\n"
              "SIGPIPE default\nown process group yes\ninput 1\t2024\tok\n");
    // Collected: no zombie is left for anyone to wait for.
    EXPECT_EQ(::waitpid(static_cast<pid_t>(started.handle), nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(SpawnTest, NeverWaitsAndSaysWhyACommandCouldNotStart)
{
    test::WriteFile(m_dir.filePath("hold").toStdString(), "");
    const auto begin = std::chrono::steady_clock::now();
    const CommandSeam::Started held = commands->start({{NIXA_RECORD_START_BIN}, {}, ""});
    ASSERT_GT(held.handle, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
    EXPECT_TRUE(commands->running(held.handle));
    QFile::remove(m_dir.filePath("hold"));
    EXPECT_EQ(recordsAfter({held.handle}).size(), 1);
    EXPECT_FALSE(commands->running(held.handle));

    const CommandSeam::Started missing = commands->start({{"nixa-no-such-command"}, {}, "x"});
    EXPECT_EQ(missing.handle, 0);
    EXPECT_EQ(missing.error, ENOENT);
}

}  // namespace
}  // namespace nixa

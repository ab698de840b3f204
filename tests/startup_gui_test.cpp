#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <QTemporaryDir>

#include "shell/startup.h"
#include "shell/window_commands.h"
#include "tests/support/fixtures.h"
#include "tests/support/scoped_env.h"
#include "tests/support/window_test.h"

namespace nixa {
namespace {

TEST(LoadStartup, ConfIniSetsImagePathAndTheScreenshotButton)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string home = QFile::encodeName(dir.path() + "/").toStdString();
    const struct {
        const char* name;
        const char* conf;  // nullptr: no conf.ini
        std::string imagePath;
        bool buttonShown;
    } rows[] = {
        {"no conf.ini", nullptr, home, true},
        {"empty conf.ini", "", home, true},
        {"SCREENSHOT=NO", "SCREENSHOT=NO\r\n", home, false},
        // Not absolute: from the program's folder, as the default, never from the current folder.
        {"relative path", "IMAGE_PATH = shots/\r\n", home + "shots/", true},
        {"empty path", "IMAGE_PATH=\r\n", home, true},
        // The line rules are ParseConfig's (config_test); one row shows them end to end.
        {"no final line end", "SCREENSHOT=YES\r\nIMAGE_PATH = /tmp/Shots/", "/tmp/Shots/", true},
        {"UTF-8 path", "IMAGE_PATH=/tmp/\xc3\xa9t\xc3\xa9/", "/tmp/\xc3\xa9t\xc3\xa9/", true},
    };
    const std::string confPath = (dir.path() + "/conf.ini").toStdString();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::remove(confPath.c_str());
        if (row.conf)
            test::WriteFile(confPath, std::string_view(row.conf));
        BeaconStore store;
        Form1 form(store);
        const StartupSettings settings = LoadStartup(form, dir.path());
        EXPECT_EQ(settings.ImagePath, row.imagePath);
        EXPECT_EQ(!test::Control<QPushButton>(form, "Command1")->isHidden(), row.buttonShown);
        // The grid is reset whatever conf.ini says.
        EXPECT_EQ(test::Control<QRadioButton>(form, "Option1_7")->text(), "Battery Temperature");
        EXPECT_EQ(test::Control<QLabel>(form, "Label2_1")->text(), "V");
    }
}

TEST(LoadStartup, ConfIniSetsTheRecordFolderAndTheKissSource)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string home = QFile::encodeName(dir.path() + "/").toStdString();
    const struct {
        const char* name;
        const char* conf;
        std::string logPath;
        const char* kissSource;
        int silenceMs = 0;
        long long maxBeacons = 0;
    } rows[] = {
        {"neither", "IMAGE_PATH=/tmp/shots/\r\n", home, "localhost:8001"},
        {"both", "LOG_PATH = /tmp/Logs/\r\nKISS_SOURCE = Station:8100\r\n", "/tmp/Logs/", "Station:8100"},
        {"not UTF-8", "LOG_PATH=/tmp/\xe9/\r\nKISS_SOURCE=/dev/ttyUSB0@19200", "/tmp/\xe9/", "/dev/ttyUSB0@19200"},
        {"silence and the view's bound", "SILENCE_TIMEOUT = 1.5\r\nLIVE_MAX_BEACONS = 100000\r\n", home, "localhost:8001", 1500,
         100000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::WriteFile(dir.filePath("conf.ini").toStdString(), std::string_view(row.conf));
        BeaconStore store;
        Form1 form(store);
        const StartupSettings settings = LoadStartup(form, dir.path());
        EXPECT_EQ(settings.LogPath, row.logPath);
        EXPECT_EQ(settings.KissSource, row.kissSource);
        EXPECT_EQ(settings.SilenceTimeoutMs, row.silenceMs);
        EXPECT_EQ(settings.LiveMaxBeacons, row.maxBeacons);
    }
}

TEST(LoadStartup, WithoutConfIniBesideTheProgramTheUsersOneApplies)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDir folder(dir.path());
    ASSERT_TRUE(folder.mkpath("program") && folder.mkpath("config/nixa-decoder"));
    const test::ScopedEnv xdg("XDG_CONFIG_HOME", QFile::encodeName(folder.filePath("config")).toStdString());
    test::WriteFile(folder.filePath("config/nixa-decoder/conf.ini").toStdString(), "IMAGE_PATH = /tmp/User/\r\nSCREENSHOT=NO\r\n");

    const auto start = [&] {
        BeaconStore store;
        Form1 form(store);
        const StartupSettings settings = LoadStartup(form, folder.filePath("program"));
        return std::pair(settings.ImagePath, !test::Control<QPushButton>(form, "Command1")->isHidden());
    };
    EXPECT_EQ(start(), std::pair(std::string("/tmp/User/"), false));
    // Anything but a regular file beside the program counts as none there.
    const std::string besideProgram = folder.filePath("program/conf.ini").toStdString();
    ASSERT_EQ(mkfifo(besideProgram.c_str(), 0600), 0);
    EXPECT_EQ(start(), std::pair(std::string("/tmp/User/"), false));
    ASSERT_EQ(unlink(besideProgram.c_str()), 0);
    // One beside the program is read alone: the user's lines do not mix in.
    test::WriteFile(besideProgram, "SCREENSHOT=YES\r\n");
    EXPECT_EQ(start(), std::pair(QFile::encodeName(folder.filePath("program/")).toStdString(), true));
}

TEST(LoadStartup, ConfIniLimitsAndTheLinesItRefused)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const struct {
        const char* name;
        const char* conf;
        QString status;
        QString statusTip;
        QString batteryTip;
    } rows[] = {
        {"no limits", "SCREENSHOT=YES\r\n", "", "", ""},
        {"good limits say nothing", "LIMIT_1 = 6.0 6.5 14.5 15.0\r\n", "", "", "red 6.0 .. 15.0, yellow 6.5 .. 14.5"},
        {"one refused", "limit_1 = 6,0 6,5 14,5 15,0\r\n",
         "conf.ini: LIMIT_1 ignored: \"6,0\" is not a number (the decimal mark is \".\")",
         "conf.ini: LIMIT_1 ignored: \"6,0\" is not a number (the decimal mark is \".\")", ""},
        // Every refused line is named, not only the last one the status line has room for.
        {"two refused, a good one kept", "LIMIT_1 = 6.0 6.5 14.5 15.0\r\nLIMIT_2 = 1 2 3\r\nLIMIT_1 = 9 8 7 6\r\n",
         "conf.ini: 2 lines ignored: LIMIT_2; LIMIT_1",
         "conf.ini: LIMIT_2 ignored: expected 4 numbers, found 3\n"
         "conf.ini: LIMIT_1 ignored: not in rising order (red low, yellow low, yellow high, red high)",
         "red 6.0 .. 15.0, yellow 6.5 .. 14.5"},
        {"a zone no clock has", "RX_TIME_ZONE = XYZ\r\n", "conf.ini: RX_TIME_ZONE: no time zone is named 'XYZ'",
         "conf.ini: RX_TIME_ZONE: no time zone is named 'XYZ'", ""},
        {"a refused limit and zone", "LIMIT_1 = 1 2 3\r\nRX_TIME_ZONE = Berlin\r\n", "conf.ini: 2 lines ignored: LIMIT_1; RX_TIME_ZONE",
         "conf.ini: LIMIT_1 ignored: expected 4 numbers, found 3\nconf.ini: RX_TIME_ZONE: no time zone is named 'Berlin'", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::WriteFile((dir.path() + "/conf.ini").toStdString(), std::string_view(row.conf));
        BeaconStore store;
        Form1 form(store);
        LoadStartup(form, dir.path());
        const QLineEdit* status = test::Control<QLineEdit>(form, "Text4");
        EXPECT_EQ(status->text(), row.status);
        EXPECT_EQ(status->toolTip(), row.statusTip);
        EXPECT_EQ(status->cursorPosition(), 0);  // its start in view
        EXPECT_EQ(test::Control<QLineEdit>(form, "Text1_1")->toolTip(), row.batteryTip);
    }
}

TEST(LoadStartup, RefusedLinesAreShownAgainAfterTheLogsGivenAtStart)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    test::WriteFile((dir.path() + "/conf.ini").toStdString(), "LIMIT_1 = 6,0 6.5 14.5 15.0\r\nLIMIT_4 = 1\r\n");
    test::WriteFile((dir.path() + "/pass.kss").toStdString(), test::KissFrame(test::BeaconOfValue(0x30)));
    BeaconStore store;
    Form1 form(store);
    const StartupSettings settings = LoadStartup(form, dir.path());
    WindowCommands commands(form, store, QtSeams(), settings);
    commands.openAtStart({(dir.path() + "/pass.kss").toStdString()});
    ASSERT_TRUE(test::SpinUntil([&] { return store.FrameCount() == 1 && !commands.open().batchRunning(); }));
    const QLineEdit* status = test::Control<QLineEdit>(form, "Text4");
    EXPECT_EQ(status->text(), "conf.ini: 2 lines ignored: LIMIT_1; LIMIT_4");
    EXPECT_EQ(status->toolTip().count(u'\n'), 1);

    // A later batch's status replaces it, as any status does.
    commands.open().openPaths({dir.path() + "/pass.kss"});
    ASSERT_TRUE(test::SpinUntil([&] { return !commands.open().batchRunning(); }));
    EXPECT_EQ(status->text(), dir.path() + "/pass.kss");
    EXPECT_EQ(status->toolTip(), "");
}

}  // namespace
}  // namespace nixa

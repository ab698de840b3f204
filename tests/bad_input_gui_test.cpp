// Bad input met by the window, one row a case: what the user sees, and that
// nothing already on disk is lost.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QPushButton>
#include <QTemporaryDir>

#include <functional>
#include <map>

#include "shell/startup.h"
#include "tests/support/fixtures.h"
#include "viewer/form1.h"

namespace nixa {
namespace {

using namespace std::string_literals;

// Every file under the folder with its bytes, to show that a case changed nothing.
std::map<std::string, std::string> Snapshot(const QString& folder)
{
    std::map<std::string, std::string> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const std::string path = it.next().toStdString();
        files[path] = test::ReadFile(path);
    }
    return files;
}

TEST(BadInput, ConfIniNeverStopsTheStartOrChangesOnDisk)
{
    const std::string longLine(1 << 20, 'x');
    const struct {
        const char* name;
        std::function<void(const QDir& dir)> make;
        const char* imagePath;  // nullptr: the program folder
        bool buttonShown;
    } rows[] = {
        {"binary bytes with NULs",
         [](const QDir& dir) {
             test::WriteFile(dir.filePath("conf.ini").toStdString(),
                             "\0\xff\xfe\x80=\x01\r\n\0SCREENSHOT=NO\r\n\xc0\xdb\r\nSCREENSHOT=NO\r\n"s);
         },
         nullptr, false},
        {"a line of a megabyte between good ones",
         [&](const QDir& dir) {
             test::WriteFile(dir.filePath("conf.ini").toStdString(),
                             "IMAGE_PATH=/tmp/kept/\r\nIMAGE_PATH=" + longLine + "\r\nSCREENSHOT=NO\r\n");
         },
         "/tmp/kept/", false},
        {"one line of 32 MB without a line end",
         [&](const QDir& dir) {
             test::WriteFile(dir.filePath("conf.ini").toStdString(), "SCREENSHOT=NO\r\nIMAGE_PATH=" + std::string(32 << 20, 'y'));
         },
         nullptr, false},
        {"only CR line ends",
         [](const QDir& dir) { test::WriteFile(dir.filePath("conf.ini").toStdString(), "IMAGE_PATH=/tmp/cr/\rSCREENSHOT=No\r"s); },
         "/tmp/cr/", false},
        {"no final line end",
         [](const QDir& dir) { test::WriteFile(dir.filePath("conf.ini").toStdString(), "SCREENSHOT=NO\nIMAGE_PATH=/tmp/end/"s); },
         "/tmp/end/", false},
        {"conf.ini is a folder", [](const QDir& dir) { dir.mkdir("conf.ini"); }, nullptr, true},
        {"only line ends", [](const QDir& dir) { test::WriteFile(dir.filePath("conf.ini").toStdString(), std::string(4096, '\r')); },
         nullptr, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        row.make(QDir(dir.path()));
        const auto before = Snapshot(dir.path());

        BeaconStore store;
        Form1 form(store);
        const StartupSettings settings = LoadStartup(form, dir.path());

        EXPECT_EQ(settings.ImagePath, row.imagePath ? QString(row.imagePath) : dir.path() + "/");
        EXPECT_EQ(!form.Command1->isHidden(), row.buttonShown);
        EXPECT_EQ(Snapshot(dir.path()), before);
    }
}

}  // namespace
}  // namespace nixa

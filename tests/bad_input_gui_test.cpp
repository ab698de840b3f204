// Bad input met by the window, one row a case: what the user sees, and that
// nothing already on disk is lost.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDragEnterEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QThread>
#include <QUrl>
#include <QPushButton>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "decoder/kiss_reader.h"
#include "shell/open_command.h"
#include "shell/screenshot_command.h"
#include "shell/seams.h"
#include "tests/support/recorded_seams.h"
#include "shell/startup.h"
#include "shell/window_commands.h"
#include "tests/support/fixtures.h"
#include "tests/support/window_test.h"

namespace nixa {
namespace {

using namespace std::string_literals;
using test::Beacon;
using test::KissFrame;
using test::operator+;
using test::Box;
using test::RecordedBoxes;
using test::RecordedStarts;

// A named pipe whose writer stays open, as a program that never ends would
// keep it. Should the start wait for it after all, the writer gives up after a
// minute, so that the test fails rather than hangs.
class OpenPipe {
public:
    OpenPipe(const std::string& path, std::string_view content)
    {
        // A pipe left from an earlier writer takes a new one.
        if (mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST)
            return;
        const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            return;
        m_written = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
        m_watchdog = std::thread([this, fd] {
            std::unique_lock lock(m_mutex);
            m_stopped.wait_for(lock, std::chrono::minutes(1), [this] { return m_stop; });
            close(fd);
        });
    }
    ~OpenPipe()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_stopped.notify_one();
        if (m_watchdog.joinable())
            m_watchdog.join();
    }
    bool ready() const { return m_written; }

private:
    bool m_written = false;
    bool m_stop = false;
    std::mutex m_mutex;
    std::condition_variable m_stopped;
    std::thread m_watchdog;
};

TEST(BadInput, ConfIniNeverStopsTheStartOrChangesOnDisk)
{
    // Far beyond a line's limit, yet within the file's.
    const std::string longLine(1 << 19, 'x');
    std::unique_ptr<OpenPipe> pipe;
    const struct {
        const char* name;
        std::function<void(const QDir& dir)> make;
        const char* imagePath;  // nullptr: the program folder; "<dir>" stands for it
        bool buttonShown;
    } rows[] = {
        {"binary bytes with NULs",
         [](const QDir& dir) {
             test::WriteFile(dir.filePath("conf.ini").toStdString(),
                             "\0\xff\xfe\x80=\x01\r\n\0SCREENSHOT=NO\r\n\xc0\xdb\r\nSCREENSHOT=NO\r\n"s);
         },
         nullptr, false},
        {"a line of half a megabyte between good ones",
         [&](const QDir& dir) {
             test::WriteFile(dir.filePath("conf.ini").toStdString(),
                             "IMAGE_PATH=/tmp/kept/\r\nIMAGE_PATH=" + longLine + "\r\nSCREENSHOT=NO\r\n");
         },
         "/tmp/kept/", false},
        // Larger than any conf.ini: refused whole, and the status line says so.
        {"one line of 32 MB without a line end",
         [&](const QDir& dir) {
             test::WriteFile(dir.filePath("conf.ini").toStdString(), "SCREENSHOT=NO\r\nIMAGE_PATH=" + std::string(32 << 20, 'y'));
         },
         nullptr, true},
        {"conf.ini is a folder", [](const QDir& dir) { dir.mkdir("conf.ini"); }, nullptr, true},
        {"forty thousand bad LIMIT_ lines",
         [](const QDir& dir) {
             std::string lines;
             for (int n = 0; n < 40000; ++n)
                 lines += "LIMIT_" + std::to_string(n % 12) + " = 1,0 \x1b[2J\r\n";
             test::WriteFile(dir.filePath("conf.ini").toStdString(), lines + "SCREENSHOT=NO");
         },
         nullptr, false},
        {"only line ends", [](const QDir& dir) { test::WriteFile(dir.filePath("conf.ini").toStdString(), std::string(4096, '\r')); },
         nullptr, true},
        {"a named pipe whose writer stays open",
         [&](const QDir& dir) {
             pipe = std::make_unique<OpenPipe>(dir.filePath("conf.ini").toStdString(), "SCREENSHOT=NO\r\n");
             ASSERT_TRUE(pipe->ready());
         },
         nullptr, true},
        // File names are bytes: an existing folder whose name is no UTF-8 is found as it stands.
        {"IMAGE_PATH of a folder whose name is not UTF-8",
         [](const QDir& dir) {
             const std::string folder = QFile::encodeName(dir.path()).toStdString() + "/\xff\xfe shots";
             ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
             test::WriteFile(dir.filePath("conf.ini").toStdString(), "IMAGE_PATH = " + folder + "/\r\n");
         },
         "<dir>/\xff\xfe shots/", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        row.make(QDir(dir.path()));
        const auto before = test::Snapshot(dir.path().toStdString());

        BeaconStore store;
        Form1 form(store);
        const StartupSettings settings = LoadStartup(form, dir.path());

        const std::string folder = QFile::encodeName(dir.path()).toStdString();
        EXPECT_EQ(settings.ImagePath, row.imagePath ? test::Replaced(row.imagePath, "<dir>", folder) : folder + "/");
        EXPECT_EQ(!test::Control<QPushButton>(form, "Command1")->isHidden(), row.buttonShown);
        EXPECT_EQ(test::Snapshot(dir.path().toStdString()), before);
        // Refused limits are named in brief, and no control byte reaches the status line.
        const QString status = form.statusText();
        EXPECT_LT(status.size(), 4096);
        EXPECT_FALSE(status.contains(QChar(0x1b)));
        if (std::string_view(row.name).starts_with("one line of 32 MB")) {
            EXPECT_TRUE(status.endsWith("/conf.ini could not be read: File too large (more than 1 MiB)")) << status.toStdString();
        }
        pipe.reset();
    }
}

TEST(BadInput, OpenKissfileReportsEachBadLogAndDecodesTheRest)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDir folder(dir.path());
    const auto write = [&](const char* name, const test::Bytes& bytes) { test::WriteFile(folder.filePath(name).toStdString(), bytes); };
    // Names sort into the order of the rows.
    write("1-good.kss", KissFrame(test::TimestampFrame("2017-05-28 10:11:12")) + KissFrame(Beacon({{26, 1}})));
    folder.mkdir("3-folder.kss");
    write("4-gone.kss", KissFrame(Beacon({{26, 4}})));
    write("5-empty.kss", {});
    write("6-fends.kss", test::Bytes(64, FEND));
    write("7-good.kss", KissFrame(Beacon({{26, 7}})));
    const struct {
        const char* name;
        const char* box;  // the "Open Error" text after the path, or nullptr for none
    } rows[] = {
        {"/proc/self/mem", "\r\nError # 5\r\nInput/output error"},  // opens, but no byte can be read
        {"1-good.kss", nullptr},
        {"2-missing.kss", "\r\nError # 2\r\nNo such file or directory"},
        {"3-folder.kss", "\r\nError # 21\r\nIs a directory"},
        {"4-gone.kss", "\r\nError # 2\r\nNo such file or directory"},
        {"5-empty.kss", nullptr},
        {"6-fends.kss", nullptr},
        {"7-good.kss", nullptr},
    };

    BeaconStore store;
    Form1 form(store);
    auto dialog = std::make_shared<test::AnsweredFiles>();
    auto boxes = std::make_shared<RecordedBoxes>();
    std::vector<Box> expected;
    QStringList chosen;
    for (const auto& row : rows) {
        chosen.append(folder.filePath(row.name));
        if (row.box)
            expected.push_back({MessageIcon::Critical, "Open Error",
                                "The following error with " + folder.filePath(row.name) + " occured: " + row.box});
    }
    // Chosen in the dialog, gone before its turn in the batch.
    dialog->opens = {chosen};
    dialog->onOpen = [&] { QFile::remove(folder.filePath("4-gone.kss")); };
    OpenCommand command(form, store, Seams{dialog, boxes, nullptr});
    command.setExitCheck([] { return false; });
    auto before = test::Snapshot(dir.path().toStdString());
    before.erase(folder.filePath("4-gone.kss").toStdString());

    command.run();
    ASSERT_TRUE(test::SpinUntil([&] { return !command.batchRunning(); }));

    EXPECT_EQ(boxes->boxes.size(), expected.size());
    for (std::size_t i = 0; i < std::min(boxes->boxes.size(), expected.size()); ++i) {
        SCOPED_TRACE(expected[i].text.toStdString());
        EXPECT_TRUE(boxes->boxes[i] == expected[i]) << boxes->boxes[i].text.toStdString();
    }
    // The good files on both sides of the bad ones are decoded.
    ASSERT_EQ(store.FrameCount(), 2);
    EXPECT_EQ(store.Frame(1).Value[0], 1);
    EXPECT_EQ(store.Frame(2).Value[0], 7);
    EXPECT_EQ(test::Snapshot(dir.path().toStdString()), before);
}

TEST(BadInput, ScreenshotIntoAPlaceThatCannotTakeItSaysSo)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDir folder(dir.path());
    test::WriteFile(folder.filePath("a-file").toStdString(), "not a folder"s);
    folder.mkpath("taken/pass.bmp");
    folder.mkpath("earlier");
    test::WriteFile(folder.filePath("earlier/pass.bmp").toStdString(), "an earlier picture"s);
    const struct {
        const char* name;
        QString imagePath;
        const char* reason;
        bool fillsUp = false;
    } rows[] = {
        {"missing folder", folder.filePath("missing") + "/", "No such file or directory"},
        {"a file as the folder", folder.filePath("a-file") + "/", "Not a directory"},
        {"a folder where the bitmap goes", folder.filePath("taken") + "/", "Filename refers to a directory"},  // Qt's wording
        {"disk fills up over an earlier bitmap", folder.filePath("earlier") + "/", "File too large", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        BeaconStore store;
        store.CurrentFile = "/logs/pass.kss";
        Form1 form(store);
        auto boxes = std::make_shared<RecordedBoxes>();
        auto starts = std::make_shared<RecordedStarts>();
        ScreenshotCommand command(form, store, Seams{nullptr, boxes, starts}, [&] { return QFile::encodeName(row.imagePath).toStdString(); });
        const auto before = test::Snapshot(dir.path().toStdString());

        {
            std::optional<test::FileSizeLimit> limit;
            if (row.fillsUp)
                limit.emplace(4096);
            command.run();
        }

        EXPECT_EQ(form.statusText().toStdString(),
                  (row.imagePath + "pass.bmp could not be written: " + row.reason).toStdString());
        EXPECT_TRUE(boxes->boxes.empty());
        EXPECT_EQ(starts->started, 0);
        EXPECT_EQ(test::Snapshot(dir.path().toStdString()), before);
    }
}

// A log that does not end (a pipe whose writer stays open) holds up neither
// the window nor its other commands, and the end of the program does not wait for it.
TEST(BadInput, OpenKissfileOnALogThatDoesNotEndLeavesTheWindowLive)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDir folder(dir.path());
    const std::string a = folder.filePath("a.kss").toStdString();
    const std::string pipePath = folder.filePath("b-pipe.kss").toStdString();
    const std::string c = folder.filePath("c.kss").toStdString();
    test::WriteFile(a, KissFrame(test::TimestampFrame("2017-05-28 10:11:12")) + KissFrame(Beacon({{26, 1}})));
    test::WriteFile(c, KissFrame(Beacon({{26, 3}})));
    const test::Bytes pipeBytes = KissFrame(Beacon({{26, 2}}));
    auto pipe = std::make_unique<OpenPipe>(pipePath, std::string_view(reinterpret_cast<const char*>(pipeBytes.data()), pipeBytes.size()));
    ASSERT_TRUE(pipe->ready());

    BeaconStore store;
    Form1 form(store);
    form.ResetChannels();
    auto dialog = std::make_shared<test::AnsweredFiles>();
    dialog->opens = {QStringList{QString::fromStdString(c), QString::fromStdString(pipePath), QString::fromStdString(a)}};
    auto boxes = std::make_shared<RecordedBoxes>();
    auto sources = std::make_shared<test::AnsweredSources>();
    sources->answers << "localhost:1";
    auto commands = std::make_unique<WindowCommands>(form, store, Seams{dialog, boxes, std::make_shared<RecordedStarts>(), sources},
                                                     StartupSettings{.ImagePath = folder.path().toStdString() + "/",
                                                                     .LogPath = folder.path().toStdString() + "/"});
    bool exitChosen = false;
    commands->open().setExitCheck([&] { return exitChosen; });
    const auto status = [&] { return form.statusText().toStdString(); };
    const auto trigger = [&](const char* action) { test::Control<QAction>(form, action)->trigger(); };

    const QDeadlineTimer sinceOpen(5000);
    trigger("MenuFileOpen");
    ASSERT_TRUE(test::SpinUntil([&] { return status() == pipePath; }));
    // A while later the pipe still holds the batch; the window goes on working.
    const QDeadlineTimer aWhile(200);
    while (!aWhile.hasExpired())
        QCoreApplication::processEvents();
    EXPECT_FALSE(sinceOpen.hasExpired());
    EXPECT_TRUE(commands->open().batchRunning());
    EXPECT_EQ(test::Control<QLineEdit>(form, "Text2")->text(), QString("#1 / 1"));

    // The exports run on what is stored so far, named after the last log read.
    trigger("WriteCSVFile");
    EXPECT_EQ(status(), folder.filePath("a.csv").toStdString() + " has been written");
    const std::string csv = test::ReadFile(folder.filePath("a.csv").toStdString());
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 2) << csv;  // the header and a's one beacon
    // A second Open and a drop do nothing while the batch runs.
    trigger("MenuFileOpen");
    EXPECT_EQ(dialog->opened, 1);
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QString::fromStdString(c))});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&form, &enter);
    EXPECT_FALSE(enter.isAccepted());
    // So does Connect: its beacons would mix into the batch.
    trigger("MenuFileConnect");
    EXPECT_TRUE(sources->presets.isEmpty());
    EXPECT_FALSE(commands->live().running());

    // The writer closes: the batch goes on in its order.
    pipe.reset();
    ASSERT_TRUE(test::SpinUntil([&] { return !commands->open().batchRunning(); }));
    ASSERT_EQ(store.FrameCount(), 3);
    EXPECT_EQ(store.Frame(2).Value[0], 2);
    EXPECT_EQ(store.Frame(3).Value[0], 3);
    EXPECT_EQ(store.Frame(3).RxTime, "2017-05-28 10:11:12");
    EXPECT_EQ(store.CurrentFile, c);
    EXPECT_EQ(status(), c);
    EXPECT_TRUE(boxes->boxes.empty());

    // Exit while the pipe holds the batch: the commands go at once, as at the
    // end of the program, and what the pipe gives later is dropped.
    pipe = std::make_unique<OpenPipe>(pipePath, std::string_view(reinterpret_cast<const char*>(pipeBytes.data()), pipeBytes.size()));
    ASSERT_TRUE(pipe->ready());
    trigger("MenuFileOpen");
    ASSERT_TRUE(test::SpinUntil([&] { return status() == pipePath; }));
    exitChosen = true;
    const QDeadlineTimer sinceExit(5000);
    commands.reset();
    EXPECT_FALSE(sinceExit.hasExpired());
    pipe.reset();
    QThread::msleep(100);
    QCoreApplication::processEvents();
    EXPECT_EQ(store.FrameCount(), 1);
}

}  // namespace
}  // namespace nixa

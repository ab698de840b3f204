#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QPushButton>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <cstdio>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "decoder/kiss_reader.h"
#include "shell/export_commands.h"
#include "shell/open_command.h"
#include "shell/seams.h"
#include "shell/window_commands.h"
#include "tests/support/fixtures.h"
#include "tests/support/window_test.h"
#include "viewer/ms_chart.h"

namespace nixa {
namespace {

using test::BeaconOfValue;
using test::KissFrame;
using test::TimestampFrame;
using test::operator+;

class OpenCommandTest : public test::WindowTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        // A beacon before a's first timestamp shows whether an earlier receive time leaks in.
        test::WriteFile(path("a.kss").toStdString(), KissFrame(BeaconOfValue(1)) +
                                                         KissFrame(TimestampFrame("2017-06-12 10:00:01")) +
                                                         KissFrame(BeaconOfValue(1)));
        test::WriteFile(path("b.kss").toStdString(),
                        KissFrame(TimestampFrame("2017-06-12 10:00:02")) + KissFrame(BeaconOfValue(2)));
        test::WriteFile(path("c.kss").toStdString(),
                        KissFrame(TimestampFrame("2017-06-12 10:00:03")) + KissFrame(BeaconOfValue(3)));
        test::WriteFile(path("empty.kss").toStdString(), KissFrame(TimestampFrame("2017-06-12 10:00:09")));
        seams.fileDialog = dialog;
    }

    QLineEdit* box(int channel) const { return control<QLineEdit>(Form1::ArrayName("Text1", channel)); }

    // Open Kissfile, and the batch it starts read to its end.
    static void Run(OpenCommand& command)
    {
        command.run();
        ASSERT_TRUE(test::SpinUntil([&] { return !command.batchRunning(); }));
    }

    std::vector<std::string> rxTimes() const
    {
        std::vector<std::string> times;
        for (int n = 1; n <= store.FrameCount(); ++n)
            times.push_back(store.Frame(n).RxTime.str());
        return times;
    }

    std::shared_ptr<test::AnsweredFiles> dialog = std::make_shared<test::AnsweredFiles>();
};

const std::vector<std::string> kTimesOfABC{"", "2017-06-12 10:00:01", "2017-06-12 10:00:02", "2017-06-12 10:00:03"};

TEST_F(OpenCommandTest, DecodesInPathOrderWhateverThePickingOrder)
{
    OpenCommand command(form, store, seams);
    // Left over from an earlier batch: the reset must clear them before the dialog opens.
    store.Frames.append();
    store.RxTimeText = "2016-01-01 00:00:00";
    for (int i = 0; i < kChannelCount; ++i)
        box(i)->setText("7.5");
    dialog->onOpen = [&] {
        EXPECT_EQ(store.FrameCount(), 0);
        EXPECT_TRUE(store.RxTimeText.empty());
        for (int i = 0; i < kChannelCount; ++i)
            EXPECT_TRUE(box(i)->text().isEmpty()) << i;
    };
    dialog->opens = {QStringList{path("c.kss"), path("a.kss"), path("b.kss")}};

    Run(command);

    EXPECT_EQ(command.List3(), (QStringList{path("a.kss"), path("b.kss"), path("c.kss")}));
    EXPECT_EQ(rxTimes(), kTimesOfABC);
    EXPECT_EQ(store.CurrentFile, path("c.kss").toStdString());
    EXPECT_EQ(status(), path("c.kss"));
    EXPECT_EQ(control<QLineEdit>("Text2")->text(), QString("#1 / 4"));  // the window was refreshed after the files
    EXPECT_TRUE(boxes->boxes.empty());
}

TEST_F(OpenCommandTest, CancelOnFirstUseDoesNothing)
{
    OpenCommand command(form, store, seams);
    dialog->opens = {std::nullopt};

    Run(command);

    EXPECT_EQ(dialog->opened, 1);
    EXPECT_TRUE(command.List3().isEmpty());
    EXPECT_EQ(store.FrameCount(), 0);
    EXPECT_TRUE(store.CurrentFile.empty());
    EXPECT_TRUE(boxes->boxes.empty());
}

TEST_F(OpenCommandTest, CancelDecodesTheLastSelectionAgainIntoTheSameStore)
{
    OpenCommand command(form, store, seams);
    dialog->opens = {QStringList{path("c.kss"), path("a.kss")}, std::nullopt};

    Run(command);
    const std::vector<std::string> first = rxTimes();
    Run(command);

    EXPECT_EQ(first, (std::vector<std::string>{"", "2017-06-12 10:00:01", "2017-06-12 10:00:03"}));
    EXPECT_EQ(rxTimes(), first);
    EXPECT_EQ(command.List3(), (QStringList{path("a.kss"), path("c.kss")}));
    EXPECT_EQ(store.CurrentFile, path("c.kss").toStdString());
}

TEST_F(OpenCommandTest, OverlongSelectionIsRefusedAndKeepsList3)
{
    OpenCommand command(form, store, seams);
    QStringList tooMany;
    for (int i = 0; i < 100; ++i)
        tooMany.append(path(QString("a-rather-long-log-name-%1.kss").arg(i)));
    dialog->opens = {QStringList{path("b.kss"), path("a.kss")}, tooMany, std::nullopt};

    Run(command);
    Run(command);

    ASSERT_EQ(boxes->boxes.size(), 1u);
    EXPECT_EQ(boxes->boxes[0].icon, MessageIcon::None);
    EXPECT_TRUE(boxes->boxes[0].caption.isEmpty());
    EXPECT_EQ(boxes->boxes[0].text, QString("Es wurden zu viele Dateien ausgewählt!"));
    EXPECT_EQ(store.FrameCount(), 0);
    EXPECT_EQ(command.List3(), (QStringList{path("a.kss"), path("b.kss")}));

    Run(command);  // the cancel decodes the selection accepted before the refused one
    EXPECT_EQ(rxTimes(), (std::vector<std::string>{"", "2017-06-12 10:00:01", "2017-06-12 10:00:02"}));
    EXPECT_EQ(boxes->boxes.size(), 1u);
}

TEST(SelectionNameText, CountsFolderNamesAndNuls)
{
    const QString name226(226, 'n');
    QStringList atLimit;  // "/nx" NUL, nine names of 226 and a NUL each, NUL: 2048
    for (int i = 0; i < 9; ++i)
        atLimit.append("/nx/" + name226);
    QStringList overLimit = atLimit;
    overLimit.back() += 'x';

    const struct {
        const char* name;
        QStringList paths;
        qsizetype length;
    } rows[] = {
        {"one path alone", {"/logs/a.kss"}, 11},
        {"one long path", {"/" + QString(2047, 'p')}, 2048},
        {"two in one folder", {"/logs/a.kss", "/logs/bb.kss"}, 5 + 1 + 5 + 1 + 6 + 1 + 1},
        {"root folder", {"/a", "/b"}, 1 + 1 + 1 + 1 + 1 + 1 + 1},
        {"different folders share a parent", {"/logs/x/a", "/logs/y/b"}, 5 + 1 + 3 + 1 + 3 + 1 + 1},
        {"at the limit", atLimit, 2048},
        {"one over", overLimit, 2049},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(SelectionNameTextLength(row.paths), row.length);
    }
}

TEST(List3Order, IsByCodePoint)
{
    // UTF-16 order would put U+1F600 (a surrogate pair) before U+FFFD.
    EXPECT_TRUE(CodePointLess(QString("/l/") + QChar(0xFFFD), QString("/l/") + QString::fromUcs4(U"\U0001F600")));
    EXPECT_TRUE(CodePointLess("/l/B.kss", "/l/a.kss"));
    EXPECT_TRUE(CodePointLess("/l/a", "/l/a.kss"));
    EXPECT_FALSE(CodePointLess("/l/a.kss", "/l/a.kss"));
}

TEST_F(OpenCommandTest, MissingFileGivesOpenErrorAndTheBatchGoesOn)
{
    OpenCommand command(form, store, seams);
    const QString missing = path("b-missing.kss");
    const QString missingLast = path("d-missing.kss");
    dialog->opens = {QStringList{path("c.kss"), missingLast, missing, path("a.kss")}};

    Run(command);

    ASSERT_EQ(boxes->boxes.size(), 2u);
    EXPECT_EQ(boxes->boxes[0].icon, MessageIcon::Critical);
    EXPECT_EQ(boxes->boxes[0].caption, QString("Open Error"));
    EXPECT_EQ(boxes->boxes[0].text,
              "The following error with " + missing + " occured: \r\nError # 2\r\nNo such file or directory");
    EXPECT_EQ(rxTimes(), (std::vector<std::string>{"", "2017-06-12 10:00:01", "2017-06-12 10:00:03"}));
    // The status line shows each path in its turn; the exports take the last log read.
    EXPECT_EQ(status(), missingLast);
    EXPECT_EQ(store.CurrentFile, path("c.kss").toStdString());
}

// Whichever way a batch ends with nothing stored, nothing of the batch before
// stays on show, and there is nothing to name an export after.
TEST_F(OpenCommandTest, ABatchThatStoresNothingShowsAnEmptyView)
{
    QStringList tooMany;
    for (int i = 0; i < 100; ++i)
        tooMany.append(path(QString("a-rather-long-log-name-%1.kss").arg(i)));
    const QStringList abc{path("a.kss"), path("b.kss"), path("c.kss")};
    const struct {
        const char* name;
        std::optional<QStringList> answer;
        bool logsGone = false;
    } rows[] = {
        {"a typed name of no file", QStringList{path("typo.kss")}},
        {"a folder", QStringList{folder.path()}},
        {"a selection too large", tooMany},
        {"a cancel once the logs have gone", std::nullopt, true},
    };
    const MsChart* chart = control<MsChart>("MSChart1");
    auto* navigator = control<QScrollBar>("HScroll1");
    OpenCommand command(form, store, seams);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        dialog->opens = {abc, row.answer};
        Run(command);
        ASSERT_EQ(control<QLineEdit>("Text2")->text(), QString("#1 / 4"));
        navigator->setValue(3);
        if (row.logsGone) {
            for (const QString& log : abc)
                QFile::remove(log);
        }

        Run(command);

        EXPECT_EQ(store.FrameCount(), 0);
        for (int i = 0; i < kChannelCount; ++i)
            EXPECT_TRUE(box(i)->text().isEmpty()) << "channel " << i;
        for (const char* label : {"Label1", "Label3", "Label6", "Label7"})
            EXPECT_TRUE(control<QLabel>(label)->text().isEmpty()) << label;
        EXPECT_TRUE(control<QLineEdit>("Text2")->text().isEmpty());
        EXPECT_EQ(chart->rowCount(), 0);
        EXPECT_FALSE(navigator->isEnabled());
        ExportFileNames names;
        WriteCSVFile(form, store, {}, names);
        EXPECT_EQ(status(), QString("no input file"));
    }
}

TEST_F(OpenCommandTest, SecondFileWithoutBeaconEndsTheBatchOnIt)
{
    OpenCommand command(form, store, seams);
    dialog->opens = {QStringList{path("empty.kss"), path("c.kss")}};

    Run(command);

    EXPECT_EQ(rxTimes(), (std::vector<std::string>{"2017-06-12 10:00:03"}));
    EXPECT_EQ(store.CurrentFile, path("empty.kss").toStdString());
    EXPECT_EQ(store.RxTimeText, "2017-06-12 10:00:09");
    EXPECT_TRUE(boxes->boxes.empty());
}

TEST_F(OpenCommandTest, SecondOpenDuringABatchIsRefused)
{
    OpenCommand command(form, store, seams);
    dialog->opens = {QStringList{path("a.kss"), path("b.kss")}};
    // Runs when the batch lets pending events through before its first file.
    dialog->onOpen = [&] { QMetaObject::invokeMethod(&command, &OpenCommand::run, Qt::QueuedConnection); };

    Run(command);

    EXPECT_EQ(dialog->opened, 1);
    EXPECT_EQ(rxTimes(), (std::vector<std::string>{"", "2017-06-12 10:00:01", "2017-06-12 10:00:02"}));
    EXPECT_FALSE(command.batchRunning());
}

TEST_F(OpenCommandTest, ExitStopsTheBatch)
{
    OpenCommand command(form, store, seams);
    command.setExitCheck([&] { return store.FrameCount() > 0; });  // Exit chosen while a was read
    dialog->opens = {QStringList{path("a.kss"), path("b.kss"), path("c.kss")}};

    Run(command);

    EXPECT_EQ(rxTimes(), (std::vector<std::string>{"", "2017-06-12 10:00:01"}));
    EXPECT_EQ(store.CurrentFile, path("a.kss").toStdString());
}

TEST_F(OpenCommandTest, DroppedFilesRunTheSameBatch)
{
    OpenCommand command(form, store, seams);
    command.acceptDrops();
    EXPECT_TRUE(form.acceptDrops());

    QMimeData web;
    web.setUrls({QUrl("https://example.org/a.kss")});
    QDragEnterEvent webEnter(QPoint(5, 5), Qt::CopyAction, &web, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&form, &webEnter);
    EXPECT_FALSE(webEnter.isAccepted());

    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(path("c.kss")), QUrl::fromLocalFile(path("a.kss")),
                   QUrl::fromLocalFile(path("b.kss"))});
    // Entered over a value box, which takes no drops: the window takes it.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(box(2), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&form, &drop);
    EXPECT_TRUE(drop.isAccepted());
    ASSERT_TRUE(test::SpinUntil([&] { return store.FrameCount() == 4 && !command.batchRunning(); }));

    EXPECT_EQ(dialog->opened, 0);
    EXPECT_EQ(command.List3(), (QStringList{path("a.kss"), path("b.kss"), path("c.kss")}));
    EXPECT_EQ(rxTimes(), kTimesOfABC);
    EXPECT_EQ(store.CurrentFile, path("c.kss").toStdString());
}

TEST_F(OpenCommandTest, ConnectedToTheMenuTheButtonAndDrops)
{
    seams.process = QtSeams().process;
    WindowCommands commands(form, store, seams, StartupSettings{.ImagePath = "/nowhere/"});
    dialog->opens = {QStringList{path("b.kss")}};

    control<QAction>("MenuFileOpen")->trigger();
    ASSERT_TRUE(test::SpinUntil([&] { return !commands.open().batchRunning(); }));
    EXPECT_EQ(dialog->opened, 1);
    EXPECT_EQ(commands.open().List3(), QStringList{path("b.kss")});
    EXPECT_EQ(control<QLineEdit>("Text2")->text(), QString("#1 / 1"));

    store.CurrentFile.clear();
    control<QPushButton>("Command1")->click();
    EXPECT_EQ(status(), QString("no input file"));
    EXPECT_TRUE(form.acceptDrops());
}

// Logs named on the command line (a file manager's "open with") open as one
// batch once the window runs, exactly as a drop of them would.
TEST_F(OpenCommandTest, LogsGivenAtStartOpenAsOneBatch)
{
    WindowCommands commands(form, store, seams, StartupSettings{.ImagePath = "/nowhere/"});
    commands.openAtStart({});
    QCoreApplication::processEvents();
    EXPECT_FALSE(commands.open().batchRunning());
    EXPECT_TRUE(status().isEmpty());

    const QString saved = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(folder.path()));
    commands.openAtStart({"c.kss", path("a.kss").toStdString(), "./b.kss"});
    QDir::setCurrent(saved);
    EXPECT_EQ(store.FrameCount(), 0);  // not before the event loop runs
    ASSERT_TRUE(test::SpinUntil([&] { return store.FrameCount() == 4 && !commands.open().batchRunning(); }));

    EXPECT_EQ(dialog->opened, 0);
    EXPECT_EQ(commands.open().List3(), (QStringList{path("a.kss"), path("b.kss"), path("c.kss")}));
    EXPECT_EQ(rxTimes(), kTimesOfABC);
    EXPECT_EQ(store.CurrentFile, path("c.kss").toStdString());
}

// The dialog's name buffer limits its selection only: a month of logs named
// at start or dropped opens whole.
TEST_F(OpenCommandTest, ManyLogsNamedAtStartOrDroppedAllOpen)
{
    std::vector<std::string> logs;
    QList<QUrl> urls;
    for (int i = 0; i < 100; ++i) {
        const QString log = path(QString("a-rather-long-log-name-of-a-pass-%1.kss").arg(i, 3, 10, QChar('0')));
        test::WriteFile(log.toStdString(), KissFrame(BeaconOfValue(i % 7)));
        logs.push_back(log.toStdString());
        urls.append(QUrl::fromLocalFile(log));
    }
    WindowCommands commands(form, store, seams, StartupSettings{.ImagePath = "/nowhere/"});
    commands.open().acceptDrops();
    int batches = 0;
    QObject::connect(&commands.open(), &OpenCommand::resetting, [&] { ++batches; });

    commands.openAtStart(logs);
    ASSERT_TRUE(test::SpinUntil([&] { return batches == 1 && !commands.open().batchRunning(); }));
    EXPECT_EQ(store.FrameCount(), 100);
    EXPECT_EQ(commands.open().List3().size(), 100);

    QMimeData files;
    files.setUrls(urls);
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&form, &enter);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&form, &drop);
    ASSERT_TRUE(test::SpinUntil([&] { return batches == 2 && !commands.open().batchRunning(); }));
    EXPECT_EQ(store.FrameCount(), 100);
    EXPECT_TRUE(boxes->boxes.empty());
    EXPECT_EQ(store.CurrentFile, logs.back());
}

// A name whose bytes are not UTF-8 reaches the open call as it is, from the
// command line, a drop and the dialog (which shows it with U+FFFD).
TEST_F(OpenCommandTest, ALogWhoseNameIsNotUtf8Opens)
{
    const std::string log = path("p").toStdString() + "\xe4ss.kss";
    test::WriteFile(log, KissFrame(TimestampFrame("2017-06-12 10:00:04")) + KissFrame(BeaconOfValue(4)));
    WindowCommands commands(form, store, seams, StartupSettings{.ImagePath = "/nowhere/"});
    commands.open().acceptDrops();
    int batches = 0;
    QObject::connect(&commands.open(), &OpenCommand::resetting, [&] { ++batches; });
    auto opened = [&] {
        EXPECT_TRUE(test::SpinUntil([&] { return batches == 1 && !commands.open().batchRunning(); }));
        batches = 0;
        EXPECT_TRUE(boxes->boxes.empty()) << boxes->boxes.front().text.toStdString();
        EXPECT_EQ(store.FrameCount(), 1);
        EXPECT_EQ(store.CurrentFile, log);
        EXPECT_EQ(commands.open().files(), std::vector<std::string>{log});
        boxes->boxes.clear();
        store.CurrentFile.clear();
    };

    {
        SCOPED_TRACE("command line");
        commands.openAtStart({log});
        opened();
    }
    {
        SCOPED_TRACE("drop");
        QMimeData files;
        files.setUrls({QUrl::fromEncoded("file://" + QByteArray::fromStdString(log).toPercentEncoding("/"))});
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&form, &enter);
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&form, &drop);
        opened();
    }
    {
        SCOPED_TRACE("dialog");
        dialog->opens = {QStringList{QFile::decodeName(log.c_str())}};
        control<QAction>("MenuFileOpen")->trigger();
        opened();
    }
    std::remove(log.c_str());  // QTemporaryDir cannot name it
}

TEST(LogFileDialog, OffersTheLogFiltersAndTakesTypedNames)
{
    QTemporaryDir folder;
    LogFileDialog dialog;
    auto* types = dialog.findChild<QComboBox*>("fileTypeCombo");
    ASSERT_NE(types, nullptr);
    QStringList captions;
    for (int i = 0; i < types->count(); ++i)
        captions.append(types->itemText(i));
    EXPECT_EQ(captions, (QStringList{"Log Files (*.kss)", "Text Files (*.txt)", "All Files (*.*)"}));
    EXPECT_EQ(dialog.selectedNameFilter(), QString("Log Files (*.kss)"));
    EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFiles);
    dialog.setDirectory(folder.path());
    auto* nameBox = dialog.findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(nameBox, nullptr);
    EXPECT_TRUE(nameBox->text().isEmpty());

    nameBox->setText("typed.kss");
    dialog.accept();

    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.selectedFiles(), QStringList{folder.filePath("typed.kss")});
}

// "All Files" lists every file, those without a dot in their names too.
TEST(LogFileDialog, AllFilesListsNamesWithoutADot)
{
    QTemporaryDir folder;
    for (const char* name : {"pass1", "pass2.kss", "notes.txt"})
        test::WriteFile(folder.filePath(name).toStdString(), std::string_view("x"));
    LogFileDialog dialog;
    dialog.setDirectory(folder.path());
    const auto* files = dialog.findChild<QFileSystemModel*>();
    ASSERT_NE(files, nullptr);
    auto* types = dialog.findChild<QComboBox*>("fileTypeCombo");
    ASSERT_NE(types, nullptr);
    const auto listed = [&] {
        QStringList names;
        const QModelIndex root = files->index(folder.path());
        for (int row = 0; row < files->rowCount(root); ++row)
            names.append(files->index(row, 0, root).data().toString());
        names.sort();
        return names;
    };

    ASSERT_TRUE(test::SpinUntil([&] { return listed() == QStringList{"pass2.kss"}; })) << listed().join(' ').toStdString();

    QTest::keyClick(types, Qt::Key_End);  // the last choice, as a user picks it from the box
    EXPECT_EQ(types->currentText(), QString("All Files (*.*)"));
    EXPECT_TRUE(test::SpinUntil([&] { return listed() == QStringList{"notes.txt", "pass1", "pass2.kss"}; }))
        << listed().join(' ').toStdString();
}

}  // namespace
}  // namespace nixa

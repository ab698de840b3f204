// The two export commands on the real window, run from its menu actions.
#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QLineEdit>
#include <QLocale>
#include <QScrollBar>

#include <filesystem>

#include "decoder/kiss_reader.h"
#include "decoder/locale_texts.h"
#include "decoder/value_text.h"
#include "export/report_writers.h"
#include "shell/export_commands.h"
#include "shell/window_commands.h"
#include "tests/support/fixtures.h"
#include "tests/support/window_test.h"

namespace nixa {
namespace {

using test::BeaconOfValue;
using test::KissFrame;
using test::ReadFile;
using test::TimestampFrame;
using test::operator+;

class ExportCommandsTest : public test::WindowTest {
protected:
    void SetUp() override
    {
        form.ResetChannels();  // as start-up does: captions and units on the grid
    }

    std::string path(const char* name) const { return folder.filePath(name).toStdString(); }
    std::string status() const { return WindowTest::status().toStdString(); }
    void trigger(const char* action) { control<QAction>(action)->trigger(); }

    // Open Kissfile on these logs, as if dropped on the window.
    void Open(const std::vector<std::string>& logs)
    {
        QStringList paths;
        for (const std::string& log : logs)
            paths.append(QString::fromStdString(log));
        commands.open().openPaths(paths);
        ASSERT_TRUE(test::SpinUntil([&] { return !commands.open().batchRunning(); }));
    }

    WindowCommands commands{form, store, seams, StartupSettings{.ImagePath = QFile::encodeName(folder.path()).toStdString() + "/"}};
};

TEST_F(ExportCommandsTest, NoInputFileWritesNothing)
{
    ExportFileNames names;
    names.CsvFileName = "earlier.csv";
    WriteCSVFile(form, store, {}, names);
    EXPECT_EQ(status(), "no input file");
    EXPECT_EQ(names.CsvFileName, "earlier.csv");
    form.setStatus(QString());
    trigger("WriteTLMFile");
    EXPECT_EQ(status(), "no input file");
    EXPECT_TRUE(std::filesystem::is_empty(folder.path().toStdString()));
}

TEST_F(ExportCommandsTest, WritesTheStoreAndTheFrameOnScreen)
{
    const std::string log = path("pass1.2017-05-28.kss");
    test::WriteFile(log, KissFrame(TimestampFrame("2017-05-28 10:11:12")) + KissFrame(BeaconOfValue(0x10)) +
                             KissFrame(BeaconOfValue(0x31)) + KissFrame(BeaconOfValue(0x52)));
    Open({log});
    ASSERT_EQ(store.FrameCount(), 3);
    const char mark = DecimalMark(QLocale());

    trigger("WriteCSVFile");
    EXPECT_EQ(commands.exportNames().CsvFileName, path("pass1.csv"));
    EXPECT_EQ(status(), path("pass1.csv") + " has been written");
    std::string csv;
    WriteCsv(store, ChannelCaptions(), mark, [&](std::string_view b) { return csv += b, true; });
    EXPECT_EQ(ReadFile(path("pass1.csv")), csv);

    // The report's table follows the navigator, not the last record.
    control<QScrollBar>("HScroll1")->setValue(2);
    ASSERT_EQ(control<QLineEdit>("Text1_1")->text(), QString::fromStdString(DisplayText(1, store.Frame(2).Value[1], mark)));
    trigger("WriteTLMFile");
    EXPECT_EQ(status(), path("pass1.tlm") + " has been written");
    std::string tlm;
    WriteTlm(store, TableOfFrame(store, 2, mark), [&](std::string_view b) { return tlm += b, true; });
    EXPECT_EQ(ReadFile(path("pass1.tlm")), tlm);
}

TEST_F(ExportCommandsTest, FailureIsReportedAndNeverAsWritten)
{
    test::WriteFile(path("blocker"), std::string_view("x"));
    store.CurrentFile = path("blocker") + "/pass1.kss";  // a regular file where a folder should be
    trigger("WriteCSVFile");
    EXPECT_EQ(status(), path("blocker") + "/pass1.csv could not be written: Not a directory");
    trigger("WriteTLMFile");
    EXPECT_EQ(status(), path("blocker") + "/pass1.tlm could not be written: Not a directory");

    // A log whose export name is the log itself is left alone.
    const std::string log = path("pass9.csv");
    test::WriteFile(log, KissFrame(BeaconOfValue(0x10)));
    const std::string bytes = ReadFile(log);
    Open({log});
    trigger("WriteCSVFile");
    EXPECT_EQ(status(), log + " could not be written: it is one of the input files");
    EXPECT_EQ(ReadFile(log), bytes);
}

TEST_F(ExportCommandsTest, NoExportOverAnyLogOfTheBatch)
{
    // Named after the last log, pass7.kss, the CSV would replace the first one.
    const std::string first = path("pass7.csv"), last = path("pass7.kss");
    test::WriteFile(first, KissFrame(BeaconOfValue(0x10)));
    test::WriteFile(last, KissFrame(BeaconOfValue(0x20)));
    const std::string bytes = ReadFile(first);
    Open({last, first});
    ASSERT_EQ(store.CurrentFile, last);
    ASSERT_EQ(store.FrameCount(), 2);

    trigger("WriteCSVFile");
    EXPECT_EQ(status(), first + " could not be written: it is one of the input files");
    EXPECT_EQ(ReadFile(first), bytes);
    trigger("WriteTLMFile");
    EXPECT_EQ(status(), path("pass7.tlm") + " has been written");
}

}  // namespace
}  // namespace nixa

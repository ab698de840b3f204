// The two export commands on the real window, run from its menu actions.
#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QLocale>
#include <QScrollBar>
#include <QTemporaryDir>

#include <filesystem>

#include "decoder/kiss_reader.h"
#include "decoder/locale_texts.h"
#include "decoder/value_text.h"
#include "export/report_writers.h"
#include "shell/export_commands.h"
#include "tests/support/fixtures.h"
#include "viewer/form1.h"

namespace nixa {
namespace {

using test::BeaconOfValue;
using test::KissFrame;
using test::ReadFile;
using test::TimestampFrame;
using test::operator+;

class ExportCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_form.Text4 && m_form.WriteCSVFile && m_form.WriteTLMFile && m_form.HScroll1);
        m_form.ResetChannels();  // as start-up does: captions and units on the grid
        ConnectExportCommands(m_form);
    }

    std::string path(const char* name) const { return m_dir.filePath(name).toStdString(); }
    std::string status() const { return m_form.Text4->text().toStdString(); }

    // What Open Kissfile leaves behind for one log.
    void Open(const std::string& log)
    {
        m_form.ResetChannels();
        m_store.CurrentFile = log;
        ReadKissFile(m_store, log);
        m_form.FileDone();
    }

    QTemporaryDir m_dir;
    BeaconStore m_store;
    Form1 m_form{m_store};
};

TEST_F(ExportCommandsTest, NoInputFileWritesNothing)
{
    ExportFileNames names;
    names.CsvFileName = "earlier.csv";
    WriteCSVFile(m_form, names);
    EXPECT_EQ(status(), "no input file");
    EXPECT_EQ(names.CsvFileName, "earlier.csv");
    m_form.Text4->clear();
    m_form.WriteTLMFile->trigger();
    EXPECT_EQ(status(), "no input file");
    EXPECT_TRUE(std::filesystem::is_empty(m_dir.path().toStdString()));
}

TEST_F(ExportCommandsTest, WritesTheStoreAndTheFrameOnScreen)
{
    const std::string log = path("pass1.2017-05-28.kss");
    test::WriteFile(log, KissFrame(TimestampFrame("2017-05-28 10:11:12")) + KissFrame(BeaconOfValue(0x10)) +
                             KissFrame(BeaconOfValue(0x31)) + KissFrame(BeaconOfValue(0x52)));
    Open(log);
    ASSERT_EQ(m_store.FrameCount(), 3);
    const char mark = DecimalMark(QLocale());

    ExportFileNames names;
    WriteCSVFile(m_form, names);
    EXPECT_EQ(names.CsvFileName, path("pass1.csv"));
    EXPECT_EQ(status(), path("pass1.csv") + " has been written");
    std::string csv;
    WriteCsv(m_store, ChannelCaptions(), mark, [&](std::string_view b) { return csv += b, true; });
    EXPECT_EQ(ReadFile(path("pass1.csv")), csv);

    // The report's table follows the navigator, not the last record.
    m_form.HScroll1->setValue(2);
    ASSERT_EQ(m_form.Text1[1]->text(), QString::fromStdString(DisplayText(1, m_store.Frame(2).Value[1], mark)));
    m_form.WriteTLMFile->trigger();
    EXPECT_EQ(status(), path("pass1.tlm") + " has been written");
    std::string tlm;
    WriteTlm(m_store, TableOfFrame(m_store, 2, mark), [&](std::string_view b) { return tlm += b, true; });
    EXPECT_EQ(ReadFile(path("pass1.tlm")), tlm);
}

TEST_F(ExportCommandsTest, FailureIsReportedAndNeverAsWritten)
{
    test::WriteFile(path("blocker"), std::string_view("x"));
    m_store.CurrentFile = path("blocker") + "/pass1.kss";  // a regular file where a folder should be
    m_form.WriteCSVFile->trigger();
    EXPECT_EQ(status(), path("blocker") + "/pass1.csv could not be written: Not a directory");
    m_form.WriteTLMFile->trigger();
    EXPECT_EQ(status(), path("blocker") + "/pass1.tlm could not be written: Not a directory");

    // A log whose export name is the log itself is left alone.
    const std::string log = path("pass9.csv");
    test::WriteFile(log, KissFrame(BeaconOfValue(0x10)));
    const std::string bytes = ReadFile(log);
    Open(log);
    m_form.WriteCSVFile->trigger();
    EXPECT_EQ(status(), log + " could not be written: it is the input file");
    EXPECT_EQ(ReadFile(log), bytes);
}

}  // namespace
}  // namespace nixa

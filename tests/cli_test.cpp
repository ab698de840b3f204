// nixa-export run as a user runs it: a separate process on fixture logs.
#include <gtest/gtest.h>

#include <QDir>
#include <QLocale>
#include <QTemporaryDir>

#include <algorithm>
#include <filesystem>

#include "decoder/kiss_reader.h"
#include "decoder/locale_texts.h"
#include "decoder/value_text.h"
#include "export/report_writers.h"
#include "tests/support/export_text.h"
#include "tests/support/fixtures.h"
#include "tests/support/program.h"

namespace nixa {
namespace {

using test::BeaconOfValue;
using test::Bytes;
using test::KissFrame;
using test::ReadFile;
using test::TimestampFrame;
using test::operator+;

struct RunResult {
    int exit = -1;
    std::string out;
    std::string err;
};

// Runs nixa-export with the arguments under the given locale variables only.
RunResult RunExport(const std::vector<std::string>& args, const std::vector<std::string>& locale = {"LC_ALL=C"})
{
    QTemporaryDir capture;
    test::Program run(NIXA_EXPORT_BIN, args, capture.path(), test::Output::File, locale);
    run.wait();
    return {run.exitCode(), run.out(), run.err()};
}

class CliTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // b.kss starts before any receive time; a.kss sets one. Sorted, a's beacons come first.
        test::WriteFile(path("b.kss"), KissFrame(BeaconOfValue(0x30)) + KissFrame(BeaconOfValue(0x31)));
        test::WriteFile(path("a.kss"), KissFrame(TimestampFrame("2017-05-28 10:11:\xE9\xE9")) + KissFrame(BeaconOfValue(0x10)) +
                                           KissFrame(BeaconOfValue(0xC0)));
        test::WriteFile(path("empty.kss"), Bytes{});
    }

    std::string path(const std::string& name) const { return m_dir.filePath(QString::fromStdString(name)).toStdString(); }
    bool exists(const std::string& name) const { return std::filesystem::exists(path(name)); }

    // The store the window would hold after opening these files, in this order.
    static BeaconStore Decoded(const std::vector<std::string>& paths)
    {
        BeaconStore store;
        for (const auto& p : paths) {
            store.CurrentFile = p;
            ReadKissFile(store, p);
        }
        return store;
    }
    static std::string Csv(const BeaconStore& store, char mark) { return test::CsvText(store, mark); }
    static std::string Tlm(const BeaconStore& store, int frame, char mark) { return test::TlmText(store, frame, mark); }

    QTemporaryDir m_dir;
};

TEST_F(CliTest, WritesTheWritersBytesForTheSortedBatch)
{
    const RunResult run = RunExport({path("b.kss"), path("a.kss")});
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out, path("b.csv") + " has been written\n" + path("b.tlm") + " has been written\n");
    EXPECT_EQ(run.err, "");
    const BeaconStore store = Decoded({path("a.kss"), path("b.kss")});
    ASSERT_EQ(store.FrameCount(), 4);
    EXPECT_EQ(ReadFile(path("b.csv")), Csv(store, '.'));
    EXPECT_EQ(ReadFile(path("b.tlm")), Tlm(store, 1, '.'));
    EXPECT_FALSE(exists("a.csv"));
}

TEST_F(CliTest, TheBatchIsOrderedByAbsolutePathAsInTheWindow)
{
    // Typed, "/..." sorts before "pass_0314.kss"; by absolute path cl/ comes before zz/.
    ASSERT_TRUE(QDir(m_dir.path()).mkpath("cl") && QDir(m_dir.path()).mkpath("zz"));
    test::WriteFile(path("cl/pass_0314.kss"), KissFrame(BeaconOfValue(0x10)));
    test::WriteFile(path("zz/Pass_0316.kss"), KissFrame(BeaconOfValue(0x20)));
    test::Program run(NIXA_EXPORT_BIN, {"--csv", "pass_0314.kss", path("zz/Pass_0316.kss")}, m_dir.filePath("cl"));
    ASSERT_TRUE(run.wait());
    EXPECT_EQ(run.exitCode(), 0) << run.err();
    EXPECT_EQ(run.out(), path("zz/Pass_0316.csv") + " has been written\n");
    EXPECT_FALSE(exists("cl/pass_0314.csv"));
    EXPECT_EQ(ReadFile(path("zz/Pass_0316.csv")), Csv(Decoded({path("cl/pass_0314.kss"), path("zz/Pass_0316.kss")}), '.'));
}

// The window's order: by absolute path, code point by code point, whether a
// FILE is named from the current folder or whole, ASCII or not.
TEST_F(CliTest, OrdersTheBatchAsTheWindowDoes)
{
    const std::string e = "\xC3\xA9.kss";              // U+00E9
    const std::string replacement = "\xEF\xBF\xBD.kss";  // U+FFFD
    const std::string smiley = "\xF0\x9F\x98\x80.kss";  // U+1F600, two UTF-16 units
    test::WriteFile(path(e), KissFrame(BeaconOfValue(0x40)));
    test::WriteFile(path(replacement), KissFrame(BeaconOfValue(0x50)));
    test::WriteFile(path(smiley), KissFrame(BeaconOfValue(0x60)));

    test::Program run(NIXA_EXPORT_BIN, {"--csv", path(smiley), path(replacement), e, "a.kss"}, m_dir.path());
    run.wait();
    EXPECT_EQ(run.exitCode(), 0) << run.err();
    EXPECT_EQ(run.out(), path("\xF0\x9F\x98\x80.csv") + " has been written\n");
    EXPECT_EQ(ReadFile(path("\xF0\x9F\x98\x80.csv")), Csv(Decoded({path("a.kss"), path(e), path(replacement), path(smiley)}), '.'));
}

TEST_F(CliTest, FrameOptionAndTheLocalesDecimalMark)
{
    const BeaconStore store = Decoded({path("a.kss"), path("b.kss")});
    const struct {
        std::vector<std::string> locale;
        char mark;
    } rows[] = {
        {{"LANG=de_DE.UTF-8"}, ','},
        {{"LANG=de_DE.UTF-8", "LC_NUMERIC=en_US.UTF-8"}, '.'},
        {{"LC_NUMERIC=en_US.UTF-8", "LC_ALL=de_DE.UTF-8"}, ','},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.locale.back());
        const RunResult run = RunExport({"--tlm", "--csv", "--frame", "3", path("a.kss"), path("b.kss")}, row.locale);
        EXPECT_EQ(run.exit, 0) << run.err;
        EXPECT_EQ(ReadFile(path("b.tlm")), Tlm(store, 3, row.mark));
        EXPECT_EQ(ReadFile(path("b.csv")), Csv(store, row.mark));
    }
    EXPECT_NE(Tlm(store, 3, ','), Tlm(store, 1, ','));  // the table really follows the frame

    // --tlm alone; no beacon at all: the table's value fields are empty.
    std::filesystem::remove(path("b.csv"));
    const RunResult run = RunExport({"--tlm", "--frame=7", path("empty.kss")});
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(ReadFile(path("empty.tlm")), Tlm(BeaconStore{}, 1, '.'));
    EXPECT_FALSE(exists("empty.csv"));
    EXPECT_EQ(run.err, "no beacons in " + path("empty.kss") + "\n");
}

// A file without a single frame (a picture named .kss) gets the header-only
// exports the window writes, and a line that says why they are empty.
TEST_F(CliTest, AFileWithoutFramesIsSaidToHoldNoBeacons)
{
    test::WriteFile(path("picture.kss"), Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'});
    const RunResult run = RunExport({"--csv", "--tlm", path("picture.kss")});
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.err, "no beacons in " + path("picture.kss") + "\n");
    EXPECT_EQ(ReadFile(path("picture.csv")), Csv(BeaconStore{}, '.'));
    EXPECT_EQ(ReadFile(path("picture.tlm")), Tlm(BeaconStore{}, 1, '.'));
    // Beside a log with beacons, the batch's exports hold those, and the empty file is named.
    const RunResult batch = RunExport({"--csv", path("b.kss"), path("picture.kss")});
    EXPECT_EQ(batch.exit, 0) << batch.err;
    EXPECT_EQ(batch.err, "no beacons in " + path("picture.kss") + "\n");
}

TEST_F(CliTest, MissingFileIsReportedAndTheOthersStillDecoded)
{
    const RunResult run = RunExport({"--csv", path("b.kss"), path("a0-missing.kss"), path("a.kss")});
    EXPECT_EQ(run.exit, 1);
    EXPECT_EQ(run.err, "The following error with " + path("a0-missing.kss") + " occured: \nError # 2\nNo such file or directory\n");
    EXPECT_EQ(run.out, path("b.csv") + " has been written\n");
    EXPECT_EQ(ReadFile(path("b.csv")), Csv(Decoded({path("a.kss"), path("b.kss")}), '.'));

    // Nothing read at all: a mistyped name leaves the earlier export alone.
    const RunResult typo = RunExport({path("b.kssx")});
    EXPECT_EQ(typo.exit, 1);
    EXPECT_NE(typo.err.find("nixa-export: no FILE could be read; nothing written\n"), std::string::npos) << typo.err;
    EXPECT_EQ(ReadFile(path("b.csv")), Csv(Decoded({path("a.kss"), path("b.kss")}), '.'));
    EXPECT_FALSE(exists("b.tlm"));
}

TEST_F(CliTest, WriteFailuresGoToStandardErrorWithExitOne)
{
    // An export name that is an input: the log must survive.
    test::WriteFile(path("c.csv"), KissFrame(BeaconOfValue(0x10)));
    const std::string log = ReadFile(path("c.csv"));
    RunResult run = RunExport({"--csv", path("c.csv")});
    EXPECT_EQ(run.exit, 1);
    EXPECT_EQ(run.err, path("c.csv") + " could not be written: it is one of the input files\n");
    EXPECT_EQ(ReadFile(path("c.csv")), log);
    // Also when it is not the last FILE, whose name the exports take.
    test::WriteFile(path("c.kss"), KissFrame(BeaconOfValue(0x20)));
    run = RunExport({"--csv", path("c.kss"), path("c.csv")});
    EXPECT_EQ(run.exit, 1);
    EXPECT_EQ(run.err, path("c.csv") + " could not be written: it is one of the input files\n");
    EXPECT_EQ(ReadFile(path("c.csv")), log);

    // The last FILE lies in a "folder" that is a regular file: it cannot be
    // read, so the exports take the name of the FILE before it.
    run = RunExport({path("a.kss"), path("a.kss") + "/z.kss"});
    EXPECT_EQ(run.exit, 1);
    EXPECT_EQ(run.err, "The following error with " + path("a.kss") + "/z.kss occured: \nError # 20\nNot a directory\n");
    EXPECT_EQ(run.out, path("a.csv") + " has been written\n" + path("a.tlm") + " has been written\n");
}

TEST_F(CliTest, UsageErrorsExitWithTwoAndWriteNothing)
{
    const struct {
        const char* name;
        std::vector<std::string> args;
    } rows[] = {
        {"unknown option", {"--xml", path("a.kss")}},
        {"short unknown option", {"-x", path("a.kss")}},
        {"no arguments", {}},
        {"no FILE", {"--csv", "--frame", "1"}},
        {"frame zero", {"--frame", "0", path("a.kss")}},
        {"frame negative", {"--frame=-1", path("a.kss")}},
        {"frame not a number", {"--frame", "two", path("a.kss")}},
        {"frame with trailing text", {"--frame", "1x", path("a.kss")}},
        {"frame without a value", {path("a.kss"), "--frame"}},
        {"frame past the last", {"--frame", "3", path("a.kss")}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const RunResult run = RunExport(row.args);
        EXPECT_EQ(run.exit, 2);
        EXPECT_NE(run.err.find("nixa-export: "), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(exists("a.csv"));
        EXPECT_FALSE(exists("a.tlm"));
    }
}

TEST_F(CliTest, HelpAndVersion)
{
    test::ExpectHelpAndVersion(NIXA_EXPORT_BIN, "nixa-export 0.1\n",
                               "Usage: nixa-export [--csv] [--times] [--tlm] [--frame N] [--list] [--json]\n"
                               "                   [--limits] [--check] [--config FILE] [--tle FILE] FILE...\n");
}

TEST_F(CliTest, ListPrintsOneTabSeparatedLinePerBeaconAndWritesNothing)
{
    const RunResult run = RunExport({"--list", path("b.kss"), path("a.kss")}, {"LANG=de_DE.UTF-8"});
    EXPECT_EQ(run.exit, 0) << run.err;
    const BeaconStore store = Decoded({path("a.kss"), path("b.kss")});
    const QString obc = ObcTimeText(store.Frame(1), QLocale("de_DE"));
    ASSERT_FALSE(obc.isEmpty());
    const std::string o = obc.toStdString();
    const std::string rx = "2017-05-28 10:11:\xE9\xE9";  // the log's bytes, not re-encoded
    std::string expected;
    for (int n = 1; n <= 4; ++n) {
        expected += std::to_string(n) + "\t" + rx + "\t" + o;
        for (int i = 0; i < kChannelCount; ++i)
            expected += "\t" + DisplayText(i, store.Frame(n).Value[i], ',');
        expected += "\n";
    }
    EXPECT_EQ(run.out, expected);
    // One literal row, so the line's shape is pinned down and not only its agreement with the helpers.
    EXPECT_NE(run.out.find("\t" + o + "\t16\t"), std::string::npos);
    EXPECT_FALSE(exists("b.csv"));
    EXPECT_FALSE(exists("b.tlm"));
}

// A beacon before any receive time, then one with its path, text and on-board clock set.
void WriteTimedLog(const std::string& path)
{
    Bytes named = BeaconOfValue(0x10);
    const std::string from = "KT04\"", to = "DL0\\\xE9\x01", text = "hello world";
    std::copy(from.begin(), from.end(), named.begin() + 1);
    std::copy(to.begin(), to.end(), named.begin() + 8);
    std::copy(text.begin(), text.end(), named.begin() + 37);
    named[21] = 0x80;  // 0x21DC3680 s after 2000-01-01: 2018-01-01 00:00:00
    named[22] = 0x36;
    named[23] = 0xDC;
    named[24] = 0x21;
    test::WriteFile(path, KissFrame(BeaconOfValue(0xC0)) + KissFrame(TimestampFrame("2017-05-29 11:16:00")) +
                              KissFrame(named));
}

TEST_F(CliTest, TimesAndJsonCarryEachBeaconsTimesWhateverTheLocale)
{
    WriteTimedLog(path("t.kss"));
    const std::string header =
        "n;rx_time_utc;obc_time_utc;Mode;Batt Voltage [V];Batt Current [mA];3V3 Bus Current [mA];5V Bus Current [mA];"
        "COMM Temperature [C];EPS Temperature [C];Battery Temperature [C];Power Info;Services enabled;"
        "Services running;\r\n";
    const std::string csv = header +
                            "1;;2000-01-01T00:00:00Z;192.0;12.6;511.8;4800.0;4800.0;33.0;33.0;33.0;192.0;192.0;192.0;\r\n"
                            "2;2017-05-29T11:16:00Z;2018-01-01T00:00:00Z;16.0;3.8;-874.0;400.0;400.0;-11.0;-11.0;-11.0;"
                            "16.0;16.0;16.0;\r\n";
    const std::string json =
        "{\"n\":1,\"rx_time_utc\":null,\"obc_time_utc\":\"2000-01-01T00:00:00Z\","
        "\"path\":\"\\u0000\\u0000\\u0000\\u0000\\u0000 -> \\u0000\\u0000\\u0000\\u0000\\u0000\\u0000\","
        "\"text\":\"\\u0000\\u0000\\u0000\\u0000\\u0000\\u0000\\u0000\\u0000\\u0000\\u0000\\u0000\","
        "\"values\":[192,12.6,511.81102362204723,4800,4800,33,33,33,192,192,192]}\n"
        "{\"n\":2,\"rx_time_utc\":\"2017-05-29T11:16:00Z\",\"obc_time_utc\":\"2018-01-01T00:00:00Z\","
        "\"path\":\"KT04\\\" -> DL0\\\\\xC3\xA9\\u0001\",\"text\":\"hello world\","
        "\"values\":[16,3.8,-874.0157480314961,400,400,-11,-11,-11,16,16,16]}\n";
    for (const char* lang : {"LC_ALL=C", "LANG=de_DE.UTF-8"}) {
        SCOPED_TRACE(lang);
        const bool comma = std::string(lang) != "LC_ALL=C";
        RunResult run = RunExport({"--csv", "--times", path("t.kss")}, {lang});
        EXPECT_EQ(run.exit, 0) << run.err;
        // The values keep the plain CSV's decimal mark; the times and the header do not change.
        std::string expected = csv;
        if (comma)
            std::replace(expected.begin() + static_cast<std::ptrdiff_t>(header.size()), expected.end(), '.', ',');
        EXPECT_EQ(ReadFile(path("t.csv")), expected);

        run = RunExport({"--json", path("t.kss")}, {lang});
        EXPECT_EQ(run.exit, 0) << run.err;
        EXPECT_EQ(run.out, json);
        EXPECT_FALSE(exists("t.tlm"));
    }
    // Without --times the CSV is the writer's, byte for byte.
    EXPECT_EQ(RunExport({"--csv", path("t.kss")}).exit, 0);
    EXPECT_EQ(ReadFile(path("t.csv")), Csv(Decoded({path("t.kss")}), '.'));
}

// The receive instant as the archive and forwarding read it: a text in
// RX_TIME_ZONE, a fraction of the second and a time frame's milliseconds kept,
// the ISO form too; --list keeps the log's own text.
TEST_F(CliTest, TimesAndJsonGiveTheInstantInTheZoneWithItsMilliseconds)
{
    test::WriteFile(path("berlin.ini"), std::string_view("RX_TIME_ZONE = Europe/Berlin\n"));
    test::WriteFile(path("ms.kss"), KissFrame(TimestampFrame("2017-05-29 13:16:00.25")) + KissFrame(BeaconOfValue(1)) +
                                        KissFrame(test::MillisecondFrame(1496056560005)) + KissFrame(BeaconOfValue(2)) +
                                        KissFrame(TimestampFrame("2017-05-29T13:16:01")) + KissFrame(BeaconOfValue(3)));
    const char* times[] = {"2017-05-29T11:16:00.250Z", "2017-05-29T11:16:00.005Z", "2017-05-29T11:16:01Z"};
    RunResult run = RunExport({"--json", "--config", path("berlin.ini"), path("ms.kss")});
    EXPECT_EQ(run.exit, 0) << run.err;
    run = RunExport({"--json", "--csv", "--times", "--config", path("berlin.ini"), path("ms.kss")});
    EXPECT_EQ(run.exit, 0) << run.err;
    const std::string csv = ReadFile(path("ms.csv"));
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        const std::string time = times[n - 1];
        EXPECT_NE(run.out.find("{\"n\":" + std::to_string(n) + ",\"rx_time_utc\":\"" + time + "\","), std::string::npos) << run.out;
        EXPECT_NE(csv.find("\r\n" + std::to_string(n) + ";" + time + ";"), std::string::npos) << csv;
    }
    run = RunExport({"--list", "--config", path("berlin.ini"), path("ms.kss")});
    EXPECT_EQ(run.out.rfind("1\t2017-05-29 13:16:00\t", 0), 0u) << run.out;

    // A zone no clock has is a usage error, not UTC.
    test::WriteFile(path("cest.ini"), std::string_view("RX_TIME_ZONE = CEST\n"));
    run = RunExport({"--json", "--config", path("cest.ini"), path("ms.kss")});
    EXPECT_EQ(run.exit, 2);
    EXPECT_EQ(run.err, "nixa-export: conf.ini: RX_TIME_ZONE: no time zone is named 'CEST'\nTry 'nixa-export --help' for more information.\n");
    EXPECT_EQ(run.out, "");
}

TEST_F(CliTest, JsonCarriesTheLimitsWhenAsked)
{
    WriteTimedLog(path("t.kss"));
    test::WriteFile(path("station.ini"), std::string_view("LIMIT_1 = 5.0 5.45 14.5 15.0\r\n"));
    const RunResult run = RunExport({"--json", "--limits", "--config", path("station.ini"), path("t.kss")});
    EXPECT_EQ(run.exit, 0) << run.err;
    ASSERT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 2) << run.out;
    EXPECT_NE(run.out.find("192,192,192],\"limits\":\"ok\"}\n{"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("16,16,16],\"limits\":\"1:red\"}\n"), std::string::npos) << run.out;
}

// Bytes from the log that would break a line or reach the terminal as a control sequence.
TEST_F(CliTest, ListShowsControlBytesAsVisibleEscapes)
{
    test::WriteFile(path("c.kss"), KissFrame(TimestampFrame("2026\r\nX\tY\x1b]0;a\\b\x7f\xe9")) + KissFrame(BeaconOfValue(0x10)));
    const RunResult run = RunExport({"--list", path("c.kss")});
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out.rfind("1\t2026\\x0d\\x0aX\\x09Y\\x1b]0;a\\\\b\\x7f\xe9\t", 0), 0u) << run.out;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1);
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\t'), 13);
}

// a.kss then b.kss: Batt Voltage 3.8, 12.6, 5.4, 5.45 and COMM Temperature -11, 33, -3, -2.75.
// Frame 4's 5.45 equals yellow low, so it is inside.
constexpr char kLimits[] = "LIMIT_1 = 5.0 5.45 14.5 15.0\r\nLIMIT_5 = -12 -10 40 60\r\n";

TEST_F(CliTest, LimitsFieldNamesTheChannelsOutOfLimits)
{
    test::WriteFile(path("station.ini"), std::string_view(kLimits));
    for (const char* lang : {"LC_ALL=C", "LANG=de_DE.UTF-8"}) {
        SCOPED_TRACE(lang);
        const RunResult run = RunExport({"--limits", "--config", path("station.ini"), path("b.kss"), path("a.kss")}, {lang});
        EXPECT_EQ(run.exit, 0) << run.err;
        EXPECT_EQ(run.err, "");
        const RunResult plain = RunExport({"--list", path("b.kss"), path("a.kss")}, {lang});
        // Each --list line with its fifteenth field, whatever the decimal mark.
        const char* fields[] = {"1:red,5:yellow", "ok", "1:yellow", "ok"};
        std::string expected;
        std::size_t at = 0;
        for (const char* field : fields) {
            const std::size_t end = plain.out.find('\n', at);
            expected += plain.out.substr(at, end - at) + "\t" + field + "\n";
            at = end + 1;
        }
        EXPECT_EQ(run.out, expected);
    }
    EXPECT_FALSE(exists("b.csv"));
    EXPECT_FALSE(exists("b.tlm"));

    // The user's conf.ini when --config is not given; --list alone keeps its fourteen fields.
    ASSERT_TRUE(QDir(QString::fromStdString(path(""))).mkpath("config/nixa-decoder"));
    test::WriteFile(path("config/nixa-decoder/conf.ini"), std::string_view(kLimits));
    const std::string xdg = "XDG_CONFIG_HOME=" + path("config");
    RunResult run = RunExport({"--limits", path("a.kss")}, {"LC_ALL=C", xdg});
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_NE(run.out.find("\t1:red,5:yellow\n"), std::string::npos) << run.out;
    run = RunExport({"--list", path("a.kss")}, {"LC_ALL=C", xdg});
    EXPECT_EQ(run.out.find(":red"), std::string::npos) << run.out;
}

TEST_F(CliTest, CheckExitsWithThreeWhenABeaconIsRed)
{
    test::WriteFile(path("red.ini"), std::string_view(kLimits));
    test::WriteFile(path("yellow.ini"), "LIMIT_1 = 0 5.45 14.5 15.0\r\n");
    const struct {
        const char* name;
        std::vector<std::string> args;
        int exit;
        bool csv;
    } rows[] = {
        {"red", {"--check", "--config", path("red.ini"), path("a.kss"), path("b.kss")}, 3, false},
        {"yellow is not red", {"--check", "--config=" + path("yellow.ini"), path("a.kss"), path("b.kss")}, 0, false},
        {"red with an export", {"--check", "--csv", "--config", path("red.ini"), path("a.kss")}, 3, true},
        {"red outranks a FILE not read", {"--check", "--config", path("red.ini"), path("a.kss"), path("missing.kss")}, 3, false},
        {"nothing read", {"--check", "--config", path("red.ini"), path("missing.kss")}, 1, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove(path("a.csv"));
        const RunResult run = RunExport(row.args);
        EXPECT_EQ(run.exit, row.exit) << run.err;
        EXPECT_EQ(exists("a.csv"), row.csv);
        EXPECT_FALSE(exists("a.tlm"));
        EXPECT_EQ(run.out, row.csv ? path("a.csv") + " has been written\n" : "");
    }
}

TEST_F(CliTest, LimitsWithoutAnyLimitsSaysSoOnce)
{
    test::WriteFile(path("none.ini"), "SCREENSHOT=NO\r\nLIMIT_1 = 1 2 3\r\n");
    const std::string refused = "conf.ini: LIMIT_1 ignored: expected 4 numbers, found 3\n";
    const RunResult run = RunExport({"--limits", "--config", path("none.ini"), path("a.kss"), path("b.kss")});
    EXPECT_EQ(run.exit, 0);
    EXPECT_EQ(run.err, refused + "nixa-export: --limits: no limits are configured in " + path("none.ini") +
                           ", so every beacon is ok\n");
    // --config alone checks nothing, and says nothing.
    EXPECT_EQ(RunExport({"--list", "--config", path("none.ini"), path("a.kss")}).err, refused);
}

// A check against no limits would pass every beacon without a word.
TEST_F(CliTest, CheckWithoutLimitsIsAUsageError)
{
    test::WriteFile(path("none.ini"), "LIMIT_1 = 6,0 6,5 14,5 15,0\r\n");
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--check", path("a.kss")},
                                                 std::vector<std::string>{"--check", "--config", path("none.ini"), path("a.kss")}}) {
        const RunResult run = RunExport(args);
        EXPECT_EQ(run.exit, 2);
        EXPECT_NE(run.err.find("nixa-export: no channel has limits: see LIMIT_n in conf.ini\n"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

TEST_F(CliTest, RefusedLimitLinesAreNamedAndTheRunGoesOn)
{
    test::WriteFile(path("station.ini"), "LIMIT_1 = 5.0 5.45 14.5 15.0\r\nLIMIT_5 = 6,0 7 8 9\r\nLIMIT_12 = 1 2 3 4\r\n");
    const RunResult run = RunExport({"--limits", "--check", "--config", path("station.ini"), path("a.kss")});
    EXPECT_EQ(run.exit, 3);
    EXPECT_EQ(run.err, "conf.ini: LIMIT_5 ignored: \"6,0\" is not a number (the decimal mark is \".\")\n"
                       "conf.ini: LIMIT_12 ignored: no such channel (0 to 10)\n");
    EXPECT_NE(run.out.find("\t1:red\n"), std::string::npos) << run.out;

    // A --config FILE that cannot be read is no file without limits: nothing is done.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--check", "--config", path("missing.ini"), path("a.kss")},
          std::vector<std::string>{"--config", path(""), path("a.kss")}, std::vector<std::string>{path("a.kss"), "--config"}}) {
        const RunResult refused = RunExport(args);
        EXPECT_EQ(refused.exit, 2);
        EXPECT_EQ(refused.out, "");
        EXPECT_FALSE(exists("a.csv"));
        EXPECT_EQ(refused.err.rfind("nixa-export: --config ", 0), 0u) << refused.err;
    }
    EXPECT_NE(RunExport({"--config", path("missing.ini"), path("a.kss")}).err.find(
                  path("missing.ini") + " could not be read: No such file or directory\n"),
              std::string::npos);
}

}  // namespace
}  // namespace nixa

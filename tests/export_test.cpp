#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>

#include "decoder/beacon_decoder.h"
#include "decoder/value_text.h"
#include "export/atomic_file.h"
#include "export/export_files.h"
#include "export/file_names.h"
#include "export/value_text_cache.h"
#include "export/report_writers.h"
#include "export/text_padding.h"
#include "export/timed_lines.h"
#include "tests/support/export_text.h"
#include "tests/support/fixtures.h"

namespace nixa {
namespace {

using test::ReadFile;

constexpr char kHeader[] =
    "Mode;Batt Voltage;Batt Current;3V3 Bus Current;5V Bus Current;COMM Temperature;EPS Temperature;"
    "Battery Temperature;Power Info;Services enabled;Services running;\r\n";

std::string Blanks(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

BeaconFrame& AddRecord(BeaconStore& store, std::array<double, kChannelCount> values, std::string_view rxTime)
{
    BeaconFrame& frame = store.Frames.append();
    frame.Value = values;
    frame.RxTime = rxTime;
    return frame;
}

// Two records with the rounding cases, an empty receive time and a time with raw 8-bit bytes.
BeaconStore SmallStore()
{
    BeaconStore store;
    AddRecord(store, {3, 3.05, 10.25, -0.25, 31, 0.5, 7.874015748, -2.75, 255, 0, 31}, "");
    AddRecord(store, {0, 4.0, -1000, 1300, 1575, -15, 6.3, 9, 107, 118, 129}, std::string_view("2017-05-28 \xE9\0x", 14));
    store.CurrentFile = "/data/pass1.kss";
    return store;
}

using test::CsvText;
using test::TlmText;

TEST(ExportFileName, ReplacesFromTheFirstDotOfTheFileName)
{
    const struct {
        const char* current;
        const char* extension;
        const char* name;
    } rows[] = {
        {"/data/pass1.kss", ".csv", "/data/pass1.csv"},
        {"/data/sat.logs/pass1.kss", ".csv", "/data/sat.logs/pass1.csv"},  // a dot in a folder is never used
        {"/data/pass.2017-05-28.kss", ".csv", "/data/pass.csv"},             // the first dot of the name
        {"/data/pass1", ".csv", "/data/pass1.csv"},                          // no dot: appended
        {"/data/sat.logs/pass1", ".tlm", "/data/sat.logs/pass1.tlm"},
        {"pass1.kss", ".tlm", "pass1.tlm"},
        {"/data/.hidden.kss", ".csv", "/data/.csv"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.current);
        EXPECT_EQ(ExportFileName(row.current, row.extension), row.name);
    }
}

TEST(WriteCsv, WritesHeaderAndOneDecimalTextsEachFieldClosedBySemicolon)
{
    const BeaconStore store = SmallStore();
    EXPECT_EQ(CsvText(store, '.'), std::string(kHeader) +
                                        "3.0;3.1;10.3;-0.3;31.0;0.5;7.9;-2.8;255.0;0.0;31.0;\r\n"
                                        "0.0;4.0;-1000.0;1300.0;1575.0;-15.0;6.3;9.0;107.0;118.0;129.0;\r\n");
    // A German locale's mark; the captions come from the caller byte for byte.
    ChannelTexts captions = ChannelCaptions();
    captions[5] = "COMM Temp\xE9rature";
    const std::string german = CsvText(store, ',', captions);
    EXPECT_EQ(german.substr(0, german.find("\r\n") + 2),
              "Mode;Batt Voltage;Batt Current;3V3 Bus Current;5V Bus Current;COMM Temp\xE9rature;EPS Temperature;"
              "Battery Temperature;Power Info;Services enabled;Services running;\r\n");
    EXPECT_NE(german.find("\r\n3,0;3,1;10,3;-0,3;31,0;0,5;7,9;-2,8;255,0;0,0;31,0;\r\n"), std::string::npos);
}

// Degrees in two decimals: no sign on a zero, and an azimuth rounding to 360 is 0.
TEST(TimedLines, SkyDegreesRoundWithoutASignOnZeroAndAzimuthWraps)
{
    struct Case {
        double elevation, azimuth;
        const char* csv;   // the last three fields, comma mark
        const char* json;  // from "elevation"
    };
    const Case cases[] = {
        {12.345, 180.126, "12,35;180,13;sunlit;", "\"elevation\":12.35,\"azimuth\":180.13,"},
        {-0.004, -0.001, "0,00;0,00;sunlit;", "\"elevation\":0.00,\"azimuth\":0.00,"},
        {-0.006, 359.994, "-0,01;359,99;sunlit;", "\"elevation\":-0.01,\"azimuth\":359.99,"},
        {0.0, 359.996, "0,00;0,00;sunlit;", "\"elevation\":0.00,\"azimuth\":0.00,"},
    };
    BeaconStore store;
    const BeaconFrame& frame = AddRecord(store, {3, 3.05, 10.25, -0.25, 31, 0.5, 7.874015748, -2.75, 255, 0, 31}, "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.csv);
        const std::optional<SkyFields> sky = SkyFields{c.elevation, c.azimuth, "sunlit"};
        ValueTextCache texts(ValueTextCache::Style::OneDecimal, ',');
        std::string csv;
        AppendTimedCsvLine(csv, 1, frame, 0, texts, nullptr, &sky);
        EXPECT_TRUE(csv.ends_with(std::string(c.csv) + "\r\n")) << csv;
        std::string json;
        AppendJsonLine(json, 1, frame, 0, nullptr, &*sky);
        EXPECT_NE(json.find(c.json), std::string::npos) << json;
    }
}

TEST(WriteCsv, EmptyStoreGivesTheHeaderAlone)
{
    EXPECT_EQ(CsvText(BeaconStore{}, '.'), kHeader);
}

TEST(WriteCsv, LargeStoreArrivesInChunksAndAFailingSinkStopsIt)
{
    BeaconStore store;
    for (int i = 0; i < 100000; ++i)
        AddRecord(store, {double(i % 7), i * 0.05, -i * 0.25, 1, 2, 3, 4, 5, 6, 7, 8}, "");
    std::size_t chunks = 0, largest = 0, total = 0;
    WriteCsv(store, ChannelCaptions(), '.', [&](std::string_view bytes) {
        ++chunks;
        largest = std::max(largest, bytes.size());
        total += bytes.size();
        return true;
    });
    EXPECT_GT(chunks, 1u);
    EXPECT_LT(largest, std::size_t{2} << 20);
    EXPECT_EQ(total, CsvText(store, '.').size());

    int calls = 0;
    EXPECT_FALSE(WriteCsv(store, ChannelCaptions(), '.', [&](std::string_view) { return ++calls < 2; }));
    EXPECT_EQ(calls, 2);  // stopped at the first refusal
}

TEST(CsvWriter, ABeaconUndecodedGivesTheLinesOfItsDecodedRecord)
{
    // Every byte on every channel, and a receive time for the timed lines;
    // the plain CSV is made from the channel bytes, the record from values.
    std::vector<test::Bytes> beacons;
    for (int b = 0; b < 256; ++b) {
        test::Bytes beacon = test::Beacon({{22, static_cast<std::uint8_t>(b)}});
        for (std::size_t c = 0; c < kChannels.size(); ++c)
            beacon[static_cast<std::size_t>(kChannels[c].position - 1)] = static_cast<std::uint8_t>(b + 37 * static_cast<int>(c));
        beacons.push_back(beacon);
    }
    for (const bool timed : {false, true}) {
        for (const char mark : {'.', ','}) {
            SCOPED_TRACE(testing::Message() << (timed ? "timed" : "plain") << " mark " << mark);
            std::string fromBytes, fromRecords;
            const auto writer = [&](std::string& text) {
                const auto sink = [&text](std::string_view bytes) { return text += bytes, true; };
                return timed ? std::make_unique<CsvWriter>(CsvWriter::Timed{}, mark, sink)
                             : std::make_unique<CsvWriter>(ChannelCaptions(), mark, sink);
            };
            std::string mixed;
            const auto byBytes = writer(fromBytes);
            const auto byRecords = writer(fromRecords);
            const auto byTurns = writer(mixed);  // bytes and records in turn, into the same chunks
            // Texts made, then texts known, over several output chunks.
            constexpr int kPasses = 24;
            for (int pass = 0; pass < kPasses; ++pass) {
                for (const test::Bytes& bytes : beacons) {
                    const RawBeacon beacon{bytes.data(), "2017-05-28 10:11:12 UTC", 1495966272000};
                    BeaconFrame record;
                    DecodeBeacon(record, beacon);
                    EXPECT_TRUE(byBytes->add(beacon));
                    EXPECT_TRUE(byRecords->add(record));
                    EXPECT_TRUE(bytes[25] % 3 == 0 ? byTurns->add(record) : byTurns->add(beacon));
                }
            }
            EXPECT_TRUE(byBytes->finish());
            EXPECT_TRUE(byRecords->finish());
            EXPECT_TRUE(byTurns->finish());
            EXPECT_EQ(fromBytes, fromRecords);
            EXPECT_EQ(mixed, fromRecords);
            EXPECT_EQ(std::count(fromBytes.begin(), fromBytes.end(), '\n'), kPasses * 256 + 1);
        }
    }
}

TEST(ValueTextCache, AgreesWithTheFormattersOnEveryValue)
{
    // Every value a channel's byte gives, then values no byte gives (which
    // must never borrow a byte's slot), each style, each mark, twice over.
    std::vector<std::pair<int, double>> values;
    for (int channel = 0; channel < kChannelCount; ++channel) {
        for (int b = 0; b < 256; ++b)
            values.emplace_back(channel, kChannels[static_cast<std::size_t>(channel)].value(static_cast<std::uint8_t>(b)));
        for (double v : {-0.0, 1e300, -1e300, 1e22, 0.05, 3.05, 255.5, 256.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
                         std::numeric_limits<double>::infinity()})
            values.emplace_back(channel, v);
    }
    values.emplace_back(-1, 4.5);
    values.emplace_back(kChannelCount, 4.5);
    for (const char mark : {'.', ','}) {
        ValueTextCache oneDecimal(ValueTextCache::Style::OneDecimal, mark);
        ValueTextCache display(ValueTextCache::Style::Display, mark);
        for (int pass = 0; pass < 2; ++pass) {
            for (const auto& [channel, v] : values) {
                SCOPED_TRACE(testing::Message() << "channel " << channel << " value " << v << " mark " << mark);
                ASSERT_EQ(oneDecimal.text(channel, v), OneDecimalText(v, mark));
                if (channel >= 0 && channel < kChannelCount) {
                    ASSERT_EQ(display.text(channel, v), DisplayText(channel, v, mark));
                }
            }
        }
    }
}

TEST(PadRight, PadsToTheWidthAndNeverCuts)
{
    EXPECT_EQ(PadRight("Mode", 32), "Mode" + Blanks(28));
    EXPECT_EQ(PadRight("", 8), Blanks(8));
    EXPECT_EQ(PadRight("0123456789", 10), "0123456789");
    EXPECT_EQ(PadRight("0123456789AB", 10), "0123456789AB");
}

TlmTable WindowTable()
{
    TlmTable table;
    const char* values[] = {"3", "3.1", "10.3", "-0.3", "31.0", "0.5", "7.9", "-2.8", "0xFF", "0x0"};
    for (int i = 0; i < kTableChannels; ++i) {
        table.captions[i] = std::string(kChannels[i].caption);
        table.values[i] = values[i];
        table.units[i] = std::string(kChannels[i].unit);
    }
    return table;
}

TEST(WriteTlm, WritesBannerFrameLinesAndTheTableByteForByte)
{
    const BeaconStore store = SmallStore();
    const std::string expected =
        "NIXA FM Telemetry Decoder   free beacon decoding tool\r\n" + std::string(53, '=') + "\r\n" + "\r\n" +
        " | \r\n" +  // no receive time yet
        std::string("2017-05-28 \xE9\0x | \r\n", 19) + "\r\n" +
        "Mode" + Blanks(28) + "3" + Blanks(9) + Blanks(10) + " |  " + "Batt Voltage" + Blanks(20) + "3.1" + Blanks(7) + "V" + Blanks(7) + "\r\n" +
        "Batt Current" + Blanks(20) + "10.3" + Blanks(6) + "mA" + Blanks(8) + " |  " + "3V3 Bus Current" + Blanks(17) + "-0.3" + Blanks(6) + "mA" + Blanks(6) + "\r\n" +
        "5V Bus Current" + Blanks(18) + "31.0" + Blanks(6) + "mA" + Blanks(8) + " |  " + "COMM Temperature" + Blanks(16) + "0.5" + Blanks(7) + "C" + Blanks(7) + "\r\n" +
        "EPS Temperature" + Blanks(17) + "7.9" + Blanks(7) + "C" + Blanks(9) + " |  " + "Battery Temperature" + Blanks(13) + "-2.8" + Blanks(6) + "C" + Blanks(7) + "\r\n" +
        "Power Info" + Blanks(22) + "0xFF" + Blanks(6) + Blanks(10) + " |  " + "Services enabled" + Blanks(16) + "0x0" + Blanks(7) + Blanks(8) + "\r\n";
    EXPECT_EQ(TlmText(store, WindowTable()), expected);
}

TEST(WriteTlm, EmptyStoreAndOverlongTexts)
{
    TlmTable table = WindowTable();
    table.captions[0] = "A caption longer than its field of 32";  // 37 characters
    table.values[1] = "12345678901";                              // 11 characters
    const std::string text = TlmText(BeaconStore{}, table);
    const std::string head = std::string(kTlmBanner) + "\r\n" + std::string(53, '=') + "\r\n\r\n\r\n";
    ASSERT_EQ(text.substr(0, head.size()), head);  // no frame line between the two empty lines

    const std::string first = text.substr(head.size(), text.find("\r\n", head.size()) - head.size());
    EXPECT_EQ(first, "A caption longer than its field of 32" "3" + Blanks(9) + Blanks(10) + " |  " + "Batt Voltage" + Blanks(20) +
                         "12345678901" + "V" + Blanks(7));
    // The other four lines keep their 106 characters.
    std::size_t lines = 0;
    for (std::size_t at = head.size(); at < text.size(); at = text.find("\r\n", at) + 2, ++lines) {
        if (lines > 0) {
            EXPECT_EQ(text.find("\r\n", at) - at, 106u);
        }
    }
    EXPECT_EQ(lines, 5u);
}

TEST(TableOfFrame, ShowsTheChosenRecordOrEmptyValues)
{
    const BeaconStore store = SmallStore();
    const TlmTable second = TableOfFrame(store, 2, ',');
    EXPECT_EQ(second.values[0], "0");
    EXPECT_EQ(second.values[1], "4,0");
    EXPECT_EQ(second.values[8], "0x6B");
    EXPECT_EQ(second.units[1], "V");
    EXPECT_EQ(second.units[0], "");
    EXPECT_EQ(second.units[9], "");
    EXPECT_EQ(second.captions[9], "Services enabled");

    for (int n : {0, 3}) {
        SCOPED_TRACE(n);
        for (const std::string& value : TableOfFrame(store, n, '.').values)
            EXPECT_EQ(value, "");
    }
}

class ExportFilesTest : public ::testing::Test {
protected:
    std::string path(const char* name) const { return m_dir.filePath(name).toStdString(); }
    std::vector<std::string> folder() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.path().toStdString()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    QTemporaryDir m_dir;
};

// Unnamed files where the filesystem has them, named ones where it has not: both behave alike.
class NamedTemporaryFiles {
public:
    explicit NamedTemporaryFiles(bool named) { AtomicFile::SetNamedTemporaryFiles(named); }
    ~NamedTemporaryFiles() { AtomicFile::SetNamedTemporaryFiles(false); }
};

TEST_F(ExportFilesTest, ReplacesAnEarlierFileAndKeepsItsMode)
{
    const std::string csv = path("pass1.csv");
    const BeaconStore store = SmallStore();
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temporary file" : "unnamed file");
        const NamedTemporaryFiles mode(named);
        test::WriteFile(csv, std::string_view("earlier"));
        ::chmod(csv.c_str(), 0640);
        // Root replacing another user's export leaves it that user's.
        const bool root = ::geteuid() == 0;
        if (root) {
            ASSERT_EQ(::chown(csv.c_str(), 65534, 65534), 0);
        }

        const ExportOutcome outcome = WriteCsvFile(csv, store, ChannelCaptions(), '.');
        EXPECT_TRUE(outcome.written);
        EXPECT_EQ(outcome.status, csv + " has been written");
        EXPECT_EQ(ReadFile(csv), CsvText(store, '.'));
        struct stat info {};
        ASSERT_EQ(::stat(csv.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0640u);
        EXPECT_EQ(info.st_uid, root ? 65534u : ::geteuid());
        EXPECT_EQ(folder(), std::vector<std::string>{"pass1.csv"});  // no temporary file left
    }
}

TEST_F(ExportFilesTest, NewFileGetsTheUsualModeAndAnyLegalName)
{
    const mode_t mask = ::umask(027);
    // 255 bytes, the longest name a folder entry takes: no room for a temporary name built from it.
    const std::string name = std::string(251, 'p') + ".csv";
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temporary file" : "unnamed file");
        const NamedTemporaryFiles mode(named);
        const std::string csv = path(name.c_str());
        std::filesystem::remove(csv);
        EXPECT_TRUE(WriteCsvFile(csv, BeaconStore{}, ChannelCaptions(), '.').written);
        EXPECT_EQ(ReadFile(csv), kHeader);
        struct stat info {};
        ASSERT_EQ(::stat(csv.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0640u);
        EXPECT_EQ(folder(), std::vector<std::string>{name});
    }
    ::umask(mask);
}

// Root ignores permission bits, so the failure is made in a way that holds for root too.
TEST_F(ExportFilesTest, FailureNamesTheSystemsReasonAndMakesNoFile)
{
    const BeaconStore store = SmallStore();
    // A regular file where a folder should be.
    test::WriteFile(path("blocker"), std::string_view("x"));
    const std::string inside = path("blocker") + "/pass1.csv";
    ExportOutcome outcome = WriteCsvFile(inside, store, ChannelCaptions(), '.');
    EXPECT_FALSE(outcome.written);
    EXPECT_EQ(outcome.status, inside + " could not be written: Not a directory");

    EXPECT_EQ(folder(), (std::vector<std::string>{"blocker"}));
    // A write that fails half way is BadInput.ExportsThatFailTellWhyAndKeepTheEarlierFile's "disk fills up while writing".
}

TEST_F(ExportFilesTest, DeviceIsWrittenInPlaceNotReplaced)
{
    struct stat info {};
    if (::stat("/dev/full", &info) != 0)
        GTEST_SKIP() << "no /dev/full";
    const ExportOutcome outcome = WriteCsvFile("/dev/full", SmallStore(), ChannelCaptions(), '.');
    EXPECT_FALSE(outcome.written);
    EXPECT_EQ(outcome.status, "/dev/full could not be written: No space left on device");
    ASSERT_EQ(::stat("/dev/full", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
}

TEST_F(ExportFilesTest, AtomicFileDiscardedHalfWayLeavesNoTrace)
{
    const std::string csv = path("pass1.csv");
    test::WriteFile(csv, std::string_view("earlier"));
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temporary file" : "unnamed file");
        const NamedTemporaryFiles mode(named);
        {
            AtomicFile file(csv);
            ASSERT_TRUE(file.open());
            ASSERT_TRUE(file.write("half of it"));
            EXPECT_EQ(folder().size(), named ? 2u : 1u);
        }  // never committed
        EXPECT_EQ(ReadFile(csv), "earlier");
        EXPECT_EQ(folder(), std::vector<std::string>{"pass1.csv"});
    }
}

TEST_F(ExportFilesTest, ALinkAtTheNameIsReplacedAndItsTargetNeverOpened)
{
    const std::string real = path("real.csv");
    const std::string link = path("pass1.csv");
    test::WriteFile(real, std::string_view("earlier"));
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temporary file" : "unnamed file");
        const NamedTemporaryFiles mode(named);
        std::filesystem::remove(link);
        std::filesystem::create_symlink(real, link);
        EXPECT_TRUE(WriteCsvFile(link, BeaconStore{}, ChannelCaptions(), '.').written);
        EXPECT_FALSE(std::filesystem::is_symlink(link));
        EXPECT_EQ(ReadFile(link), kHeader);
        EXPECT_EQ(ReadFile(real), "earlier");
        EXPECT_EQ(folder(), (std::vector<std::string>{"pass1.csv", "real.csv"}));
    }
}

}  // namespace
}  // namespace nixa

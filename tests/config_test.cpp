#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "base/config.h"
#include "base/station.h"
#include "tests/support/fixtures.h"
#include "tests/support/scoped_env.h"

namespace nixa {
namespace {

using namespace std::string_literals;

TEST(ParseConfig, LineRules)
{
    const struct {
        const char* name;
        std::string text;
        std::optional<std::string> imagePath;
        std::optional<bool> screenshot;
    } rows[] = {
        {"empty file", "", {}, {}},
        {"CR LF", "IMAGE_PATH=/a/\r\nSCREENSHOT=NO\r\n", "/a/", false},
        {"lone CR", "IMAGE_PATH=/a/\rSCREENSHOT=NO\r", "/a/", false},
        {"lone LF", "IMAGE_PATH=/a/\nSCREENSHOT=NO\n", "/a/", false},
        {"no final line end", "SCREENSHOT=NO\r\nIMAGE_PATH=/b/", "/b/", false},
        {"empty lines", "\r\n\r\n\n\rIMAGE_PATH=/a/\r\n\r\n", "/a/", {}},
        {"key case and blanks", "  image_Path  =   /shots/  \r\n", "/shots/", {}},
        {"value keeps its case", "Image_Path = d:\\shots\\", "d:\\shots\\", {}},
        {"split at the first =", "IMAGE_PATH=C:\\A=B\\", "C:\\A=B\\", {}},
        {"last line wins", "IMAGE_PATH=/one/\r\nIMAGE_PATH=/two/\r\n", "/two/", {}},
        {"no =", "IMAGE_PATH /a/\r\n", {}, {}},
        {"empty key", "=IMAGE_PATH=/a/\r\n", {}, {}},
        {"other key", "IMAGE_PATHS=/a/\r\n", {}, {}},
        {"comment", "#IMAGE_PATH=/a/\r\n", {}, {}},
        {"blank before #", " #IMAGE_PATH=/a/\r\n", {}, {}},
        {"empty value", "IMAGE_PATH=\r\n", "", {}},
        {"tab is no blank in a value", "IMAGE_PATH=\t/a/\r\n", "\t/a/", {}},
        // A Windows editor's byte-order mark, and indented keys.
        {"byte-order mark", "\xEF\xBB\xBFIMAGE_PATH=/a/\r\n", "/a/", {}},
        {"byte-order mark only at the start", "SCREENSHOT=NO\r\n\xEF\xBB\xBFIMAGE_PATH=/a/\r\n", {}, false},
        {"tab before the key", "\tIMAGE_PATH =/a/\r\n \t SCREENSHOT\t= NO\r\n", "/a/", false},
        {"tab before #", "\t#IMAGE_PATH=/a/\r\n", {}, {}},
        {"binary bytes", "\x01\xff\x80=\xfe\r\nIMAGE_PATH=/\xe9/\0x\r\n"s, "/\xe9/\0x"s, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const ConfigSettings settings = ParseConfig(row.text);
        EXPECT_EQ(settings.imagePath, row.imagePath);
        EXPECT_EQ(settings.screenshot, row.screenshot);
    }
}

// Forwarding takes every FORWARD line, in order; for the other sharing keys the last line wins.
TEST(ParseConfig, SharingKeysAreKeptAsWritten)
{
    const ConfigSettings settings = ParseConfig(
        "forward = http://a/ http://b/\r\nNORAD_ID=1\r\nFORWARD=https://c/\r\nnorad_id = 12345\r\n"
        "LONGITUDE = 0.1278W\r\nLATITUDE=-x\r\nKISS_SERVER = 0.0.0.0:8100\r\nnetwork_token = abc123\r\n");
    EXPECT_EQ(settings.forward, (std::vector<std::string>{"http://a/ http://b/", "https://c/"}));
    EXPECT_EQ(settings.noradId, "12345");
    EXPECT_EQ(settings.longitude, "0.1278W");
    EXPECT_EQ(settings.latitude, "-x");  // checked where forwarding starts
    EXPECT_EQ(settings.kissServer, "0.0.0.0:8100");
    EXPECT_EQ(settings.networkToken, "abc123");
    const ConfigSettings none = ParseConfig("CALLSIGN=DL1ABC\r\n");
    EXPECT_TRUE(none.forward.empty());
    EXPECT_FALSE(none.noradId || none.longitude || none.latitude || none.kissServer || none.networkToken);
}

// The station's place for the orbit: LATITUDE and LONGITUDE as forwarding reads
// them, ALTITUDE in metres; DOWNLINK_HZ and TLE_FILE beside them.
TEST(StationPlace, FromLatitudeLongitudeAndAltitude)
{
    const struct {
        const char* text;
        bool placed;
        double latitude, longitude, altitudeKm;
        const char* error;
    } rows[] = {
        {"LATITUDE = 52.52\nLONGITUDE = 13.405\nALTITUDE = 34\n", true, 52.52, 13.405, 0.034, ""},
        {"LATITUDE = 33.8688S\nLONGITUDE = 0.1278W\n", true, -33.8688, -0.1278, 0, ""},  // no ALTITUDE: 0
        {"LATITUDE = 52.52\nALTITUDE = 34\n", false, 0, 0, 0, ""},
        {"LATITUDE = 52,52\nLONGITUDE = 13.405\n", false, 0, 0, 0,
         "conf.ini: LATITUDE \"52,52\" is not degrees from -90 to 90, for example: LATITUDE = 52.5200 (or 33.8688S)"},
        {"LATITUDE = 52.52\nLONGITUDE = 190\n", false, 0, 0, 0,
         "conf.ini: LONGITUDE \"190\" is not degrees from -180 to 180, for example: LONGITUDE = 13.4050 (or 0.1278W)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const auto place = StationPlace(ParseConfig(row.text));
        ASSERT_EQ(place.ok(), row.error[0] == 0) << place.error();
        if (!place.ok()) {
            EXPECT_EQ(place.error(), row.error);
            continue;
        }
        ASSERT_EQ(place->has_value(), row.placed);
        if (row.placed) {
            EXPECT_DOUBLE_EQ((*place)->latitude, row.latitude);
            EXPECT_DOUBLE_EQ((*place)->longitude, row.longitude);
            EXPECT_DOUBLE_EQ((*place)->altitude, row.altitudeKm);
        }
    }

    const ConfigSettings settings = ParseConfig("DOWNLINK_HZ = 437.5e6\nTLE_FILE = sets/nixa.tle\nALTITUDE = high\n");
    EXPECT_EQ(settings.downlinkHz, 437.5e6);
    EXPECT_EQ(settings.tleFile, "sets/nixa.tle");
    EXPECT_FALSE(settings.altitude);
    EXPECT_EQ(settings.warnings, std::vector<std::string>{"conf.ini: ALTITUDE ignored: \"high\" is not a number"});
    EXPECT_FALSE(ParseConfig("DOWNLINK_HZ = 0\n").downlinkHz);
}

TEST(ParseConfig, ScreenshotIsShownOnlyForYes)
{
    const struct {
        const char* line;
        bool shown;
    } rows[] = {
        {"SCREENSHOT=YES", true},  {"screenshot = yes", true}, {"Screenshot=Yes  ", true},
        {"SCREENSHOT=NO", false},  {"SCREENSHOT=", false},     {"SCREENSHOT=YES # on", false},
        {"SCREENSHOT=YESS", false}, {"SCREENSHOT=Y", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        EXPECT_EQ(ParseConfig(row.line).screenshot, std::optional<bool>(row.shown));
    }
    EXPECT_EQ(ParseConfig("#SCREENSHOT=NO").screenshot, std::nullopt);
    EXPECT_EQ(ParseConfig(" #SCREENSHOT=NO").screenshot, std::nullopt);
    EXPECT_EQ(ParseConfig("SCREENSHOT=NO\nSCREENSHOT=YES").screenshot, std::optional<bool>(true));
}

TEST(ParseConfig, LimitLines)
{
    constexpr Limits kBattery{6.0, 6.5, 14.5, 15.0};
    const struct {
        const char* name;
        std::string text;
        int channel;
        std::optional<Limits> limits;  // of that channel after the text
        std::vector<std::string> warnings;
    } rows[] = {
        // Good lines.
        {"the example", "LIMIT_1 = 6.0 6.5 14.5 15.0", 1, kBattery, {}},
        {"key case, blanks and tabs", "  limit_1=6   6.5\t14.5 15  \r\n", 1, kBattery, {}},
        {"first and last channel", "LIMIT_0=0 1 2 3\nLIMIT_10=0 0 255 255", 10, Limits{0, 0, 255, 255}, {}},
        {"negative, signs and exponents", "LIMIT_5 = -40 -2.5e1 +60 8.5E1", 5, Limits{-40, -25, 60, 85}, {}},
        {"no digits before or after the mark", "LIMIT_2 = -.5 .5 1. 2", 2, Limits{-0.5, 0.5, 1, 2}, {}},
        {"equal neighbours", "LIMIT_3=1 1 1 1", 3, Limits{1, 1, 1, 1}, {}},
        {"later line wins", "LIMIT_1=0 1 2 3\nLIMIT_1=6.0 6.5 14.5 15.0", 1, kBattery, {}},
        {"comment line", "#LIMIT_1=1 2 3 4", 1, {}, {}},
        {"other keys are no limits", "LIMITS_1=a\nLIMIT=a\nLIMIT1=6 7 8 9", 1, {}, {}},
        // Bad lines: each named, the channel keeps what it had.
        {"decimal comma", "LIMIT_1 = 6,0 6,5 14,5 15,0", 1, {},
         {"conf.ini: LIMIT_1 ignored: \"6,0\" is not a number (the decimal mark is \".\")"}},
        {"commas between numbers", "LIMIT_1 = 6.0, 6.5, 14.5, 15.0", 1, {},
         {"conf.ini: LIMIT_1 ignored: \"6.0,\" is not a number (the decimal mark is \".\")"}},
        {"three numbers", "LIMIT_1 = 6.0 6.5 14.5", 1, {}, {"conf.ini: LIMIT_1 ignored: expected 4 numbers, found 3"}},
        {"five numbers", "LIMIT_1 = 1 2 3 4 5", 1, {}, {"conf.ini: LIMIT_1 ignored: expected 4 numbers, found 5"}},
        {"empty value", "limit_4 =", 4, {}, {"conf.ini: LIMIT_4 ignored: expected 4 numbers, found 0"}},
        {"trailing comment", "LIMIT_1 = 6 6.5 14.5 15 # battery", 1, {},
         {"conf.ini: LIMIT_1 ignored: \"#\" is not a number"}},
        {"falling order", "LIMIT_1 = 6.5 6.0 14.5 15.0", 1, {},
         {"conf.ini: LIMIT_1 ignored: not in rising order (red low, yellow low, yellow high, red high)"}},
        {"yellow beyond red", "LIMIT_1 = 6.0 6.5 15.5 15.0", 1, {},
         {"conf.ini: LIMIT_1 ignored: not in rising order (red low, yellow low, yellow high, red high)"}},
        {"not finite", "LIMIT_1 = -inf 6.5 14.5 nan", 1, {}, {"conf.ini: LIMIT_1 ignored: \"-inf\" is not a number"}},
        {"hexadecimal", "LIMIT_8 = 0 0x10 0x20 255", 8, {}, {"conf.ini: LIMIT_8 ignored: \"0x10\" is not a number"}},
        {"two signs", "LIMIT_1 = +-1 0 1 2", 1, {}, {"conf.ini: LIMIT_1 ignored: \"+-1\" is not a number"}},
        {"too large", "LIMIT_1 = -1e999 0 1 2", 1, {}, {"conf.ini: LIMIT_1 ignored: \"-1e999\" is out of range"}},
        {"no =", "LIMIT_1 6.0 6.5 14.5 15.0", 1, {}, {"conf.ini: LIMIT_1 ignored: no \"=\""}},
        {"no such channel", "LIMIT_11 = 1 2 3 4\nLIMIT_01 = 1 2 3 4\nLIMIT_-1=1 2 3 4\nLIMIT_ = 1 2 3 4", 1, {},
         {"conf.ini: LIMIT_11 ignored: no such channel (0 to 10)", "conf.ini: LIMIT_01 ignored: no such channel (0 to 10)",
          "conf.ini: LIMIT_-1 ignored: no such channel (0 to 10)", "conf.ini: LIMIT_ ignored: no such channel (0 to 10)"}},
        {"a bad line keeps the earlier good one", "LIMIT_1=6.0 6.5 14.5 15.0\nLIMIT_1=6.0 6.5", 1, kBattery,
         {"conf.ini: LIMIT_1 ignored: expected 4 numbers, found 2"}},
        {"control bytes and long words are cut", "LIMIT_1 = \x1b[31m" + std::string(40, '9') + " 1 2 3", 1, {},
         {"conf.ini: LIMIT_1 ignored: \"?[31m9999999999999999999...\" is not a number"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const ConfigSettings settings = ParseConfig(row.text);
        EXPECT_EQ(settings.limits[static_cast<std::size_t>(row.channel)], row.limits);
        EXPECT_EQ(settings.warnings, row.warnings);
        // No other channel got limits by the way.
        for (int i = 0; i < kChannelCount; ++i) {
            if (i != row.channel && !(row.channel == 10 && i == 0)) {
                EXPECT_EQ(settings.limits[static_cast<std::size_t>(i)], std::nullopt) << i;
            }
        }
    }
}

TEST(ParseConfig, OverlongAndCountlessLimitLinesAreReportedInBrief)
{
    ConfigSettings settings = ParseConfig("LIMIT_2 = 1 2 3 " + std::string(ConfigParser::kMaxLineLength, '4'));
    EXPECT_EQ(settings.limits[2], std::nullopt);
    EXPECT_EQ(settings.warnings, std::vector<std::string>{"conf.ini: LIMIT_2 ignored: the line is longer than 65536 bytes"});

    std::string lines;
    for (int n = 0; n < 100000; ++n)
        lines += "LIMIT_3 = " + std::to_string(n) + "\n";
    settings = ParseConfig(lines + "LIMIT_3 = 1 2 3 4");
    EXPECT_EQ(settings.limits[3], (Limits{1, 2, 3, 4}));
    ASSERT_EQ(settings.warnings.size(), ConfigParser::kMaxWarnings + 1);
    EXPECT_EQ(settings.warnings.front(), "conf.ini: LIMIT_3 ignored: expected 4 numbers, found 1");
    EXPECT_EQ(settings.warnings.back(), "conf.ini: 99980 more LIMIT_ lines ignored");
}

TEST(ParseConfig, LineEndsSplitAcrossChunks)
{
    // CR at the end of one chunk, LF at the start of the next: one line end, not two.
    ConfigParser parser;
    parser.feed("IMAGE_PATH=/a/\r");
    parser.feed("\nIMAGE_PATH");
    parser.feed("=/b/\r");
    parser.finish();
    EXPECT_EQ(parser.settings().imagePath, "/b/");

    // The file itself is read in chunks too.
    QTemporaryDir dir;
    const std::string path = dir.filePath("conf.ini").toStdString();
    test::WriteFile(path, "SCREENSHOT=NO\r\n" + std::string(10000, 'x') + "\r\nIMAGE_PATH=/c/");
    const ConfigSettings settings = ReadConfigFile(path);
    EXPECT_EQ(settings.imagePath, "/c/");
    EXPECT_EQ(settings.screenshot, std::optional<bool>(false));
}

TEST(ParseConfig, OverlongLinesAreDroppedWhole)
{
    const std::string longValue(ConfigParser::kMaxLineLength, 'a');
    const std::string text = "IMAGE_PATH=/kept/\n"
                             "IMAGE_PATH=" + longValue + "\n"
                             "SCREENSHOT=NO";
    const ConfigSettings settings = ParseConfig(text);
    EXPECT_EQ(settings.imagePath, "/kept/");
    EXPECT_EQ(settings.screenshot, std::optional<bool>(false));

    // A huge file of one line, read in chunks, holds no more than a line's worth.
    QTemporaryDir dir;
    const std::string path = dir.filePath("conf.ini").toStdString();
    test::WriteFile(path, "SCREENSHOT=" + std::string(20 * 1024 * 1024, 'Y'));
    EXPECT_EQ(ReadConfigFile(path).screenshot, std::nullopt);
}

TEST(ParseConfig, LogPathAndKissSourceKeepTheirBytesAsImagePathDoes)
{
    const struct {
        const char* name;
        std::string text;
        std::optional<std::string> logPath;
        std::optional<std::string> kissSource;
    } rows[] = {
        {"neither", "IMAGE_PATH=/a/\r\n", {}, {}},
        {"key case and blanks", "  log_Path =  /Logs/Pass/  \r\nKiss_Source = Station.Local:8001\r\n", "/Logs/Pass/",
         "Station.Local:8001"},
        {"last line wins", "LOG_PATH=/one/\nLOG_PATH=/two/\nKISS_SOURCE=a:1\rKISS_SOURCE=/dev/ttyUSB0@19200", "/two/",
         "/dev/ttyUSB0@19200"},
        {"comment", "#LOG_PATH=/a/\r\n#KISS_SOURCE=a:1\r\n", {}, {}},
        {"empty values", "LOG_PATH=\r\nKISS_SOURCE=\r\n", "", ""},
        {"binary bytes", "LOG_PATH=/\xe9/\0x\r\n"s, "/\xe9/\0x"s, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const ConfigSettings settings = ParseConfig(row.text);
        EXPECT_EQ(settings.logPath, row.logPath);
        EXPECT_EQ(settings.kissSource, row.kissSource);
    }
}

// A limit that silently counted as no line would be a check nobody makes.
TEST(ParseConfig, ByteOrderMarkAndTabsHideNoLimitAndTheNumbersAreChecked)
{
    const ConfigSettings settings = ParseConfig("\xEF\xBB\xBFLIMIT_0 = 1 2 3 4\r\n\tLIMIT_1 = 6.0 6.5 14.5 15.0\r\n"
                                                "SILENCE_TIMEOUT = 90\r\nALERT_HOLDOFF = 0\r\nLIVE_MAX_BEACONS = 1000\r\n"
                                                "SILENCE_TIMEOUT = 0\r\nALERT_HOLDOFF = soon\r\nLIVE_MAX_BEACONS = 2.5\r\n");
    EXPECT_EQ(settings.limits[0], (Limits{1, 2, 3, 4}));
    EXPECT_EQ(settings.limits[1], (Limits{6.0, 6.5, 14.5, 15.0}));
    // A refused line leaves the good one before it.
    EXPECT_EQ(settings.silenceTimeout, 90.0);
    EXPECT_EQ(settings.alertHoldoff, 0.0);
    EXPECT_EQ(settings.liveMaxBeacons, 1000);
    EXPECT_EQ(settings.warnings, (std::vector<std::string>{"conf.ini: SILENCE_TIMEOUT ignored: \"0\" is out of range",
                                                           "conf.ini: ALERT_HOLDOFF ignored: \"soon\" is not a number",
                                                           "conf.ini: LIVE_MAX_BEACONS ignored: \"2.5\" is out of range"}));
}

TEST(ReadConfigFile, MissingFileGivesNoSettings)
{
    const ConfigSettings settings = ReadConfigFile("/nonexistent/folder/conf.ini");
    EXPECT_EQ(settings.imagePath, std::nullopt);
    EXPECT_EQ(settings.screenshot, std::nullopt);
}

TEST(ReadProgramConfig, TheNamedFileMustBeReadable)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("station.ini").toStdString();
    test::WriteFile(path, "LIMIT_1 = 6.0 6.5 14.5 15.0\r\n");
    Result<ConfigSettings> config = ReadProgramConfig(path);
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->limits[1], (Limits{6.0, 6.5, 14.5, 15.0}));

    EXPECT_EQ(ReadProgramConfig(dir.filePath("missing.ini").toStdString()).error(),
              dir.filePath("missing.ini").toStdString() + " could not be read: No such file or directory");
    EXPECT_EQ(ReadProgramConfig(dir.path().toStdString()).error(), dir.path().toStdString() + " could not be read: Is a directory");

    // An endless device, or a file larger than any conf.ini, is refused, not read for ever.
    EXPECT_EQ(ReadProgramConfig("/dev/zero").error(), "/dev/zero could not be read: File too large");
    std::string large = "LIMIT_1 = 6.0 6.5 14.5 15.0\r\n";
    large.resize(ConfigParser::kMaxFileSize + 1, '#');
    test::WriteFile(path, std::string_view(large));
    EXPECT_EQ(ReadProgramConfig(path).error(), path + " could not be read: File too large");
    EXPECT_EQ(ReadConfigFile(path).warnings, std::vector<std::string>{path + " could not be read: File too large (more than 1 MiB)"});
}

using test::ScopedEnv;

TEST(FindConfigPlaces, ConfIniBesideTheProgramElseTheUsersOne)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QDir dir(home.path());
    ASSERT_TRUE(dir.mkpath("bin") && dir.mkpath(".config/nixa-decoder") && dir.mkpath("xdg/nixa-decoder"));
    const ScopedEnv homeVar("HOME", home.path().toLocal8Bit().constData());
    const QString xdg = dir.filePath("xdg");
    const struct {
        const char* name;
        bool beside;                 // a conf.ini beside the program
        std::optional<QString> xdgConfigHome;  // nullopt: unset
        QString expected;
    } rows[] = {
        {"beside the program", true, std::nullopt, dir.filePath("bin/conf.ini")},
        {"beside wins over XDG_CONFIG_HOME", true, xdg, dir.filePath("bin/conf.ini")},
        {"none beside, no XDG_CONFIG_HOME", false, std::nullopt, dir.filePath(".config/nixa-decoder/conf.ini")},
        {"none beside, empty XDG_CONFIG_HOME", false, QString(""), dir.filePath(".config/nixa-decoder/conf.ini")},
        {"none beside, XDG_CONFIG_HOME set", false, xdg, dir.filePath("xdg/nixa-decoder/conf.ini")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QFile::remove(dir.filePath("bin/conf.ini"));
        if (row.beside)
            test::WriteFile(dir.filePath("bin/conf.ini").toStdString(), "SCREENSHOT=NO");
        const QByteArray xdgValue = row.xdgConfigHome.value_or(QString()).toLocal8Bit();
        const ScopedEnv xdgVar("XDG_CONFIG_HOME", row.xdgConfigHome ? xdgValue.constData() : nullptr);
        EXPECT_EQ(FindConfigPlaces(dir.filePath("bin")).confIni.toStdString(), row.expected.toStdString());
        // The folder's trailing "/" changes nothing.
        EXPECT_EQ(FindConfigPlaces(dir.filePath("bin") + "/").confIni.toStdString(), row.expected.toStdString());
    }
}

TEST(FindConfigPlaces, ScreenshotsAndLogsGoToUserFoldersUnlessThePortableCopyCanTakeThem)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QDir dir(home.path());
    ASSERT_TRUE(dir.mkpath("portable") && dir.mkpath("readonly") && dir.mkpath("shared") && dir.mkpath("config"));
    // Anyone may look in; the portable and read-only copies are the user's
    // own, the shared folder is another's that anyone may write.
    const bool root = ::geteuid() == 0;
    const auto own = [&](const char* name, mode_t mode) {
        const QByteArray path = dir.filePath(name).toLocal8Bit();
        ::chmod(path.constData(), mode);
        if (root) {
            ASSERT_EQ(::chown(path.constData(), 65534, 65534), 0);  // nobody, as whom the test runs
        }
    };
    ::chmod(home.path().toLocal8Bit().constData(), 0755);
    ::chmod(dir.filePath("config").toLocal8Bit().constData(), 0755);
    ::chmod(dir.filePath("shared").toLocal8Bit().constData(), 0777);
    own("portable", 0755);
    own("readonly", 0555);
    const ScopedEnv homeVar("HOME", home.path().toLocal8Bit().constData());
    const ScopedEnv xdgVar("XDG_CONFIG_HOME", dir.filePath("config").toLocal8Bit().constData());
    // Screenshot folder and record folder, one line each; the user's own
    // folders may not exist yet, and are made when needed.
    const auto defaultsAsNobody = [](const QString& programDir) {
        return test::AsNobody([&] {
            const ConfigPlaces places = FindConfigPlaces(programDir);
            return places.defaultImagePath.toStdString() + "\n" + places.defaultLogPath.toStdString() +
                   (places.createDefaultFolders ? ", made when missing" : "");
        });
    };
    const auto both = [&](const char* images, const char* logs, const char* made = "") {
        return dir.filePath(images).toStdString() + "\n" + dir.filePath(logs).toStdString() + made;
    };
    const std::string userFolders = both("Pictures/", "Documents/", ", made when missing");

    EXPECT_EQ(defaultsAsNobody(dir.filePath("portable")), both("portable/", "portable/"));
    EXPECT_EQ(defaultsAsNobody(dir.filePath("readonly")), userFolders);
    if (root) {
        EXPECT_EQ(defaultsAsNobody(dir.filePath("shared")), userFolders);
    }
    // Installed for everyone: never beside the program, even for root, who may write there.
    EXPECT_EQ(defaultsAsNobody("/usr/bin"), userFolders);
    const ConfigPlaces asRunning = FindConfigPlaces("/usr/bin");
    EXPECT_TRUE(asRunning.defaultImagePath.endsWith("/Pictures/")) << asRunning.defaultImagePath.toStdString();
    EXPECT_TRUE(asRunning.createDefaultFolders);
    if (root) {
        const ConfigPlaces others = FindConfigPlaces(dir.filePath("portable"));  // nobody's copy, run by root
        EXPECT_EQ(others.defaultImagePath.toStdString(), dir.filePath("Pictures/").toStdString());
    }
    // The user's own names for these folders.
    test::WriteFile(dir.filePath("config/user-dirs.dirs").toStdString(),
                    "XDG_PICTURES_DIR=\"$HOME/Bilder\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    ::chmod(dir.filePath("config/user-dirs.dirs").toLocal8Bit().constData(), 0644);
    EXPECT_EQ(defaultsAsNobody(dir.filePath("readonly")), both("Bilder/", "Dokumente/", ", made when missing"));
}

}  // namespace
}  // namespace nixa

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <cstdlib>

#include "shell/config.h"
#include "tests/support/fixtures.h"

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
        {"tab is no blank", "IMAGE_PATH=\t/a/\r\n", "\t/a/", {}},
        {"binary bytes", "\x01\xff\x80=\xfe\r\nIMAGE_PATH=/\xe9/\0x\r\n"s, "/\xe9/\0x"s, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const ConfigSettings settings = ParseConfig(row.text);
        EXPECT_EQ(settings.imagePath, row.imagePath);
        EXPECT_EQ(settings.screenshot, row.screenshot);
    }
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

TEST(ReadConfigFile, MissingFileGivesNoSettings)
{
    const ConfigSettings settings = ReadConfigFile("/nonexistent/folder/conf.ini");
    EXPECT_EQ(settings.imagePath, std::nullopt);
    EXPECT_EQ(settings.screenshot, std::nullopt);
}

// An environment variable set (or unset, for nullptr) for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        Set(value);
    }
    ~ScopedEnv() { Set(m_old ? m_old->c_str() : nullptr); }

private:
    void Set(const char* value) { value ? ::setenv(m_name, value, 1) : ::unsetenv(m_name); }

    const char* m_name;
    std::optional<std::string> m_old;
};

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

TEST(FindConfigPlaces, ScreenshotsAndLogsGoToUserFoldersWhenTheProgramFolderIsReadOnly)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QDir dir(home.path());
    ASSERT_TRUE(dir.mkpath("portable") && dir.mkpath("installed") && dir.mkpath("config"));
    // Anyone may look in; only the portable folder may be written by anyone.
    ::chmod(home.path().toLocal8Bit().constData(), 0755);
    ::chmod(dir.filePath("config").toLocal8Bit().constData(), 0755);
    ::chmod(dir.filePath("portable").toLocal8Bit().constData(), 0777);
    ::chmod(dir.filePath("installed").toLocal8Bit().constData(), 0555);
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

    EXPECT_EQ(defaultsAsNobody(dir.filePath("portable")), both("portable/", "portable/"));
    EXPECT_EQ(defaultsAsNobody(dir.filePath("installed")), both("Pictures/", "Documents/", ", made when missing"));
    // The user's own names for these folders.
    test::WriteFile(dir.filePath("config/user-dirs.dirs").toStdString(),
                    "XDG_PICTURES_DIR=\"$HOME/Bilder\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    ::chmod(dir.filePath("config/user-dirs.dirs").toLocal8Bit().constData(), 0644);
    EXPECT_EQ(defaultsAsNobody(dir.filePath("installed")), both("Bilder/", "Dokumente/", ", made when missing"));
}

}  // namespace
}  // namespace nixa

#include "shell/config.h"

#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "decoder/files.h"

namespace nixa {

namespace {

std::string_view TrimBlanks(std::string_view text)
{
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

std::string UpperAscii(std::string_view text)
{
    std::string result(text);
    for (char& c : result) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return result;
}

}  // namespace

void ConfigParser::feed(std::string_view bytes)
{
    for (const char c : bytes) {
        if (c == '\n') {
            // The LF of a CR LF pair ends nothing more.
            if (!m_afterCr)
                takeLine();
            m_afterCr = false;
            continue;
        }
        m_afterCr = (c == '\r');
        if (m_afterCr) {
            takeLine();
            continue;
        }
        if (m_line.size() < kMaxLineLength)
            m_line.push_back(c);
        else
            m_tooLong = true;
    }
}

void ConfigParser::finish()
{
    if (!m_line.empty() || m_tooLong)
        takeLine();
    m_afterCr = false;
}

void ConfigParser::takeLine()
{
    const std::string line = std::move(m_line);
    const bool tooLong = m_tooLong;
    m_line.clear();
    m_tooLong = false;
    if (tooLong || line.empty() || line.front() == '#')
        return;
    const auto equals = line.find('=');
    if (equals == std::string::npos)
        return;
    const std::string key = UpperAscii(TrimBlanks(std::string_view(line).substr(0, equals)));
    const std::string_view value = TrimBlanks(std::string_view(line).substr(equals + 1));
    if (key == "IMAGE_PATH")
        m_settings.imagePath = std::string(value);
    else if (key == "SCREENSHOT")
        m_settings.screenshot = UpperAscii(value) == "YES";
    else if (key == "LOG_PATH")
        m_settings.logPath = std::string(value);
    else if (key == "KISS_SOURCE")
        m_settings.kissSource = std::string(value);
}

ConfigPlaces FindConfigPlaces(const QString& programDir)
{
    const QString folder = programDir.endsWith(u'/') ? programDir : programDir + u'/';
    ConfigPlaces places;
    places.confIni = folder + QStringLiteral("conf.ini");
    // Only a regular file counts, as only one is read.
    if (!QFileInfo(places.confIni).isFile()) {
        places.confIni = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                         + QStringLiteral("/nixa-decoder/conf.ini");
    }
    places.defaultImagePath = folder;
    places.defaultLogPath = folder;
    if (::access(QFile::encodeName(folder).constData(), W_OK) != 0) {
        places.defaultImagePath = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation) + u'/';
        places.defaultLogPath = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + u'/';
        places.createDefaultFolders = true;
    }
    return places;
}

ConfigSettings ParseConfig(std::string_view text)
{
    ConfigParser parser;
    parser.feed(text);
    parser.finish();
    return parser.settings();
}

ConfigSettings ReadConfigFile(const std::string& path)
{
    ConfigParser parser;
    // Only a regular file is read: a named pipe or a device in conf.ini's place
    // could hold up the start for ever. Anything else counts as no conf.ini, and
    // what cannot be read any further as the end of the file.
    ReadFileInChunks(
        path, 4096,
        [&parser](const std::uint8_t* bytes, std::size_t length) {
            parser.feed(std::string_view(reinterpret_cast<const char*>(bytes), length));
        },
        FileKinds::RegularOnly);
    parser.finish();
    return parser.settings();
}

}  // namespace nixa

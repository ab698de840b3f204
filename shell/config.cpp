#include "shell/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <array>
#include <cerrno>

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
    if (::access(QFile::encodeName(folder).constData(), W_OK) != 0)
        places.defaultImagePath = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation) + u'/';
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
    // Opened without waiting, and read only when it is a regular file: a named
    // pipe or a device in conf.ini's place could hold up the start for ever.
    // Anything else counts as no conf.ini.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return {};
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return {};
    }
    if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    ConfigParser parser;
    std::array<char, 4096> chunk;
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n > 0)
            parser.feed(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
        else if (n == 0 || errno != EINTR)
            break;  // the end, or a read that fails
    }
    ::close(fd);
    parser.finish();
    return parser.settings();
}

}  // namespace nixa

#include "base/config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <type_traits>
#include <utility>

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "decoder/files.h"

namespace nixa {

namespace {

// Spaces only, unless told: a tab inside a value may be meant.
std::string_view TrimBlanks(std::string_view text, const char* blanks = " ")
{
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(blanks);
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

// Bytes of conf.ini as a message shows them: no control characters reach a
// terminal, and a long word is cut.
std::string Printable(std::string_view text, std::size_t maxLength)
{
    std::string out;
    for (const char c : text.substr(0, maxLength)) {
        const auto b = static_cast<unsigned char>(c);
        out.push_back(b < 0x20 || b == 0x7F ? '?' : c);
    }
    if (text.size() > maxLength)
        out += "...";
    return out;
}

std::string Quoted(std::string_view word) { return '"' + Printable(word, 24) + '"'; }

// A decimal number with "." as its mark, an optional sign and exponent; no
// "inf", "nan" or hexadecimal. Whatever the locale: from_chars ignores it.
Result<double> ParseNumber(std::string_view word)
{
    std::string_view text = word;
    double number = 0;
    const bool allowed = text.find_first_not_of("0123456789.eE+-") == std::string_view::npos;
    if (allowed && text.starts_with('+') && !text.substr(1).starts_with('-'))
        text.remove_prefix(1);  // from_chars takes no plus sign
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (allowed && error == std::errc() && end == text.data() + text.size())
        return number;
    if (allowed && error == std::errc::result_out_of_range)
        return Fail(Quoted(word) + " is out of range");
    std::string reason = Quoted(word) + " is not a number";
    if (word.find(',') != std::string_view::npos)
        reason += " (the decimal mark is \".\")";
    return Fail(std::move(reason));
}

Result<Limits> ParseLimits(std::string_view value)
{
    std::vector<double> numbers;
    std::size_t at = 0;
    while ((at = value.find_first_not_of(" \t", at)) != std::string_view::npos) {
        const std::size_t end = std::min(value.find_first_of(" \t", at), value.size());
        const Result<double> number = ParseNumber(value.substr(at, end - at));
        if (!number)
            return number.failure();
        numbers.push_back(*number);
        at = end;
    }
    if (numbers.size() != 4)
        return Fail("expected 4 numbers, found " + std::to_string(numbers.size()));
    // Equal neighbours are allowed: red low = yellow low leaves no yellow band below.
    if (!(numbers[0] <= numbers[1] && numbers[1] <= numbers[2] && numbers[2] <= numbers[3]))
        return Fail("not in rising order (red low, yellow low, yellow high, red high)");
    return Limits{numbers[0], numbers[1], numbers[2], numbers[3]};
}

// The channel of a LIMIT_n key: "0" to "10", no sign, no leading zero.
std::optional<int> LimitChannel(std::string_view key)
{
    const std::string_view number = key.substr(6);
    if (number.empty() || number.size() > 2 || (number.size() > 1 && number[0] == '0') ||
        number.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    int channel = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), channel);
    if (error != std::errc() || end != number.data() + number.size() || channel >= kChannelCount)
        return std::nullopt;
    return channel;
}

bool IsLimitKey(std::string_view key) { return key.starts_with("LIMIT_"); }

}  // namespace

std::optional<int> ConfigSettings::silenceTimeoutMs() const
{
    if (!silenceTimeout)
        return std::nullopt;
    return static_cast<int>(std::min(std::ceil(*silenceTimeout * 1000), 2e9));
}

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
    if (m_moreWarnings > 0) {
        m_settings.warnings.push_back("conf.ini: " + std::to_string(m_moreWarnings) + " more LIMIT_ lines ignored");
        m_moreWarnings = 0;
    }
}

void ConfigParser::takeLine()
{
    std::string line;
    line.swap(m_line);
    const bool tooLong = m_tooLong;
    m_tooLong = false;
    // A Windows editor's byte-order mark must not hide the first key.
    if (std::exchange(m_firstLine, false) && line.starts_with("\xEF\xBB\xBF"))
        line.erase(0, 3);
    // A tab before a key (an indented line) is as much a blank as a space.
    const std::string_view trimmed = TrimBlanks(line, " \t");
    if (trimmed.empty() || trimmed.starts_with('#'))
        return;
    const auto equals = line.find('=');
    if (equals == std::string::npos) {
        // A limit without its "=" would be a check the operator trusts but nobody makes.
        const std::string head = UpperAscii(trimmed);
        if (IsLimitKey(head))
            warn(head.substr(0, head.find_first_of(" \t")), "no \"=\"");
        return;
    }
    const std::string key = UpperAscii(TrimBlanks(std::string_view(line).substr(0, equals), " \t"));
    const std::string_view value = TrimBlanks(std::string_view(line).substr(equals + 1));
    if (IsLimitKey(key)) {
        if (tooLong)
            warn(key, "the line is longer than " + std::to_string(kMaxLineLength) + " bytes");
        else
            takeLimit(key, value);
        return;
    }
    if (tooLong)
        return;
    if (key == "IMAGE_PATH")
        m_settings.imagePath = std::string(value);
    else if (key == "SCREENSHOT")
        m_settings.screenshot = UpperAscii(value) == "YES";
    else if (key == "LOG_PATH")
        m_settings.logPath = std::string(value);
    else if (key == "KISS_SOURCE")
        m_settings.kissSource = std::string(value);
    else if (key == "ARCHIVE")
        m_settings.archive = std::string(value);
    else if (key == "CALLSIGN")
        m_settings.callsign = std::string(value);
    else if (key == "RX_TIME_ZONE")
        m_settings.rxTimeZone = std::string(value);
    else if (key == "SERVE_TOKEN")
        m_settings.serveToken = std::string(value);
    else if (key == "SILENCE_TIMEOUT")
        takeNumber(key, value, 0.001, m_settings.silenceTimeout);
    else if (key == "ALERT_HOLDOFF")
        takeNumber(key, value, 0.0, m_settings.alertHoldoff);
    else if (key == "LIVE_MAX_BEACONS")
        takeNumber(key, value, 1LL, m_settings.liveMaxBeacons);
    else if (key == "FORWARD") {
        if (m_settings.forward.size() < kMaxForwardLines)
            m_settings.forward.emplace_back(value);
    } else if (key == "NORAD_ID")
        m_settings.noradId = std::string(value);
    else if (key == "LONGITUDE")
        m_settings.longitude = std::string(value);
    else if (key == "LATITUDE")
        m_settings.latitude = std::string(value);
    else if (key == "KISS_SERVER")
        m_settings.kissServer = std::string(value);
    else if (key == "ALTITUDE")
        takeNumber(key, value, -1000.0, m_settings.altitude);
    else if (key == "DOWNLINK_HZ")
        takeNumber(key, value, 1.0, m_settings.downlinkHz);
    else if (key == "BEACON_INTERVAL")
        takeNumber(key, value, 0.001, m_settings.beaconInterval);
    else if (key == "TLE_FILE")
        m_settings.tleFile = std::string(value);
    else if (key == "NETWORK_TOKEN")
        m_settings.networkToken = std::string(value);
}

template <typename Number>
void ConfigParser::takeNumber(const std::string& key, std::string_view value, Number lowest, std::optional<Number>& into)
{
    // A timer or a bound the operator relies on is never dropped without a word.
    const Result<double> parsed = ParseNumber(value);
    if (!parsed) {
        warn(key, parsed.error());
        return;
    }
    const double number = *parsed;
    if (!(number >= static_cast<double>(lowest)) || number > 1e15 ||
        (std::is_integral_v<Number> && number != static_cast<double>(static_cast<long long>(number))))
        warn(key, Quoted(value) + " is out of range");
    else
        into = static_cast<Number>(number);
}

void ConfigParser::takeLimit(const std::string& key, std::string_view value)
{
    const std::optional<int> channel = LimitChannel(key);
    if (!channel) {
        warn(key, "no such channel (0 to 10)");
        return;
    }
    if (const Result<Limits> limits = ParseLimits(value))
        m_settings.limits[static_cast<std::size_t>(*channel)] = *limits;
    else
        warn(key, limits.error());
}

void ConfigParser::warn(std::string_view key, const std::string& reason)
{
    ++m_settings.ignoredLines;
    // A file of nothing but bad lines is named, not copied into the messages.
    if (m_settings.warnings.size() >= kMaxWarnings) {
        ++m_moreWarnings;
        return;
    }
    m_settings.ignoredKeys.push_back(Printable(key, 40));
    m_settings.warnings.push_back("conf.ini: " + m_settings.ignoredKeys.back() + " ignored: " + reason);
}

namespace {

// A copy installed for everyone (under /usr, or in a folder that is not the
// user's own) never writes beside itself, not even when run as root.
bool InstalledForEveryone(const QString& folder)
{
    if (folder.startsWith(QStringLiteral("/usr/")))
        return true;
    struct stat info {};
    return ::stat(QFile::encodeName(folder).constData(), &info) != 0 || info.st_uid != ::geteuid();
}

}  // namespace

ConfigPlaces FindConfigPlaces(const QString& programDir)
{
    const QString folder = programDir.endsWith(u'/') ? programDir : programDir + u'/';
    ConfigPlaces places;
    places.confIni = folder + QStringLiteral("conf.ini");
    // Only a regular file counts, as only one is read. Without a known folder
    // only the user's file is looked for.
    if (programDir.isEmpty() || !QFileInfo(places.confIni).isFile()) {
        places.confIni = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                         + QStringLiteral("/nixa-decoder/conf.ini");
    }
    places.defaultImagePath = folder;
    places.defaultLogPath = folder;
    if (InstalledForEveryone(folder) || ::access(QFile::encodeName(folder).constData(), W_OK) != 0) {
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

ConfigSettings ReadConfigFile(const std::string& path, FileKinds kinds, ChunkedRead* read)
{
    ConfigParser parser;
    // A file of a kind not taken counts as no conf.ini, and what cannot be read
    // any further as the end of the file.
    const ChunkedRead result = ReadFileInChunks(
        path, 4096,
        [&parser](const std::uint8_t* bytes, std::size_t length) {
            parser.feed(std::string_view(reinterpret_cast<const char*>(bytes), length));
        },
        kinds, ConfigParser::kMaxFileSize);
    if (read)
        *read = result;
    if (result.error == EFBIG) {
        ConfigSettings none;
        none.warnings.push_back(path + " could not be read: " + std::strerror(EFBIG) + " (more than 1 MiB)");
        return none;
    }
    parser.finish();
    ConfigSettings settings = parser.settings();
    // TLE_FILE counts from conf.ini's folder, wherever the program runs.
    if (settings.tleFile && !settings.tleFile->empty() && settings.tleFile->front() != '/') {
        const std::filesystem::path folder = std::filesystem::path(path).parent_path();
        settings.tleFile = (folder / *settings.tleFile).lexically_normal().string();
    }
    return settings;
}

QString RunningProgramDir()
{
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    return QFile::decodeName(QByteArray::fromStdString(program.parent_path().string()));
}

Result<ConfigSettings> ReadProgramConfig(const std::optional<std::string>& configFile)
{
    if (!configFile)
        return ReadConfigFile(QFile::encodeName(FindConfigPlaces(RunningProgramDir()).confIni).toStdString());
    // Named by the user, so a pipe is fine (--config <(...)); a file that cannot
    // be read must not pass for one without limits.
    ChunkedRead read;
    ConfigSettings settings = ReadConfigFile(*configFile, FileKinds::AllButFolders, &read);
    if (!read.opened || read.error != 0)
        return Fail(*configFile + " could not be read: " + std::strerror(read.error));
    return settings;
}

std::optional<double> ParseDegrees(std::string_view text, char positive, char negative, double limit)
{
    double sign = 1;
    if (!text.empty() && (text.back() == positive || text.back() == negative ||
                          text.back() == positive + ('a' - 'A') || text.back() == negative + ('a' - 'A'))) {
        sign = (text.back() == negative || text.back() == negative + ('a' - 'A')) ? -1 : 1;
        text.remove_suffix(1);
        if (text.starts_with('-') || text.starts_with('+'))
            return std::nullopt;  // a side given twice
    }
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty() || text.find_first_not_of("0123456789.-") != std::string_view::npos)
        return std::nullopt;
    double degrees = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), degrees);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(degrees) || std::abs(degrees) > limit)
        return std::nullopt;
    return sign * degrees;
}

}  // namespace nixa

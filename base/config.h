#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QString>

#include "decoder/files.h"
#include "decoder/limits.h"
#include "decoder/result.h"

namespace nixa {

// What conf.ini says; a key without a line leaves its member empty.
struct ConfigSettings {
    std::optional<std::string> imagePath;  // IMAGE_PATH, letter case kept
    std::optional<bool> screenshot;        // SCREENSHOT: true only for "YES" in any letter case
    std::optional<std::string> logPath;    // LOG_PATH, letter case kept
    std::optional<std::string> kissSource; // KISS_SOURCE, letter case kept
    std::optional<std::string> archive;    // ARCHIVE: the archive's database URL
    std::optional<std::string> callsign;   // CALLSIGN: the station's name in the archive
    std::optional<std::string> rxTimeZone; // RX_TIME_ZONE: the zone of text receive times
    std::optional<std::string> serveToken; // SERVE_TOKEN: what a client of nixa-archive serve must send
    LimitTable limits;                     // LIMIT_0 .. LIMIT_10
    // Forwarding and re-serving, as written: their readers check them.
    std::vector<std::string> forward;        // FORWARD, one value per line, in file order
    std::optional<std::string> noradId;      // NORAD_ID
    std::optional<std::string> longitude;    // LONGITUDE
    std::optional<std::string> latitude;     // LATITUDE
    std::optional<double> altitude;          // ALTITUDE, metres above the WGS-84 ellipsoid
    std::optional<double> downlinkHz;        // DOWNLINK_HZ, > 0: the beacon's downlink frequency
    std::optional<double> beaconInterval;    // BEACON_INTERVAL, seconds > 0 between two beacons
    std::optional<std::string> tleFile;      // TLE_FILE: element sets, two-line or OMM; read from a file, relative to its folder
    std::optional<std::string> kissServer;   // KISS_SERVER: [HOST:]PORT
    std::optional<std::string> networkToken; // NETWORK_TOKEN: the community telemetry database's API token
    std::optional<double> silenceTimeout;  // SILENCE_TIMEOUT, seconds > 0: a silent source counts as lost
    std::optional<double> alertHoldoff;    // ALERT_HOLDOFF, seconds >= 0 between one channel's --on-red commands
    std::optional<long long> liveMaxBeacons;  // LIVE_MAX_BEACONS, >= 1: the most a live session's view holds
    // One per LIMIT_ line (or number above) refused, in file order: "conf.ini: LIMIT_1 ignored: <reason>".
    // A refused line leaves the channel's earlier limits, if any, as they were.
    std::vector<std::string> warnings;
    // Every refused LIMIT_ line counted, and the keys of those named above.
    std::size_t ignoredLines = 0;
    std::vector<std::string> ignoredKeys;

    // SILENCE_TIMEOUT in whole milliseconds, rounded up and held within an int; nothing when unset.
    std::optional<int> silenceTimeoutMs() const;
};

// Lines end at CR LF, a lone CR or a lone LF; a UTF-8 byte-order mark at the
// start is no part of the first line. Empty lines and lines whose first
// character after blanks is "#" are skipped; the rest split at the first "=",
// the key trimmed of spaces and tabs, the value of spaces, keys compared
// without regard to case. Later lines win.
// A LIMIT_n value is four numbers separated by blanks, with "." as the decimal
// mark whatever the locale: red low, yellow low, yellow high, red high.
class ConfigParser {
public:
    // No key or path is anywhere near this long; such a line is dropped whole
    // rather than held in memory.
    static constexpr std::size_t kMaxLineLength = 64 * 1024;
    // Refused LIMIT_ lines named one by one; any further ones are counted.
    static constexpr std::size_t kMaxWarnings = 20;
    // FORWARD lines kept; a file of endless lines is not kept whole.
    static constexpr std::size_t kMaxForwardLines = 1000;
    // No conf.ini is anywhere near this large; a larger one (or /dev/zero) is refused whole.
    static constexpr std::size_t kMaxFileSize = 1024 * 1024;

    void feed(std::string_view bytes);
    // End of the text: a last line without its line end still counts.
    void finish();
    const ConfigSettings& settings() const { return m_settings; }

private:
    void takeLine();
    void takeLimit(const std::string& key, std::string_view value);
    template <typename Number>
    void takeNumber(const std::string& key, std::string_view value, Number lowest, std::optional<Number>& into);
    void warn(std::string_view key, const std::string& reason);

    ConfigSettings m_settings;
    std::string m_line;
    bool m_tooLong = false;
    bool m_afterCr = false;
    bool m_firstLine = true;
    std::size_t m_moreWarnings = 0;
};

// Degrees as a plain number ("-0.1278") or with the side's letter ("0.1278W"),
// at most limit either way: LONGITUDE and LATITUDE as conf.ini gives them.
std::optional<double> ParseDegrees(std::string_view text, char positive, char negative, double limit);

// Where a program finds conf.ini, and where screenshots and record logs go when it names no folder.
struct ConfigPlaces {
    QString confIni;           // may not exist: then the defaults stay
    QString defaultImagePath;  // a folder ending in "/"
    QString defaultLogPath;    // a folder ending in "/"
    // The defaults are the user's pictures and documents folders, which may not exist yet.
    bool createDefaultFolders = false;
};

// conf.ini beside the program when there is one there, else the user's
// $XDG_CONFIG_HOME/nixa-decoder/conf.ini (~/.config when that is unset).
// Screenshots and record logs default to the user's pictures and documents
// folders for a copy installed for everyone (under /usr, or in a folder the
// user does not own), whoever runs it; a portable copy in the user's own
// folder keeps them beside the program while that folder is writable.
ConfigPlaces FindConfigPlaces(const QString& programDir);

ConfigSettings ParseConfig(std::string_view text);
// A missing or unreadable file, or a file of a kind not taken, gives no settings.
// The window reads regular files only: a named pipe could hold up its start.
// A file larger than kMaxFileSize gives none either (read->error EFBIG), and
// a warning that says so.
ConfigSettings ReadConfigFile(const std::string& path, FileKinds kinds = FileKinds::RegularOnly,
                              ChunkedRead* read = nullptr);

// The folder of the running program, for programs without a QCoreApplication.
QString RunningProgramDir();

// What a command-line program reads: the file that --config names, which must
// be readable (else "<path> could not be read: <reason>"), or conf.ini where
// the window finds it.
Result<ConfigSettings> ReadProgramConfig(const std::optional<std::string>& configFile);

}  // namespace nixa

#pragma once

#include <QString>

#include <string>

#include "live/forward_settings.h"
#include "orbit/observer.h"

namespace nixa {

class Form1;
struct ConfigSettings;

struct StartupSettings {
    // Put in front of a screenshot's file name as it stands: a folder ends in "/".
    // File-system bytes, as conf.ini gives them: a name need not be UTF-8.
    std::string ImagePath{};
    // Put in front of a record log's name in the same way, in the same bytes.
    std::string LogPath{};
    // conf.ini's ARCHIVE: the archive Open Archive reads; empty: the default.
    std::string ArchiveUrl{};
    // What the SOURCE dialog offers first.
    QString KissSource = QStringLiteral("localhost:8001");
    // The defaults are the user's pictures and documents folders: made when missing.
    bool CreateImageFolder = false;
    bool CreateLogFolder = false;
    // conf.ini's keys for forwarding and re-serving a live session (FORWARD,
    // NORAD_ID, CALLSIGN, LONGITUDE, LATITUDE, KISS_SERVER), checked at Connect.
    ConfigKeys SharingKeys{};
    // SILENCE_TIMEOUT in ms, 0: a silent source is not counted as lost.
    int SilenceTimeoutMs = 0;
    // ARCHIVE, CALLSIGN and RX_TIME_ZONE: a live session stores its beacons in that archive.
    std::optional<std::string> Archive{};
    std::optional<std::string> Callsign{};
    std::optional<std::string> RxTimeZone{};
    // LIVE_MAX_BEACONS: the most beacons a live session keeps in view; 0: the default.
    long long LiveMaxBeacons = 0;
    // Where the satellite was, for the trend view: TLE_FILE (from conf.ini's
    // folder), NORAD_ID, and the station's place from LATITUDE, LONGITUDE and
    // ALTITUDE, or why that place could not be read.
    std::optional<std::string> TleFile{};
    std::optional<long long> NoradId{};
    std::optional<orbit::Geodetic> Station{};
    QString StationError{};
    // The LIMIT_ lines conf.ini refused, for the status line: in brief, and
    // each with its reason for the status line's tooltip. Empty when none.
    QString ConfigWarning{};
    QString ConfigWarningDetails{};
};

// What the status line says of refused LIMIT_ lines: one line with its reason,
// or "conf.ini: N lines ignored: LIMIT_1; LIMIT_4"; empty when none was refused.
QString ConfigWarningText(const ConfigSettings& config);

// What the main window does as it loads: the grid reset,
// the screenshot and record folders defaulted, then conf.ini applied (those
// folders, the visibility of the "S" button, the KISS source, the channels'
// limits, and the limit lines it refused named in the status line);
// FindConfigPlaces says where the defaults and conf.ini come from. An
// IMAGE_PATH or LOG_PATH that is not absolute counts from the program's folder,
// as the default does, never from the current folder.
StartupSettings LoadStartup(Form1& form, const QString& programDir);

// What a desktop matches the window to its launcher by: the program's name as
// its window class, the desktop entry's id, and the installed icon (the drawn
// one where no icon theme has it).
void SetDesktopIdentity();

// Ends the program at once: every window closed, the event loop told to quit.
void ExitProgram();

}  // namespace nixa

#pragma once

#include <QByteArray>
#include <QString>
#include <QTimeZone>
#include <QUrl>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "decoder/result.h"
#include "orbit/elements.h"
#include "orbit/observer.h"

namespace nixa {

// The station as the telemetry servers are told of it.
struct Station {
    qint64 noradId = 0;
    QString callsign;
    double longitude = 0;  // degrees east
    double latitude = 0;   // degrees north
    QString version;       // the program's
};

class ForwardLook;

// Where the beacons go, and the station they come from.
struct ForwardSettings {
    std::vector<QUrl> urls;
    Station station;
    QTimeZone zone = QTimeZone::utc();  // of text receive times (RX_TIME_ZONE)
    // With TLE_FILE: the satellite's azimuth, elevation and heard frequency for each form.
    std::shared_ptr<ForwardLook> look;
    // What a look is seen from: the station with its ALTITUDE, and DOWNLINK_HZ.
    orbit::Geodetic site;
    std::optional<double> downlinkHz;
};

// conf.ini's keys for forwarding and re-serving, upper case, in file order.
using ConfigKeys = std::vector<std::pair<std::string, std::string>>;

struct ConfigSettings;
// What forwarding and re-serving read of conf.ini: FORWARD (a pair per line),
// NORAD_ID, CALLSIGN, LONGITUDE, LATITUDE, RX_TIME_ZONE and KISS_SERVER; ALTITUDE,
// DOWNLINK_HZ and TLE_FILE for the satellite's place in each form.
ConfigKeys SharingKeys(const ConfigSettings& settings);

// The servers' URLs: those given on the command line, else every FORWARD line's
// (blanks may separate several). With at least one URL, or for a dry run,
// NORAD_ID, CALLSIGN, LONGITUDE and LATITUDE must be there and well formed;
// otherwise the failure names the key and an example line.
// RX_TIME_ZONE, when set, must name a zone. With TLE_FILE, its element sets of
// NORAD_ID must be readable: each form then carries the satellite's azimuth and
// elevation (and fDown with DOWNLINK_HZ) at the beacon's receive time.
// No URL and no dry run: settings without URLs, the station unchecked.
Result<ForwardSettings> ReadForwardSettings(const ConfigKeys& keys, const std::vector<std::string>& urls, bool dryRun);

// More element sets for the look (the archive's): NORAD_ID's join TLE_FILE's,
// and the set in force at an instant is taken from them all; of two with the
// same epoch, the file's, as the trend view takes it.
void AddElementSets(ForwardSettings& settings, const std::vector<orbit::ElementSet>& sets);

// An http or https URL with a host, or why not.
Result<QUrl> ParseForwardUrl(std::string_view text);

// 13.4050E, 0.1278W: four decimals and the side's letter.
QString CoordinateText(double degrees, char positive, char negative);

// 2026-12-13T04:33:36.120Z
QString ReceiveTimeText(qint64 msSinceEpoch);

// How the confirmations (the record log's and the archive's) name a server:
// ForwardConfirmationUrl's name, without what may carry a secret.
std::string ForwardServerKey(const QUrl& url);

// The form a telemetry server takes for one beacon (its 82 bytes, KISS command
// byte first): noradID, source, timestamp, frame (the 81 bytes after the
// command byte in upper-case hexadecimal), locator, longitude, latitude, version.
QByteArray FormBody(const Station& station, const std::uint8_t* beacon, qint64 receivedMs);

}  // namespace nixa

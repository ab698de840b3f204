#include "live/forward_settings.h"

#include <QDateTime>

#include <charconv>
#include <cmath>

#include "base/config.h"
#include "base/forward_url.h"
#include "live/forward_look.h"
#include "decoder/beacon_layout.h"
#include "decoder/receive_instant.h"

namespace nixa {

namespace {

std::optional<std::string> LastValue(const ConfigKeys& keys, std::string_view key)
{
    std::optional<std::string> value;
    for (const auto& [name, text] : keys) {
        if (name == key)
            value = text;
    }
    return value;
}

// Bytes of conf.ini as a message shows them.
std::string Shown(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text.substr(0, 40)) {
        const auto b = static_cast<unsigned char>(c);
        out.push_back(b < 0x20 || b == 0x7F ? '?' : c);
    }
    return out + (text.size() > 40 ? "...\"" : "\"");
}

std::string Missing(const char* key, const char* example)
{
    return std::string("conf.ini: ") + key + " is missing; forwarding needs it, for example: " + example;
}

std::string Malformed(const char* key, const std::string& value, const char* what, const char* example)
{
    return std::string("conf.ini: ") + key + " " + Shown(value) + " is not " + what + ", for example: " + example;
}

}  // namespace

ConfigKeys SharingKeys(const ConfigSettings& settings)
{
    ConfigKeys keys;
    for (const std::string& url : settings.forward)
        keys.emplace_back("FORWARD", url);
    for (const auto& [key, value] : {std::pair{"NORAD_ID", &settings.noradId}, {"CALLSIGN", &settings.callsign},
                                     {"LONGITUDE", &settings.longitude}, {"LATITUDE", &settings.latitude},
                                     {"RX_TIME_ZONE", &settings.rxTimeZone}, {"KISS_SERVER", &settings.kissServer},
                                     {"TLE_FILE", &settings.tleFile}}) {
        if (*value)
            keys.emplace_back(key, **value);
    }
    // Checked numbers, written back exactly.
    for (const auto& [key, value] : {std::pair{"ALTITUDE", &settings.altitude}, {"DOWNLINK_HZ", &settings.downlinkHz}}) {
        if (*value)
            keys.emplace_back(key, QByteArray::number(**value, 'g', 17).toStdString());
    }
    return keys;
}

Result<QUrl> ParseForwardUrl(std::string_view text)
{
    const QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != "http" && scheme != "https") || url.host().isEmpty())
        return Fail(Shown(text) + " is not an http or https URL");
    return url;
}

Result<ForwardSettings> ReadForwardSettings(const ConfigKeys& keys, const std::vector<std::string>& urls, bool dryRun)
{
    constexpr char kUrlExample[] = "FORWARD = https://db.satnogs.org/api/telemetry/";
    ForwardSettings settings;
    if (!urls.empty()) {
        for (const std::string& text : urls) {
            const Result<QUrl> url = ParseForwardUrl(text);
            if (!url)
                return Fail("--forward: " + url.error());
            settings.urls.push_back(*url);
        }
    } else {
        for (const auto& [key, value] : keys) {
            if (key != "FORWARD")
                continue;
            std::size_t at = 0;
            while ((at = value.find_first_not_of(" \t", at)) != std::string::npos) {
                const std::size_t end = std::min(value.find_first_of(" \t", at), value.size());
                const Result<QUrl> url = ParseForwardUrl(std::string_view(value).substr(at, end - at));
                if (!url)
                    return Fail("conf.ini: FORWARD " + url.error() + ", for example: " + kUrlExample);
                settings.urls.push_back(*url);
                at = end;
            }
        }
    }
    if (settings.urls.empty() && !dryRun)
        return settings;

    constexpr char kNoradExample[] = "NORAD_ID = 12345";
    const auto norad = LastValue(keys, "NORAD_ID");
    if (!norad) {
        return Fail(Missing("NORAD_ID", kNoradExample));
    }
    const auto [end, failed] = std::from_chars(norad->data(), norad->data() + norad->size(), settings.station.noradId);
    if (failed != std::errc() || end != norad->data() + norad->size() || settings.station.noradId < 1 ||
        norad->find_first_not_of("0123456789") != std::string::npos) {
        return Fail(Malformed("NORAD_ID", *norad, "a whole number from 1 on", kNoradExample));
    }

    constexpr char kCallsignExample[] = "CALLSIGN = DL1ABC";
    const auto callsign = LastValue(keys, "CALLSIGN");
    if (!callsign) {
        return Fail(Missing("CALLSIGN", kCallsignExample));
    }
    // Letters, digits, "-" and "/", as callsigns and station names are written.
    if (callsign->empty() || callsign->size() > 32 ||
        callsign->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-/_") != std::string::npos) {
        return Fail(Malformed("CALLSIGN", *callsign, "a callsign (letters, digits, \"-\", \"/\", \"_\")", kCallsignExample));
    }
    settings.station.callsign = QString::fromLatin1(*callsign);

    const struct {
        const char* key;
        char positive, negative;
        double limit;
        const char* example;
        double* degrees;
    } coordinates[] = {
        {"LONGITUDE", 'E', 'W', 180, "LONGITUDE = 13.4050 (or 0.1278W)", &settings.station.longitude},
        {"LATITUDE", 'N', 'S', 90, "LATITUDE = 52.5200 (or 33.8688S)", &settings.station.latitude},
    };
    for (const auto& c : coordinates) {
        const auto value = LastValue(keys, c.key);
        if (!value) {
            return Fail(Missing(c.key, c.example));
        }
        const auto degrees = ParseDegrees(*value, c.positive, c.negative, c.limit);
        if (!degrees) {
            const std::string what = "degrees from -" + std::to_string(static_cast<int>(c.limit)) + " to " +
                                     std::to_string(static_cast<int>(c.limit));
            return Fail(Malformed(c.key, *value, what.c_str(), c.example));
        }
        *c.degrees = *degrees;
    }
    const auto zoneName = LastValue(keys, "RX_TIME_ZONE");
    const Result<QTimeZone> zone = ReceiveTimeZone(zoneName);
    if (!zone) {
        return Fail(zone.error());
    }
    settings.zone = *zone;

    const auto number = [&](const char* key) -> std::optional<double> {
        const auto text = LastValue(keys, key);
        return text ? std::optional(QByteArray::fromStdString(*text).toDouble()) : std::nullopt;
    };
    settings.site = {settings.station.latitude, settings.station.longitude, number("ALTITUDE").value_or(0.0) / 1000.0};
    settings.downlinkHz = number("DOWNLINK_HZ");
    if (const auto tleFile = LastValue(keys, "TLE_FILE"); tleFile && !tleFile->empty()) {
        auto look = ReadForwardLook(*tleFile, settings.station.noradId, settings.site, settings.downlinkHz);
        if (!look) {
            return Fail(look.error());
        }
        settings.look = std::move(*look);
    }
    return settings;
}

void AddElementSets(ForwardSettings& settings, const std::vector<orbit::ElementSet>& sets)
{
    std::vector<orbit::ElementSet> all;
    for (const orbit::ElementSet& set : sets) {
        if (set.catalogNumber == settings.station.noradId)
            all.push_back(set);
    }
    if (all.empty())
        return;
    // After the others: of two sets with the same epoch the later one listed is in force.
    if (settings.look)
        all.insert(all.end(), settings.look->sets().begin(), settings.look->sets().end());
    settings.look = std::make_shared<ForwardLook>(std::move(all), settings.site, settings.downlinkHz);
}

QString CoordinateText(double degrees, char positive, char negative)
{
    QString number = QString::number(std::abs(degrees), 'f', 4);
    // -0.00001 is written 0.0000E, not 0.0000W.
    const bool negativeSide = degrees < 0 && number != QLatin1String("0.0000");
    return number + QLatin1Char(negativeSide ? negative : positive);
}

QString ReceiveTimeText(qint64 msSinceEpoch)
{
    return QDateTime::fromMSecsSinceEpoch(msSinceEpoch, Qt::UTC).toString("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'");
}

QByteArray FormBody(const Station& station, const std::uint8_t* beacon, qint64 receivedMs)
{
    const auto field = [](QByteArray& body, const char* name, const QString& value) {
        if (!body.isEmpty())
            body += '&';
        body += name;
        body += '=';
        body += QUrl::toPercentEncoding(value);
    };
    QByteArray body;
    field(body, "noradID", QString::number(station.noradId));
    field(body, "source", station.callsign);
    field(body, "timestamp", ReceiveTimeText(receivedMs));
    const QByteArray frame(reinterpret_cast<const char*>(beacon + 1), static_cast<qsizetype>(kBeaconLength - 1));
    field(body, "frame", QString::fromLatin1(frame.toHex().toUpper()));
    field(body, "locator", QStringLiteral("longLat"));
    field(body, "longitude", CoordinateText(station.longitude, 'E', 'W'));
    field(body, "latitude", CoordinateText(station.latitude, 'N', 'S'));
    field(body, "version", station.version);
    return body;
}

std::string ForwardServerKey(const QUrl& url)
{
    // One name for a server in the record log's confirmations and in the archive's.
    return ForwardConfirmationUrl(url.toString(QUrl::FullyEncoded).toStdString());
}

}  // namespace nixa

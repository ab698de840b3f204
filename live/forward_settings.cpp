#include "live/forward_settings.h"

#include <QDateTime>

#include <charconv>
#include <cmath>

#include "base/config.h"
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

// Degrees as a plain number ("-0.1278") or with the side's letter ("0.1278W").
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
                                     {"RX_TIME_ZONE", &settings.rxTimeZone}, {"KISS_SERVER", &settings.kissServer}}) {
        if (*value)
            keys.emplace_back(key, **value);
    }
    return keys;
}

std::optional<QUrl> ParseForwardUrl(std::string_view text, std::string& reason)
{
    const QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != "http" && scheme != "https") || url.host().isEmpty()) {
        reason = Shown(text) + " is not an http or https URL";
        return std::nullopt;
    }
    return url;
}

std::optional<ForwardSettings> ReadForwardSettings(const ConfigKeys& keys, const std::vector<std::string>& urls,
                                                   bool dryRun, std::string& error)
{
    constexpr char kUrlExample[] = "FORWARD = https://db.satnogs.org/api/telemetry/";
    ForwardSettings settings;
    std::string reason;
    if (!urls.empty()) {
        for (const std::string& text : urls) {
            const auto url = ParseForwardUrl(text, reason);
            if (!url) {
                error = "--forward: " + reason;
                return std::nullopt;
            }
            settings.urls.push_back(*url);
        }
    } else {
        for (const auto& [key, value] : keys) {
            if (key != "FORWARD")
                continue;
            std::size_t at = 0;
            while ((at = value.find_first_not_of(" \t", at)) != std::string::npos) {
                const std::size_t end = std::min(value.find_first_of(" \t", at), value.size());
                const auto url = ParseForwardUrl(std::string_view(value).substr(at, end - at), reason);
                if (!url) {
                    error = "conf.ini: FORWARD " + reason + ", for example: " + kUrlExample;
                    return std::nullopt;
                }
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
        error = Missing("NORAD_ID", kNoradExample);
        return std::nullopt;
    }
    const auto [end, failed] = std::from_chars(norad->data(), norad->data() + norad->size(), settings.station.noradId);
    if (failed != std::errc() || end != norad->data() + norad->size() || settings.station.noradId < 1 ||
        norad->find_first_not_of("0123456789") != std::string::npos) {
        error = Malformed("NORAD_ID", *norad, "a whole number from 1 on", kNoradExample);
        return std::nullopt;
    }

    constexpr char kCallsignExample[] = "CALLSIGN = DL1ABC";
    const auto callsign = LastValue(keys, "CALLSIGN");
    if (!callsign) {
        error = Missing("CALLSIGN", kCallsignExample);
        return std::nullopt;
    }
    // Letters, digits, "-" and "/", as callsigns and station names are written.
    if (callsign->empty() || callsign->size() > 32 ||
        callsign->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-/_") != std::string::npos) {
        error = Malformed("CALLSIGN", *callsign, "a callsign (letters, digits, \"-\", \"/\", \"_\")", kCallsignExample);
        return std::nullopt;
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
            error = Missing(c.key, c.example);
            return std::nullopt;
        }
        const auto degrees = ParseDegrees(*value, c.positive, c.negative, c.limit);
        if (!degrees) {
            const std::string what = "degrees from -" + std::to_string(static_cast<int>(c.limit)) + " to " +
                                     std::to_string(static_cast<int>(c.limit));
            error = Malformed(c.key, *value, what.c_str(), c.example);
            return std::nullopt;
        }
        *c.degrees = *degrees;
    }
    const auto zoneName = LastValue(keys, "RX_TIME_ZONE");
    const std::optional<QTimeZone> zone = ReceiveTimeZone(zoneName);
    if (!zone) {
        error = "conf.ini: RX_TIME_ZONE: no time zone is named '" + *zoneName + "'";
        return std::nullopt;
    }
    settings.zone = *zone;
    return settings;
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
    // Kept in files others may read, and the same server after a new password.
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString(QUrl::FullyEncoded).toStdString();
}

}  // namespace nixa

#include "network/telemetry_page.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>

#include <chrono>

#include "decoder/receive_instant.h"

namespace nixa {

namespace {

int Digit(char c) { return c >= '0' && c <= '9' ? c - '0' : -1; }

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "+01:00", "-0130", "+02": minutes east of UTC.
std::optional<int> Offset(std::string_view text)
{
    if (text.size() < 3 || (text[0] != '+' && text[0] != '-'))
        return std::nullopt;
    const int sign = text[0] == '-' ? -1 : 1;
    text.remove_prefix(1);
    if (Digit(text[0]) < 0 || Digit(text[1]) < 0)
        return std::nullopt;
    const int hours = Digit(text[0]) * 10 + Digit(text[1]);
    text.remove_prefix(2);
    if (!text.empty() && text[0] == ':')
        text.remove_prefix(1);
    int minutes = 0;
    if (!text.empty()) {
        if (text.size() != 2 || Digit(text[0]) < 0 || Digit(text[1]) < 0)
            return std::nullopt;
        minutes = Digit(text[0]) * 10 + Digit(text[1]);
    }
    if (hours > 23 || minutes > 59)
        return std::nullopt;
    return sign * (hours * 60 + minutes);
}

std::optional<std::int64_t> Number(const QJsonValue& value)
{
    if (value.isDouble()) {
        const double d = value.toDouble();
        if (d != static_cast<double>(static_cast<std::int64_t>(d)))
            return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    if (value.isString()) {
        bool ok = false;
        const qint64 n = value.toString().toLongLong(&ok);
        if (ok)
            return n;
    }
    return std::nullopt;
}

QString Text(const QJsonValue& value)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble())
        return QString::number(value.toDouble(), 'g', 17);
    return {};
}

// One result, or the reason (skipped::k...) it is not taken.
Result<TelemetryFrame> ReadResult(const QJsonValue& value, bool& zoneless)
{
    if (!value.isObject())
        return Fail(skipped::kNotObject);
    const QJsonObject result = value.toObject();
    TelemetryFrame frame;
    const QJsonValue hex = result.value(QLatin1String("frame"));
    if (!hex.isString() || hex.toString().isEmpty())
        return Fail(skipped::kNoFrame);
    const QByteArray hexBytes = hex.toString().toLatin1();
    if (hexBytes.size() % 2 != 0)
        return Fail(skipped::kOddHex);
    std::optional<QByteArray> bytes = FrameFromHex(std::string_view(hexBytes.constData(), hexBytes.size()));
    if (!bytes)
        return Fail(skipped::kNotHex);
    frame.frame = std::move(*bytes);
    const QJsonValue time = result.value(QLatin1String("timestamp"));
    if (!time.isString() || time.toString().isEmpty())
        return Fail(skipped::kNoTime);
    const QByteArray timeText = time.toString().toLatin1();
    const std::optional<std::int64_t> ms = ParseTelemetryTime(std::string_view(timeText.constData(), timeText.size()), &zoneless);
    if (!ms)
        return Fail(skipped::kBadTime);
    frame.timestampMs = *ms;
    frame.observer = Text(result.value(QLatin1String("observer")));
    frame.stationId = Number(result.value(QLatin1String("station_id")));
    frame.appSource = Text(result.value(QLatin1String("app_source")));
    frame.observationId = Number(result.value(QLatin1String("observation_id")));
    frame.noradCatId = Number(result.value(QLatin1String("norad_cat_id")));
    return frame;
}

}  // namespace

std::optional<std::int64_t> ParseTelemetryTime(std::string_view text, bool* zoneless)
{
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    const std::optional<ReceiveClock> c = ReadReceiveClock(text);
    if (!c)
        return std::nullopt;
    std::string_view rest = text.substr(c->length);
    // Microseconds and beyond: only the milliseconds are kept.
    if (c->fraction)
        while (!rest.empty() && Digit(rest[0]) >= 0)
            rest.remove_prefix(1);
    int offsetMinutes = 0;
    const bool noZone = rest.empty();
    if (noZone) {
    } else if (rest == "Z" || rest == "z") {
    } else if (const std::optional<int> offset = Offset(rest)) {
        offsetMinutes = *offset;
    } else {
        return std::nullopt;
    }
    if (zoneless)
        *zoneless = noZone;
    using namespace std::chrono;
    const sys_days date{year{c->year} / c->month / c->day};
    return date.time_since_epoch().count() * std::int64_t{86400000} +
           ((c->hour * 60 + c->minute - offsetMinutes) * 60 + c->second) * std::int64_t{1000} + c->ms;
}

QString TelemetryTimeText(std::int64_t ms)
{
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
    return at.toString(ms % 1000 == 0 ? QStringLiteral("yyyy-MM-ddTHH:mm:ss'Z'") : QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz'Z'"));
}

std::optional<QByteArray> FrameFromHex(std::string_view hex)
{
    if (hex.size() % 2 != 0)
        return std::nullopt;
    QByteArray bytes(static_cast<qsizetype>(hex.size() / 2), Qt::Uninitialized);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = HexDigit(hex[i]);
        const int low = HexDigit(hex[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes[static_cast<qsizetype>(i / 2)] = static_cast<char>(high * 16 + low);
    }
    return bytes;
}

QString NextLink(const QByteArray& linkHeader)
{
    // <URL>; rel="next", <URL>; rel="prev": a URL may itself hold commas, so
    // each link is read from its "<" to its ">".
    const QString header = QString::fromLatin1(linkHeader);
    qsizetype at = 0;
    while ((at = header.indexOf(u'<', at)) >= 0) {
        const qsizetype close = header.indexOf(u'>', at);
        if (close < 0)
            return {};
        const QString url = header.mid(at + 1, close - at - 1).trimmed();
        qsizetype end = header.indexOf(u'<', close);
        if (end < 0)
            end = header.size();
        for (const QString& param : header.mid(close + 1, end - close - 1).split(u';')) {
            const QString p = param.trimmed();
            const qsizetype equals = p.indexOf(u'=');
            if (equals < 0 || p.left(equals).trimmed().compare(QLatin1String("rel"), Qt::CaseInsensitive) != 0)
                continue;
            QString rels = p.mid(equals + 1).trimmed();
            if (rels.endsWith(u','))
                rels.chop(1);
            rels.remove(u'"');
            for (const QString& rel : rels.split(u' ', Qt::SkipEmptyParts))
                if (rel.compare(QLatin1String("next"), Qt::CaseInsensitive) == 0)
                    return url;
        }
        at = close;
    }
    return {};
}

QString BodyStart(const QByteArray& body)
{
    constexpr qsizetype kShown = 60;
    QString text;
    for (const char c : body.left(kShown)) {
        const auto b = static_cast<unsigned char>(c);
        text += (b < 0x20 || b >= 0x7F) ? QChar(u' ') : QChar(QLatin1Char(c));
    }
    text = text.simplified();
    if (body.size() > kShown)
        text += "...";
    return text;
}

Result<TelemetryPage> ParseTelemetryPage(const QByteArray& body, const QByteArray& linkHeader)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError) {
        if (body.trimmed().isEmpty())
            return Fail("the page is empty, not JSON");
        return Fail(QString("the page is not JSON (%1): \"%2\"")
                        .arg(error.errorString(), BodyStart(body))
                        .toStdString());
    }
    TelemetryPage page;
    QJsonArray results;
    if (document.isArray()) {
        results = document.array();
        page.next = NextLink(linkHeader);
    } else {
        const QJsonObject object = document.object();
        const QJsonValue list = object.value(QLatin1String("results"));
        if (!list.isArray())
            return Fail(QString("the page is JSON but no telemetry list (no \"results\"): \"%1\"").arg(BodyStart(body)).toStdString());
        results = list.toArray();
        const QJsonValue next = object.value(QLatin1String("next"));
        if (next.isString())
            page.next = next.toString();
        else if (!next.isNull() && !next.isUndefined())
            return Fail("the page's \"next\" is neither a URL nor null");
        else
            page.next = NextLink(linkHeader);
    }
    page.frames.reserve(static_cast<std::size_t>(results.size()));
    for (const QJsonValue& value : results) {
        bool zoneless = false;
        Result<TelemetryFrame> frame = ReadResult(value, zoneless);
        if (!frame) {
            ++page.skipped[QString::fromStdString(frame.error())];
            continue;
        }
        page.zoneless += zoneless ? 1 : 0;
        page.frames.push_back(std::move(frame).value());
    }
    return page;
}

}  // namespace nixa

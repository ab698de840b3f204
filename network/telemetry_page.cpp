#include "network/telemetry_page.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>

#include <chrono>
#include <cstring>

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


// The page read straight from its bytes, for the shape the database sends:
// results whose fields of interest are plain ASCII strings, integers or null.
// Anything else, valid JSON or not (escapes, non-ASCII text, fractions,
// duplicate keys, deep nesting, a broken page), is left to QJsonDocument,
// whose reading and messages stand; the fast reader only says "not mine".
class PageScanner {
public:
    explicit PageScanner(const QByteArray& body) : m_at(body.constData()), m_end(body.constData() + body.size()) {}

    // The page, or nothing for QJsonDocument to read instead.
    std::optional<TelemetryPage> read(const QByteArray& linkHeader)
    {
        TelemetryPage page;
        space();
        if (m_at == m_end)
            return std::nullopt;
        if (*m_at == '[') {
            if (!results(page))
                return std::nullopt;
            page.next = NextLink(linkHeader);
        } else if (*m_at == '{') {
            ++m_at;
            bool haveResults = false, haveNext = false, nextNull = true;
            space();
            if (m_at < m_end && *m_at == '}')
                return std::nullopt;
            for (;;) {
                std::string_view key;
                if (!plainString(key) || !colon())
                    return std::nullopt;
                if (key == "results") {
                    if (haveResults || m_at == m_end || *m_at != '[' || !results(page))
                        return std::nullopt;
                    haveResults = true;
                } else if (key == "next") {
                    if (haveNext)
                        return std::nullopt;
                    haveNext = true;
                    if (literal("null")) {
                    } else {
                        std::string_view next;
                        if (!plainString(next))
                            return std::nullopt;
                        page.next = QString::fromLatin1(next.data(), static_cast<qsizetype>(next.size()));
                        nextNull = false;
                    }
                } else if (!skipValue(0)) {
                    return std::nullopt;
                }
                if (!more('}'))
                    break;
            }
            if (!m_ok || !haveResults)
                return std::nullopt;
            if (nextNull)
                page.next = NextLink(linkHeader);
        } else {
            return std::nullopt;
        }
        space();
        if (!m_ok || m_at != m_end)
            return std::nullopt;
        return page;
    }

private:
    enum class Kind { Missing, String, Integer, Null, Other };
    struct Field {
        Kind kind = Kind::Missing;
        std::string_view text;
    };

    void space()
    {
        while (m_at < m_end && (*m_at == ' ' || *m_at == '\n' || *m_at == '\r' || *m_at == '\t'))
            ++m_at;
    }
    bool colon()
    {
        space();
        if (m_at == m_end || *m_at != ':')
            return false;
        ++m_at;
        space();
        return true;
    }
    // After a member or element: true at a comma (more follow), false at the
    // closing bracket or on a fault (m_ok tells which).
    bool more(char close)
    {
        space();
        if (m_at < m_end && *m_at == ',') {
            ++m_at;
            space();
            return true;
        }
        if (m_at < m_end && *m_at == close)
            ++m_at;
        else
            m_ok = false;
        return false;
    }
    bool literal(std::string_view word)
    {
        if (static_cast<std::size_t>(m_end - m_at) < word.size() || std::string_view(m_at, word.size()) != word)
            return false;
        m_at += word.size();
        return true;
    }
    // A string of printable ASCII without escapes.
    bool plainString(std::string_view& text)
    {
        if (m_at == m_end || *m_at != '"')
            return false;
        const char* start = ++m_at;
        while (m_at < m_end && *m_at != '"') {
            const auto c = static_cast<unsigned char>(*m_at);
            if (c < 0x20 || c >= 0x80 || c == '\\')
                return false;
            ++m_at;
        }
        if (m_at == m_end)
            return false;
        text = std::string_view(start, static_cast<std::size_t>(m_at - start));
        ++m_at;
        return true;
    }
    // A number as JSON writes it; integer when it has neither fraction nor exponent.
    bool number(std::string_view& text, bool& integer)
    {
        const char* start = m_at;
        if (m_at < m_end && *m_at == '-')
            ++m_at;
        const auto digits = [this] {
            const char* from = m_at;
            while (m_at < m_end && Digit(*m_at) >= 0)
                ++m_at;
            return m_at - from;
        };
        if (m_at == m_end || Digit(*m_at) < 0)
            return false;
        if (*m_at == '0')
            ++m_at;
        else
            digits();
        integer = true;
        if (m_at < m_end && *m_at == '.') {
            ++m_at;
            integer = false;
            if (digits() == 0)
                return false;
        }
        if (m_at < m_end && (*m_at == 'e' || *m_at == 'E')) {
            ++m_at;
            integer = false;
            if (m_at < m_end && (*m_at == '+' || *m_at == '-'))
                ++m_at;
            if (digits() == 0)
                return false;
        }
        text = std::string_view(start, static_cast<std::size_t>(m_at - start));
        return true;
    }
    bool skipValue(int depth)
    {
        if (m_at == m_end || depth > 32)
            return false;
        std::string_view text;
        bool integer = false;
        switch (*m_at) {
        case '"':
            return skipString();
        case '{':
            ++m_at;
            space();
            if (m_at < m_end && *m_at == '}') {
                ++m_at;
                return true;
            }
            for (;;) {
                if (!skipString() || !colon() || !skipValue(depth + 1))
                    return false;
                if (!more('}'))
                    return m_ok;
            }
        case '[':
            ++m_at;
            space();
            if (m_at < m_end && *m_at == ']') {
                ++m_at;
                return true;
            }
            for (;;) {
                if (!skipValue(depth + 1))
                    return false;
                if (!more(']'))
                    return m_ok;
            }
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default:
            return number(text, integer);
        }
    }
    // A string not read: escapes checked, text kept to ASCII.
    bool skipString()
    {
        if (m_at == m_end || *m_at != '"')
            return false;
        ++m_at;
        while (m_at < m_end && *m_at != '"') {
            const auto c = static_cast<unsigned char>(*m_at);
            if (c < 0x20 || c >= 0x80)
                return false;
            if (c == '\\') {
                if (++m_at == m_end)
                    return false;
                if (*m_at == 'u') {
                    for (int i = 0; i < 4; ++i)
                        if (++m_at == m_end || HexDigit(*m_at) < 0)
                            return false;
                } else if (!std::strchr("\"\\/bfnrt", *m_at)) {
                    return false;
                }
            }
            ++m_at;
        }
        if (m_at == m_end)
            return false;
        ++m_at;
        return true;
    }
    bool field(Field& f)
    {
        if (f.kind != Kind::Missing)
            return false;  // a key twice
        bool integer = false;
        if (m_at < m_end && *m_at == '"') {
            f.kind = Kind::String;
            return plainString(f.text);
        }
        if (literal("null")) {
            f.kind = Kind::Null;
            return true;
        }
        if (m_at < m_end && (*m_at == '-' || Digit(*m_at) >= 0)) {
            if (!number(f.text, integer))
                return false;
            f.kind = Kind::Integer;
            // Beyond 15 digits, or a fraction: as a double would read it.
            return integer && f.text.size() <= 15;
        }
        f.kind = Kind::Other;
        return skipValue(1);
    }
    static std::optional<std::int64_t> Integer(const Field& f)
    {
        if (f.kind != Kind::Integer)
            return std::nullopt;
        std::int64_t n = 0;
        for (const char c : f.text)
            if (c != '-')
                n = n * 10 + Digit(c);
        return f.text[0] == '-' ? -n : n;
    }
    static QString Text(const Field& f)
    {
        return f.kind == Kind::String ? QString::fromLatin1(f.text.data(), static_cast<qsizetype>(f.text.size())) : QString();
    }
    // The array of results at m_at.
    bool results(TelemetryPage& page)
    {
        ++m_at;
        space();
        if (m_at < m_end && *m_at == ']') {
            ++m_at;
            return true;
        }
        for (;;) {
            if (m_at < m_end && *m_at == '{') {
                if (!result(page))
                    return false;
            } else {
                if (!skipValue(1))
                    return false;
                ++page.skipped[QString::fromLatin1(skipped::kNotObject)];
            }
            if (!more(']'))
                return m_ok;
        }
    }
    bool result(TelemetryPage& page)
    {
        Field frame, timestamp, observer, stationId, appSource, observationId, noradCatId;
        ++m_at;
        space();
        if (m_at < m_end && *m_at == '}') {
            ++m_at;
        } else {
            for (;;) {
                std::string_view key;
                if (!plainString(key) || !colon())
                    return false;
                Field* f = key == "frame"            ? &frame
                           : key == "timestamp"      ? &timestamp
                           : key == "observer"       ? &observer
                           : key == "station_id"     ? &stationId
                           : key == "app_source"     ? &appSource
                           : key == "observation_id" ? &observationId
                           : key == "norad_cat_id"   ? &noradCatId
                                                     : nullptr;
                if (f ? !field(*f) : !skipValue(1))
                    return false;
                if (!more('}'))
                    break;
            }
            if (!m_ok)
                return false;
        }
        // Text fields that are numbers, and number fields that are text, as QJsonDocument reads them.
        if (observer.kind == Kind::Integer || appSource.kind == Kind::Integer || stationId.kind == Kind::String ||
            observationId.kind == Kind::String || noradCatId.kind == Kind::String)
            return false;
        // The same checks in the same order as ReadResult.
        const auto skip = [&page](const char* reason) {
            ++page.skipped[QString::fromLatin1(reason)];
            return true;
        };
        if (frame.kind != Kind::String || frame.text.empty())
            return skip(skipped::kNoFrame);
        if (frame.text.size() % 2 != 0)
            return skip(skipped::kOddHex);
        std::optional<QByteArray> bytes = FrameFromHex(frame.text);
        if (!bytes)
            return skip(skipped::kNotHex);
        if (timestamp.kind != Kind::String || timestamp.text.empty())
            return skip(skipped::kNoTime);
        bool zoneless = false;
        const std::optional<std::int64_t> ms = ParseTelemetryTime(timestamp.text, &zoneless);
        if (!ms)
            return skip(skipped::kBadTime);
        TelemetryFrame& f = page.frames.emplace_back();
        f.frame = std::move(*bytes);
        f.timestampMs = *ms;
        f.observer = Text(observer);
        f.stationId = Integer(stationId);
        f.appSource = Text(appSource);
        f.observationId = Integer(observationId);
        f.noradCatId = Integer(noradCatId);
        page.zoneless += zoneless ? 1 : 0;
        return true;
    }

    const char* m_at;
    const char* m_end;
    bool m_ok = true;
};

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
    char* out = bytes.data();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = HexDigit(hex[i]);
        const int low = HexDigit(hex[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out[i / 2] = static_cast<char>(high * 16 + low);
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
    if (std::optional<TelemetryPage> page = PageScanner(body).read(linkHeader))
        return std::move(*page);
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

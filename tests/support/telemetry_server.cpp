#include "tests/support/telemetry_server.h"

#include <QDateTime>
#include <QTimeZone>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

namespace nixa::test {

namespace {

QByteArray Phrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Whatever";
    }
}

QByteArray TimeText(std::int64_t ms)
{
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
    return at.toString(ms % 1000 == 0 ? "yyyy-MM-ddTHH:mm:ss'Z'" : "yyyy-MM-ddTHH:mm:ss.zzz'000Z'").toLatin1();
}

std::optional<std::int64_t> TimeArgument(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    QDateTime at = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!at.isValid())
        return std::nullopt;
    return at.toMSecsSinceEpoch();
}

QByteArray Quoted(const QString& text)
{
    QByteArray out = "\"";
    for (const char c : text.toUtf8()) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

TelemetryServer::TelemetryServer()
{
    m_server.listen(QHostAddress::LocalHost, 0);
    m_port = m_server.serverPort();
    QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
        while (QTcpSocket* client = m_server.nextPendingConnection()) {
            m_buffers[client];
            QObject::connect(client, &QIODevice::readyRead, [this, client] { read(client); });
            QObject::connect(client, &QAbstractSocket::disconnected, [this, client] {
                m_buffers.erase(client);
                client->deleteLater();
            });
        }
    });
}

void TelemetryServer::read(QTcpSocket* client)
{
    QByteArray& buffer = m_buffers[client];
    buffer += client->readAll();
    for (;;) {
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
        buffer.remove(0, headEnd + 4);
        Request request;
        const QList<QByteArray> first = lines[0].trimmed().split(' ');
        request.target = first.size() > 1 ? first[1] : QByteArray();
        for (const QByteArray& line : lines.mid(1)) {
            const qsizetype colon = line.indexOf(':');
            if (line.left(colon).trimmed().toLower() == "authorization")
                request.authorization = line.mid(colon + 1).trimmed();
        }
        const int n = static_cast<int>(requests.size()) + 1;
        requests.push_back(request);
        answer(client, request.target, request, n);
        if (client->state() != QAbstractSocket::ConnectedState)
            return;
    }
}

void TelemetryServer::answer(QTcpSocket* client, const QByteArray& target, const Request& request, int n)
{
    std::optional<Answer> reply;
    if (intercept)
        reply = intercept(n, request);
    if (!reply) {
        reply = page(target);
        if (reply->status == 200) {
            ++m_pages;
            if (afterPage)
                afterPage(m_pages);
        }
    }
    requests[static_cast<std::size_t>(n - 1)].status = reply->status;
    if (reply->silent)
        return;
    const QByteArray head = "HTTP/1.1 " + QByteArray::number(reply->status) + " " + Phrase(reply->status) + "\r\n";
    if (reply->streamBytes > 0) {
        client->write(head + "Content-Type: application/json\r\nConnection: close\r\n" + reply->headers + "\r\n[");
        auto left = std::make_shared<std::int64_t>(reply->streamBytes);
        auto more = [client, left] {
            const QByteArray chunk(1 << 20, ' ');
            while (*left > 0 && client->bytesToWrite() < (4 << 20)) {
                client->write(chunk.left(static_cast<qsizetype>(std::min<std::int64_t>(*left, chunk.size()))));
                *left -= chunk.size();
            }
            if (*left <= 0)
                client->disconnectFromHost();
        };
        QObject::connect(client, &QTcpSocket::bytesWritten, client, more);
        more();
        return;
    }
    QByteArray length;
    if (!reply->headers.toLower().contains("content-length:"))
        length = "Content-Length: " + QByteArray::number(reply->body.size()) + "\r\n";
    client->write(head + "Content-Type: application/json\r\n" + length + reply->headers + "\r\n" + reply->body);
    if (buildAhead && generated && reply->status == 200 && m_nextOffset >= 0) {
        client->flush();
        const std::int64_t offset = m_nextOffset;
        Answer ahead = page(m_nextTarget);
        m_ahead = std::move(ahead);
        m_aheadOffset = offset;
    }
}

void TelemetryServer::sort(int satellite)
{
    if (m_sortedFor == frames.size() && m_sortedSatellite == satellite)
        return;
    m_sorted.clear();
    for (std::size_t i = 0; i < frames.size(); ++i)
        if (frames[i].norad == satellite)
            m_sorted.push_back(i);
    std::stable_sort(m_sorted.begin(), m_sorted.end(), [this](std::size_t a, std::size_t b) { return frames[a].ms > frames[b].ms; });
    m_sortedFor = frames.size();
    m_sortedSatellite = satellite;
}

TelemetryServer::Answer TelemetryServer::page(const QByteArray& target)
{
    const QUrl url(QString::fromLatin1(target));
    if (url.path() != QLatin1String("/api/telemetry/"))
        return Answer{404, {}, "{\"detail\":\"Not found.\"}"};
    const QUrlQuery query(url);
    const int satellite = query.queryItemValue("satellite").toInt();
    const std::optional<std::int64_t> start = TimeArgument(query.queryItemValue("start", QUrl::FullyDecoded));
    const std::optional<std::int64_t> end = TimeArgument(query.queryItemValue("end", QUrl::FullyDecoded));
    const QByteArray cursor = QByteArray::fromBase64(query.queryItemValue("cursor").toLatin1());
    const std::int64_t offset = cursor.startsWith("o=") ? cursor.mid(2).toLongLong() : 0;

    if (generated && m_ahead && m_aheadOffset == offset) {
        Answer ready = std::move(*m_ahead);
        m_ahead.reset();
        return ready;
    }
    std::vector<Frame> made;
    if (generated) {
        for (std::int64_t i = offset; i < std::min<std::int64_t>(offset + pageSize, generatedCount); ++i)
            made.push_back(generated(i));
    } else {
        sort(satellite);
    }
    // Newest first: the frames at or before end begin where those after it end.
    auto from = m_sorted.begin();
    if (end && !generated)
        from = std::partition_point(m_sorted.begin(), m_sorted.end(), [&](std::size_t i) { return frames[i].ms > *end; });
    auto to = m_sorted.end();
    if (start && !generated)
        to = std::partition_point(from, m_sorted.end(), [&](std::size_t i) { return frames[i].ms >= *start; });

    QByteArray results = "[";
    int taken = 0;
    auto it = from + std::min<std::int64_t>(offset, to - from);
    const auto pick = [&]() -> const Frame* {
        if (generated)
            return taken < static_cast<int>(made.size()) ? &made[static_cast<std::size_t>(taken)] : nullptr;
        return it != to && taken < pageSize ? &frames[*it] : nullptr;
    };
    for (const Frame* picked = pick(); picked; picked = pick()) {
        const Frame& f = *picked;
        if (!generated)
            ++it;
        if (taken++ > 0)
            results += ',';
        if (!f.json.isEmpty()) {
            results += f.json;
            continue;
        }
        results += "{\"sat_id\":\"XXXX-0000\",\"norad_cat_id\":" + QByteArray::number(f.norad) +
                   ",\"transmitter\":null,\"app_source\":" + Quoted(f.appSource) + ",\"decoded\":\"\",\"frame\":\"" + f.hex +
                   "\",\"observer\":" + Quoted(f.observer) + ",\"timestamp\":\"" +
                   (f.timestamp.isEmpty() ? TimeText(f.ms) : f.timestamp) + "\",\"version\":\"1.2\",\"observation_id\":" +
                   (f.observationId ? QByteArray::number(static_cast<qlonglong>(*f.observationId)) : QByteArray("null")) +
                   ",\"station_id\":" + (f.stationId ? QByteArray::number(*f.stationId) : QByteArray("null")) + "}";
    }
    results += "]";
    const bool more = generated ? offset + taken < generatedCount : it != to;

    QByteArray next;
    if (more) {
        QUrl nextUrl = QUrl(QString::fromStdString(base())).resolved(url);
        QUrlQuery nextQuery(query);
        nextQuery.removeAllQueryItems("cursor");
        nextQuery.addQueryItem("cursor", QString::fromLatin1(("o=" + QByteArray::number(static_cast<qlonglong>(offset + taken))).toBase64()));
        nextUrl.setQuery(nextQuery);
        next = nextUrl.toEncoded();
    }
    m_nextOffset = more ? offset + taken : -1;
    m_nextTarget = more ? QUrl::fromEncoded(next).toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority) : QByteArray();
    if (paging == Paging::Link) {
        Answer a{200, {}, results};
        if (!next.isEmpty())
            a.headers = "Link: <" + next + ">; rel=\"next\"\r\n";
        return a;
    }
    return Answer{200, {}, "{\"next\":" + (next.isEmpty() ? QByteArray("null") : "\"" + next + "\"") + ",\"previous\":null,\"results\":" + results + "}"};
}

}  // namespace nixa::test

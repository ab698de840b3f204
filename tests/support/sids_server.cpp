#include "tests/support/sids_server.h"

#include <QDateTime>
#include <QRegularExpression>

namespace nixa::test {

SidsServer::SidsServer()
{
    m_server.listen(QHostAddress::LocalHost, 0);
    m_port = m_server.serverPort();
    QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
        while (QTcpSocket* client = m_server.nextPendingConnection()) {
            m_buffers[client];
            QObject::connect(client, &QIODevice::readyRead, [this, client] { read(client); });
        }
    });
}

std::vector<QString> SidsServer::delivered() const
{
    std::vector<QString> frames;
    for (const Request& request : requests) {
        if (request.status >= 200 && request.status <= 299 && request.fields.count("frame"))
            frames.push_back(request.fields.at("frame"));
    }
    return frames;
}

void SidsServer::read(QTcpSocket* client)
{
    QByteArray& buffer = m_buffers[client];
    buffer += client->readAll();
    for (;;) {
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
        qsizetype length = -1;
        QByteArray contentType;
        for (const QByteArray& line : lines.mid(1)) {
            const qsizetype colon = line.indexOf(':');
            const QByteArray name = line.left(colon).trimmed().toLower();
            if (name == "content-length")
                length = line.mid(colon + 1).trimmed().toLongLong();
            else if (name == "content-type")
                contentType = line.mid(colon + 1).trimmed();
        }
        // A request without a body (a redirect followed as a GET) says no length.
        if (length < 0 && !lines[0].startsWith("POST"))
            length = 0;
        if (length < 0 || buffer.size() < headEnd + 4 + length)
            return;
        Request request;
        request.atMs = QDateTime::currentMSecsSinceEpoch();
        request.path = QString::fromLatin1(lines[0].split(' ').value(1));
        if (!lines[0].startsWith("POST /telemetry/ HTTP/1.1"))
            request.problem += "request line " + QString::fromLatin1(lines[0]) + "; ";
        if (contentType != "application/x-www-form-urlencoded")
            request.problem += "content type " + QString::fromLatin1(contentType) + "; ";
        check(buffer.mid(headEnd + 4, length), request);
        buffer.remove(0, headEnd + 4 + length);
        const Answer reply = answer(static_cast<int>(requests.size()) + 1);
        request.status = reply.status;
        requests.push_back(request);
        if (reply.status == 0)
            continue;
        if (!reply.raw.isEmpty()) {
            client->write(reply.raw);
            if (!reply.holdOpen)
                client->disconnectFromHost();
            return;
        }
        client->write("HTTP/1.1 " + QByteArray::number(reply.status) + " " + Phrase(reply.status) + "\r\nContent-Length: " +
                      QByteArray::number(reply.body.size()) + "\r\n" + reply.headers + "\r\n" + reply.body);
    }
}

QByteArray SidsServer::Phrase(int status)
{
    switch (status) {
    case 201: return "Created";
    case 400: return "Bad Request";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Whatever";
    }
}

void SidsServer::check(const QByteArray& body, Request& request)
{
    static const std::vector<std::pair<QString, QRegularExpression>> form = {
        {"noradID", QRegularExpression("^[1-9][0-9]*$")},
        {"source", QRegularExpression("^[A-Za-z0-9/_-]+$")},
        {"timestamp", QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$")},
        {"frame", QRegularExpression("^[0-9A-F]{162}$")},
        {"locator", QRegularExpression("^longLat$")},
        {"longitude", QRegularExpression("^\\d{1,3}\\.\\d{4}[EW]$")},
        {"latitude", QRegularExpression("^\\d{1,2}\\.\\d{4}[NS]$")},
        {"version", QRegularExpression("^[0-9.]+$")},
    };
    // Where the satellite stood, when known: after the others, in this order.
    static const std::vector<std::pair<QString, QRegularExpression>> look = {
        {"azimuth", QRegularExpression("^(?!-0\\.00$)-?\\d{1,3}\\.\\d\\d$")},
        {"elevation", QRegularExpression("^(?!-0\\.00$)-?\\d{1,2}\\.\\d\\d$")},
        {"fDown", QRegularExpression("^[1-9][0-9]*$")},
    };
    const QList<QByteArray> pairs = body.split('&');
    const auto count = static_cast<std::size_t>(pairs.size());
    if (count != form.size() && count != form.size() + 2 && count != form.size() + 3)
        request.problem += "fields " + QString::fromLatin1(body) + "; ";
    for (std::size_t i = 0; i < count && i < form.size() + look.size(); ++i) {
        const auto& [expectedName, pattern] = i < form.size() ? form[i] : look[i - form.size()];
        const QByteArray& pair = pairs[static_cast<qsizetype>(i)];
        const QString name = QString::fromLatin1(pair.left(pair.indexOf('=')));
        const QString value = QString::fromUtf8(QByteArray::fromPercentEncoding(pair.mid(pair.indexOf('=') + 1)));
        if (name != expectedName || !pattern.match(value).hasMatch())
            request.problem += name + "=" + value + "; ";
        request.fields[name] = value;
    }
}

}  // namespace nixa::test

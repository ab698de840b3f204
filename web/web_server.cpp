#include "web/web_server.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QMessageAuthenticationCode>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace nixa {

namespace {

// Pages, scripts and styles from this program only; no frames, no other origin.
const QByteArray kContentSecurityPolicy = QByteArrayLiteral(
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
    "font-src 'self'; object-src 'none'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'");

const QString kResourceRoot = QStringLiteral(":/web/pages");

const QByteArray kSessionCookie = QByteArrayLiteral("nixa_session");
// What a browser without the token may load: the login page and what it needs.
const QString kPublicFiles[] = {QStringLiteral("/login.html"), QStringLiteral("/login.js"), QStringLiteral("/style.css"),
                                QStringLiteral("/favicon.svg")};
// Wrong tokens beyond this within a minute are refused unread, against guessing.
constexpr int kMaxFailedLoginsPerMinute = 10;
constexpr qsizetype kMaxLoginBytes = 4096;

bool IsPage(const QString& path) { return path == QLatin1String("/") || path.endsWith(QLatin1String(".html")); }

// The value of one cookie in a Cookie header.
QByteArray CookieValue(const QByteArray& cookies, const QByteArray& name)
{
    for (const QByteArray& pair : cookies.split(';')) {
        const QByteArray trimmed = pair.trimmed();
        if (trimmed.startsWith(name + '='))
            return trimmed.mid(name.size() + 1);
    }
    return {};
}

// Compared in a time that does not depend on where they differ.
bool SameDigest(const QByteArray& a, const QByteArray& b)
{
    const QByteArray x = QCryptographicHash::hash(a, QCryptographicHash::Sha256);
    const QByteArray y = QCryptographicHash::hash(b, QCryptographicHash::Sha256);
    unsigned char differ = 0;
    for (qsizetype i = 0; i < x.size(); ++i)
        differ |= static_cast<unsigned char>(x[i] ^ y[i]);
    return differ == 0;
}

QByteArray MimeType(const QString& path)
{
    static const std::pair<const char*, const char*> kTypes[] = {
        {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
        {".svg", "image/svg+xml"},             {".png", "image/png"},                      {".woff2", "font/woff2"},
        {".json", "application/json"},
    };
    for (const auto& [ending, type] : kTypes) {
        if (path.endsWith(QLatin1String(ending)))
            return type;
    }
    return "application/octet-stream";
}

// The longest request head looked at before a connection is handed on, and
// how long a client may take to send it.
constexpr qsizetype kMaxHeadBytes = 16 * 1024;
constexpr int kHeadTimeoutMs = 10000;
// What a connection may send beyond the answers it has had: a request head
// and a small form's body at most. A body streamed at the server is not kept.
constexpr qint64 kMaxUnansweredBytes = 64 * 1024;
// A kernel queue long enough for a burst of connections to wait for their turn.
constexpr int kListenBacklog = 1024;

QByteArray Header(const QByteArray& head, const QByteArray& name);

// An answer written straight to a connection that is then closed, for a
// request the HTTP server never sees.
void Refuse(QTcpSocket* socket, const QByteArray& status, const QByteArray& body = {})
{
    socket->write("HTTP/1.1 " + status + "\r\nContent-Length: " + QByteArray::number(body.size()) +
                  (body.isEmpty() ? QByteArray() : QByteArrayLiteral("\r\nContent-Type: application/json")) +
                  "\r\nConnection: close\r\n\r\n" + body);
    socket->disconnectFromHost();
}

// Holds at most `bound` connections: at the bound, the one that has gone
// longest without an answer (a client that opened and went quiet, or dribbles
// its head) makes room for the newcomer, so idle connections cannot lock the
// others out. Looks at each first request's head: a WebSocket upgrade goes to
// the upgrade handler (Qt HttpServer 6.4 as Debian builds it does not upgrade
// itself), anything else to the HTTP server.
class BoundedTcpServer : public QTcpServer {
public:
    using Upgrade = std::function<void(QTcpSocket*, const QByteArray& head)>;
    BoundedTcpServer(int bound, Upgrade upgrade, QObject* parent) : QTcpServer(parent), m_bound(bound), m_upgrade(std::move(upgrade))
    {
        setListenBacklogSize(kListenBacklog);
        // Out of descriptors, Qt stops accepting for good: try again shortly.
        connect(this, &QTcpServer::acceptError, this, [this] { QTimer::singleShot(1000, this, &QTcpServer::resumeAccepting); });
    }

    // A connection was answered: it is among the last to make room, and may send again.
    void answered(QTcpSocket* socket)
    {
        const auto it = m_connections.find(socket);
        if (it != m_connections.end()) {
            it->lastAnswer = m_clock.elapsed();
            it->unanswered = 0;
        }
    }

    // A connection now held by the live feed: never made room by.
    void keep(QTcpSocket* socket) { m_connections.remove(socket); }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor) || (m_open >= m_bound && !makeRoom())) {
            socket->abort();
            socket->deleteLater();
            return;
        }
        ++m_open;
        m_connections.insert(socket, {m_clock.elapsed(), 0});
        connect(socket, &QObject::destroyed, this, [this, socket] {
            --m_open;
            m_connections.remove(socket);
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { lookAtHead(socket); });
        // A client that never finishes its first request does not keep its place.
        QTimer::singleShot(kHeadTimeoutMs, socket, [socket] {
            if (!socket->property("handedOn").toBool())
                socket->abort();
        });
    }

private:
    struct Connection {
        qint64 lastAnswer;  // ms on m_clock: when accepted or last answered
        qint64 unanswered;  // bytes received since
    };

    bool makeRoom()
    {
        auto stalest = m_connections.end();
        for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
            if (stalest == m_connections.end() || it->lastAnswer < stalest->lastAnswer)
                stalest = it;
        }
        if (stalest == m_connections.end())
            return false;
        QTcpSocket* socket = stalest.key();
        m_connections.erase(stalest);
        socket->abort();
        return true;
    }

    void lookAtHead(QTcpSocket* socket)
    {
        const QByteArray head = socket->peek(kMaxHeadBytes);
        const qsizetype end = head.indexOf("\r\n\r\n");
        if (end < 0 && head.size() < kMaxHeadBytes)
            return;  // more to come
        socket->setProperty("handedOn", true);
        disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
        if (end < 0) {
            Refuse(socket, "431 Request Header Fields Too Large", R"({"error":"the request head is over 16 KiB"})");
            return;
        }
        if (IsWebSocketUpgrade(head.left(end))) {
            m_upgrade(socket, head.left(end));
            return;
        }
        const QByteArray length = Header(head.left(end), "content-length");
        if ((!length.isEmpty() && length.toLongLong() > kMaxUnansweredBytes - kMaxHeadBytes) ||
            !Header(head.left(end), "transfer-encoding").isEmpty()) {
            Refuse(socket, "413 Content Too Large", R"({"error":"a request body is at most 48 KiB, sent with Content-Length"})");
            return;
        }
        // Before the HTTP server's own reader, which takes every byte there is.
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { count(socket); });
        addPendingConnection(socket);
        Q_EMIT newConnection();
        // The bytes were only looked at: the HTTP server reads them now.
        Q_EMIT socket->readyRead();
    }

    void count(QTcpSocket* socket)
    {
        const auto it = m_connections.find(socket);
        if (it == m_connections.end())
            return;
        it->unanswered += socket->bytesAvailable();
        if (it->unanswered > kMaxUnansweredBytes)
            socket->abort();
    }

    static bool IsWebSocketUpgrade(const QByteArray& head)
    {
        for (const QByteArray& line : head.split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == "upgrade" && line.mid(colon + 1).trimmed().toLower() == "websocket")
                return true;
        }
        return false;
    }

    int m_bound;
    Upgrade m_upgrade;
    int m_open = 0;
    QHash<QTcpSocket*, Connection> m_connections;  // those that may make room
    QElapsedTimer m_clock{[] {
        QElapsedTimer t;
        t.start();
        return t;
    }()};
};

// Sends a file's bytes after an answer's head, a chunk at a time as the
// client takes them, so a download of any size holds little memory.
class FileSender : public QObject {
public:
    FileSender(std::unique_ptr<QIODevice> file, QTcpSocket* socket) : QObject(socket), m_file(std::move(file)), m_socket(socket)
    {
        connect(socket, &QTcpSocket::bytesWritten, this, &FileSender::more);
        more();
    }

private:
    static constexpr qint64 kChunk = 64 * 1024;

    void more()
    {
        while (m_socket->bytesToWrite() < 4 * kChunk) {
            const QByteArray chunk = m_file->read(kChunk);
            if (chunk.isEmpty()) {
                m_socket->disconnectFromHost();
                deleteLater();
                return;
            }
            m_socket->write(chunk);
        }
    }

    std::unique_ptr<QIODevice> m_file;
    QTcpSocket* m_socket;
};

// The request line's target and the named header of a request head.
QByteArray Target(const QByteArray& head)
{
    const QList<QByteArray> parts = head.left(head.indexOf("\r\n")).split(' ');
    return parts.size() == 3 ? parts[1] : QByteArray();
}

QByteArray Header(const QByteArray& head, const QByteArray& name)
{
    for (const QByteArray& line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == name)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

}  // namespace

WebServer::WebServer(Archive& archive, LimitTable limits, std::optional<std::string> token, QObject* parent)
    : QAbstractHttpServer(parent),
      m_api(archive, limits),
      m_live(archive),
      m_token(std::move(token)),
      m_session(m_token ? SessionValue(*m_token) : QByteArray()),
      m_webSockets(QStringLiteral("nixa-archive"), QWebSocketServer::NonSecureMode)
{
    // The one map of what may be served: a path not in it is a 404, whatever dots or slashes it holds.
    QDirIterator it(kResourceRoot, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString resource = it.next();
        m_files.insert(resource.mid(kResourceRoot.size()), resource);
    }
    if (m_files.contains(QStringLiteral("/index.html")))
        m_files.insert(QStringLiteral("/"), m_files.value(QStringLiteral("/index.html")));
    connect(&m_webSockets, &QWebSocketServer::newConnection, this, [this] {
        while (m_webSockets.hasPendingConnections())
            m_live.add(std::unique_ptr<QWebSocket>(m_webSockets.nextPendingConnection()));
    });
}

WebServer::~WebServer() = default;

QByteArray WebServer::SessionValue(const std::string& token)
{
    // Keyed by the token: the cookie tells nothing of it and changes with it.
    return QMessageAuthenticationCode::hash(QByteArrayLiteral("nixa-archive serve session"), QByteArray::fromStdString(token),
                                            QCryptographicHash::Sha256)
        .toHex();
}

bool WebServer::authorized(const QByteArray& authorization, const QByteArray& cookies) const
{
    if (!m_token)
        return true;
    if (!authorization.isEmpty())
        return BearerMatches(authorization, *m_token);
    const QByteArray session = CookieValue(cookies, kSessionCookie);
    return !session.isEmpty() && SameDigest(session, m_session);
}

WebReply WebServer::login(const QHttpServerRequest& request)
{
    if (!m_token)
        return WebApi::error(404, "no token is set: nothing to log in to");
    // Another site's page must not log its visitor in here.
    const QByteArray origin = request.value(QByteArrayLiteral("origin"));
    if (!origin.isEmpty() && QUrl(QString::fromLatin1(origin)).authority().toLatin1() != request.value(QByteArrayLiteral("host")))
        return WebApi::error(403, "a login from another site's page");
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    while (!m_failedLogins.empty() && m_failedLogins.front() < now - 60000)
        m_failedLogins.pop_front();
    if (m_failedLogins.size() >= static_cast<std::size_t>(kMaxFailedLoginsPerMinute))
        return WebApi::error(429, "too many wrong tokens: wait a minute");
    const QByteArray body = request.body();
    if (body.size() > kMaxLoginBytes)
        return WebApi::error(400, "a login is a token, not more");
    const QUrlQuery form(QString::fromUtf8(body));
    const QString token = form.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
    if (token.isEmpty() || !SameDigest(token.toUtf8(), QByteArray::fromStdString(*m_token))) {
        m_failedLogins.push_back(now);
        return WebApi::error(401, "wrong token");
    }
    WebReply reply(200, QByteArrayLiteral("application/json"), QByteArrayLiteral("{}"));
    reply.headers.append({QByteArrayLiteral("Set-Cookie"),
                          kSessionCookie + '=' + m_session + "; Path=/; Max-Age=31536000; HttpOnly; SameSite=Strict"});
    return reply;
}

Result<quint16> WebServer::start(const QHostAddress& address, quint16 port)
{
    auto* server = new BoundedTcpServer(kMaxConnections, [this](QTcpSocket* socket, const QByteArray& head) { upgrade(socket, head); }, this);
    if (!server->listen(address, port)) {
        const std::string why = server->errorString().toStdString();
        delete server;
        return Fail("cannot listen on " + address.toString().toStdString() + ":" + std::to_string(port) + ": " + why);
    }
    bind(server);
    m_tcp = server;
    return server->serverPort();
}

WebReply WebServer::staticFile(const QString& path) const
{
    const auto it = m_files.constFind(path);
    if (it == m_files.constEnd())
        return WebApi::error(404, "no such path");
    QFile file(*it);
    if (!file.open(QIODevice::ReadOnly))
        return WebApi::error(404, "no such path");
    return {200, MimeType(*it), file.readAll()};
}

bool WebServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    if (socket->bytesToWrite() > kMaxUnsentBytes) {
        socket->abort();
        return true;
    }
    static_cast<BoundedTcpServer*>(m_tcp)->answered(socket);
    WebReply reply;
    const QString path = request.url().path();
    const bool isAuthorized = authorized(request.value(QByteArrayLiteral("authorization")), request.value(QByteArrayLiteral("cookie")));
    const bool isPublic = std::find(std::begin(kPublicFiles), std::end(kPublicFiles), path) != std::end(kPublicFiles);
    const auto method = request.method();
    if (method == QHttpServerRequest::Method::Post && path == QLatin1String("/api/v1/login"))
        reply = login(request);
    else if (method != QHttpServerRequest::Method::Get && method != QHttpServerRequest::Method::Head)
        reply = WebApi::error(405, "only GET is served");
    else if (!isAuthorized && !isPublic && IsPage(path) && m_files.contains(path) &&
             request.value(QByteArrayLiteral("authorization")).isEmpty()) {
        // A browser without the cookie is shown the login form.
        reply = WebApi::error(303, "log in first: /login.html");
        reply.headers.append({QByteArrayLiteral("Location"), QByteArrayLiteral("/login.html")});
    } else if (!isAuthorized && !isPublic)
        reply = WebApi::error(401, "a token is needed: Authorization: Bearer TOKEN");
    else if (path.startsWith(QLatin1String("/api/")))
        reply = m_api.answer(path, request.query());
    else
        reply = staticFile(path);

    QHttpServerResponder responder = makeResponder(request, socket);
    responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(reply.status));
    responder.writeHeader(QByteArrayLiteral("Content-Type"), reply.contentType);
    const qint64 length = reply.stream ? reply.stream->size() : reply.body.size();
    responder.writeHeader(QByteArrayLiteral("Content-Length"), QByteArray::number(length));
    responder.writeHeader(QByteArrayLiteral("Content-Security-Policy"), kContentSecurityPolicy);
    responder.writeHeader(QByteArrayLiteral("X-Content-Type-Options"), QByteArrayLiteral("nosniff"));
    responder.writeHeader(QByteArrayLiteral("Referrer-Policy"), QByteArrayLiteral("no-referrer"));
    responder.writeHeader(QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store"));
    if (reply.status == 401)
        responder.writeHeader(QByteArrayLiteral("WWW-Authenticate"), QByteArrayLiteral("Bearer"));
    if (reply.status == 405)
        responder.writeHeader(QByteArrayLiteral("Allow"), QByteArrayLiteral("GET, HEAD"));
    for (const auto& [name, value] : reply.headers)
        responder.writeHeader(name, value);
    // A download is the connection's last answer: nothing else is written between its chunks.
    if (reply.stream)
        responder.writeHeader(QByteArrayLiteral("Connection"), QByteArrayLiteral("close"));
    if (method == QHttpServerRequest::Method::Head || reply.stream)
        responder.writeBody(QByteArray());
    else
        responder.writeBody(reply.body);
    if (reply.stream && method != QHttpServerRequest::Method::Head)
        new FileSender(std::move(reply.stream), socket);
    return true;
}

void WebServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket)
{
    const WebReply reply = WebApi::error(404, "no such path");
    makeResponder(request, socket).write(reply.body, reply.contentType, QHttpServerResponder::StatusCode::NotFound);
}

void WebServer::upgrade(QTcpSocket* socket, const QByteArray& head)
{
    const QUrl target(QString::fromLatin1(Target(head)));
    const QByteArray origin = Header(head, "origin");
    QByteArray refusal;
    if (target.path() != QLatin1String("/api/v1/live"))
        refusal = "404 Not Found";
    else if (!authorized(Header(head, "authorization"), Header(head, "cookie")))
        refusal = "401 Unauthorized";
    // A page of another site must not read the feed through the visitor's browser.
    else if (!origin.isEmpty() && QUrl(QString::fromLatin1(origin)).authority().toLatin1() != Header(head, "host"))
        refusal = "403 Forbidden";
    if (!refusal.isEmpty()) {
        Refuse(socket, refusal);
        return;
    }
    static_cast<BoundedTcpServer*>(m_tcp)->keep(socket);
    m_webSockets.handleConnection(socket);
}

}  // namespace nixa

#include "web/web_server.h"

#include <QDirIterator>
#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>

#include <cstdio>

namespace nixa {

namespace {

// Pages, scripts and styles from this program only; no frames, no other origin.
const QByteArray kContentSecurityPolicy = QByteArrayLiteral(
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
    "font-src 'self'; object-src 'none'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'");

const QString kResourceRoot = QStringLiteral(":/web/pages");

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

// Closes connections beyond the bound as they come, before any byte is read.
class BoundedTcpServer : public QTcpServer {
public:
    BoundedTcpServer(int bound, QObject* parent) : QTcpServer(parent), m_bound(bound) {}

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor) || m_open >= m_bound) {
            socket->abort();
            socket->deleteLater();
            return;
        }
        ++m_open;
        connect(socket, &QObject::destroyed, this, [this] { --m_open; });
        addPendingConnection(socket);
    }

private:
    int m_bound;
    int m_open = 0;
};

}  // namespace

WebServer::WebServer(Archive& archive, LimitTable limits, std::optional<std::string> token, QObject* parent)
    : QAbstractHttpServer(parent), m_api(archive, limits), m_live(archive), m_token(std::move(token))
{
    // The one map of what may be served: a path not in it is a 404, whatever dots or slashes it holds.
    QDirIterator it(kResourceRoot, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString resource = it.next();
        m_files.insert(resource.mid(kResourceRoot.size()), resource);
    }
    if (m_files.contains(QStringLiteral("/index.html")))
        m_files.insert(QStringLiteral("/"), m_files.value(QStringLiteral("/index.html")));
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, &WebServer::takeWebSocket);
}

WebServer::~WebServer() = default;

Result<quint16> WebServer::start(const QHostAddress& address, quint16 port)
{
    auto* server = new BoundedTcpServer(kMaxConnections, this);
    if (!server->listen(address, port)) {
        const std::string why = server->errorString().toStdString();
        delete server;
        return Fail("cannot listen on " + address.toString().toStdString() + ":" + std::to_string(port) + ": " + why);
    }
    bind(server);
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
    WebReply reply;
    const QString path = request.url().path();
    const bool authorized = !m_token || BearerMatches(request.value(QByteArrayLiteral("authorization")), *m_token);
    if (request.method() != QHttpServerRequest::Method::Get && request.method() != QHttpServerRequest::Method::Head)
        reply = WebApi::error(405, "only GET is served");
    else if (!authorized)
        reply = WebApi::error(401, "a token is needed: Authorization: Bearer TOKEN");
    else if (path.startsWith(QLatin1String("/api/")))
        reply = m_api.answer(path, request.query());
    else
        reply = staticFile(path);

    QHttpServerResponder responder = makeResponder(request, socket);
    responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(reply.status));
    responder.writeHeader(QByteArrayLiteral("Content-Type"), reply.contentType);
    responder.writeHeader(QByteArrayLiteral("Content-Length"), QByteArray::number(reply.body.size()));
    responder.writeHeader(QByteArrayLiteral("Content-Security-Policy"), kContentSecurityPolicy);
    responder.writeHeader(QByteArrayLiteral("X-Content-Type-Options"), QByteArrayLiteral("nosniff"));
    responder.writeHeader(QByteArrayLiteral("Referrer-Policy"), QByteArrayLiteral("no-referrer"));
    responder.writeHeader(QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store"));
    if (reply.status == 401)
        responder.writeHeader(QByteArrayLiteral("WWW-Authenticate"), QByteArrayLiteral("Bearer"));
    if (reply.status == 405)
        responder.writeHeader(QByteArrayLiteral("Allow"), QByteArrayLiteral("GET, HEAD"));
    if (request.method() == QHttpServerRequest::Method::Head)
        responder.writeBody(QByteArray());
    else
        responder.writeBody(reply.body);
    return true;
}

void WebServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket)
{
    const WebReply reply = WebApi::error(404, "no such path");
    makeResponder(request, socket).write(reply.body, reply.contentType, QHttpServerResponder::StatusCode::NotFound);
}

void WebServer::takeWebSocket()
{
    while (hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> socket = nextPendingWebSocketConnection();
        const QNetworkRequest request = socket->request();
        const QByteArray origin = request.rawHeader("Origin");
        const QByteArray host = request.rawHeader("Host");
        QString refusal;
        if (socket->requestUrl().path() != QLatin1String("/api/v1/live"))
            refusal = QStringLiteral("no such path");
        else if (m_token && !BearerMatches(request.rawHeader("Authorization"), *m_token))
            refusal = QStringLiteral("a token is needed");
        // A page of another site must not read the feed through the visitor's browser.
        else if (!origin.isEmpty() && QUrl(QString::fromLatin1(origin)).authority().toLatin1() != host)
            refusal = QStringLiteral("another origin");
        if (!refusal.isEmpty()) {
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated, refusal);
            socket.release()->deleteLater();
            continue;
        }
        m_live.add(std::move(socket));
    }
}

}  // namespace nixa

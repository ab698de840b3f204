#pragma once

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QHash>
#include <QString>
#include <QWebSocketServer>

#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "decoder/result.h"
#include "web/api.h"
#include "web/live_feed.h"
#include "web/serve_settings.h"

class QTcpServer;

namespace nixa {

// nixa-archive serve: the API, the live feed and the pages compiled into the
// program, over HTTP. Only GET; every answer carries the same security headers
// and none allows another origin.
class WebServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    // Open connections beyond this make room by closing the one that has
    // gone longest without an answer.
    static constexpr int kMaxConnections = 512;
    // A connection whose unsent answers pass this is ended: a client that
    // asks and never reads holds no more memory than that.
    static constexpr qint64 kMaxUnsentBytes = 16 << 20;

    WebServer(Archive& archive, LimitTable limits, std::optional<std::string> token, QObject* parent = nullptr);
    ~WebServer() override;

    // Listens; the port taken (the one given, or a free one for 0).
    Result<quint16> start(const QHostAddress& address, quint16 port);

    WebApi& api() { return m_api; }

    // The login cookie a browser gets for the token: a keyed digest of it, so
    // the cookie never holds the token and changes when the token does.
    static QByteArray SessionValue(const std::string& token);

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    // A first request that asks for a WebSocket: the live feed, or a refusal.
    void upgrade(QTcpSocket* socket, const QByteArray& head);
    WebReply staticFile(const QString& path) const;
    // POST /api/v1/login: the token from the login form, once; a cookie for it.
    WebReply login(const QHttpServerRequest& request);
    // The token as a Bearer header or the login cookie.
    bool authorized(const QByteArray& authorization, const QByteArray& cookies) const;

    WebApi m_api;
    LiveFeed m_live;
    std::optional<std::string> m_token;
    QByteArray m_session;                // the login cookie's value, with a token
    std::deque<qint64> m_failedLogins;   // when, for the last minute's
    QHash<QString, QString> m_files;  // URL path -> resource
    QWebSocketServer m_webSockets;
    QTcpServer* m_tcp = nullptr;  // the listening server, which keeps account of its connections
};

}  // namespace nixa

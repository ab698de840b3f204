#pragma once

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QHash>
#include <QString>
#include <QWebSocketServer>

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

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    // A first request that asks for a WebSocket: the live feed, or a refusal.
    void upgrade(QTcpSocket* socket, const QByteArray& head);
    WebReply staticFile(const QString& path) const;

    WebApi m_api;
    LiveFeed m_live;
    std::optional<std::string> m_token;
    QHash<QString, QString> m_files;  // URL path -> resource
    QWebSocketServer m_webSockets;
    QTcpServer* m_tcp = nullptr;  // the listening server, which keeps account of its connections
};

}  // namespace nixa

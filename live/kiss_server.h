#pragma once

#include <QByteArrayView>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTcpServer>

#include <chrono>
#include <vector>

#include "decoder/result.h"

class QTcpSocket;

namespace nixa {

// Where the re-served stream listens: [HOST:]PORT, 127.0.0.1 without a HOST.
struct ServeAddress {
    QHostAddress host;
    quint16 port = 0;
    QString name() const;
};
Result<ServeAddress> ParseServeAddress(const QString& text);

// Serves the recorded stream to KISS clients: each gets every byte recorded
// from the moment it connected (each beacon after its 0x09 timestamp frame).
// Nothing here waits for a client: one that falls 4 MiB behind is dropped, and
// the others and the recording go on as before. Since each may hold that much,
// the clients are bounded; a new one takes the place of the oldest one sent
// nothing for a while, and only when none is idle is it refused.
class KissServer : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 kMaxBehind = 4 * 1024 * 1024;
    // What all clients together may hold waiting.
    static constexpr qint64 kMaxWaiting = 256 * 1024 * 1024;
    static constexpr int kMaxClients = static_cast<int>(kMaxWaiting / kMaxBehind);
    static constexpr std::chrono::milliseconds kIdleTime{60 * 1000};

    explicit KissServer(QObject* parent = nullptr);
    ~KissServer() override;

    // Fails with "cannot serve KISS on <address>: <reason>".
    Result<> listen(const ServeAddress& address);
    void close();
    quint16 port() const { return m_server.serverPort(); }
    int clientCount() const { return static_cast<int>(m_clients.size()); }
    // How many clients at once, and how long one sent nothing before a new one may take its place.
    void setLimits(int maxClients, std::chrono::milliseconds idleTime);

    // Bytes just recorded: whole KISS frames.
    void send(QByteArrayView bytes);

signals:
    // "KISS client <peer> connected", "... gone", "... dropped: 4 MiB behind",
    // "... dropped: nothing sent for 60 s; its place goes to <peer>", "... refused: already 64 clients".
    void message(const QString& line);

private:
    struct Client {
        QTcpSocket* socket;
        std::chrono::steady_clock::time_point lastSent;  // or when it connected
    };

    void accept();
    // Drops the client that connected first among those sent nothing for the
    // idle time; false when there is none.
    bool makeRoom(const QString& newcomer);
    void remove(QTcpSocket* client, const QString& why);

    QTcpServer m_server;
    std::vector<Client> m_clients;
    QString m_name;
    int m_maxClients = kMaxClients;
    std::chrono::milliseconds m_idleTime = kIdleTime;
};

}  // namespace nixa

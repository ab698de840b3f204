#pragma once

#include <QByteArrayView>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTcpServer>

#include <optional>
#include <vector>

class QTcpSocket;

namespace nixa {

// Where the re-served stream listens: [HOST:]PORT, 127.0.0.1 without a HOST.
struct ServeAddress {
    QHostAddress host;
    quint16 port = 0;
    QString name() const;
};
std::optional<ServeAddress> ParseServeAddress(const QString& text, QString* reason);

// Serves the recorded stream to any number of KISS clients: each gets every
// byte recorded from the moment it connected (each beacon after its 0x09
// timestamp frame). Nothing here waits for a client: one that falls 4 MiB
// behind is dropped, and the others and the recording go on as before.
class KissServer : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 kMaxBehind = 4 * 1024 * 1024;
    static constexpr int kMaxClients = 64;

    explicit KissServer(QObject* parent = nullptr);
    ~KissServer() override;

    // error: "cannot serve on <address>: <reason>".
    bool listen(const ServeAddress& address, QString& error);
    void close();
    quint16 port() const { return m_server.serverPort(); }
    int clientCount() const { return static_cast<int>(m_clients.size()); }

    // Bytes just recorded: whole KISS frames.
    void send(QByteArrayView bytes);

signals:
    // "KISS client <peer> connected", "... gone", "... dropped: 4 MiB behind".
    void message(const QString& line);

private:
    void accept();
    void remove(QTcpSocket* client, const QString& why);

    QTcpServer m_server;
    std::vector<QTcpSocket*> m_clients;
    QString m_name;
};

}  // namespace nixa

#pragma once

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <vector>

class QWebSocket;

namespace nixa {

class Archive;

// WS /api/v1/live: the receptions the archive gains, pushed to every open
// socket as one JSON text message each. A PostgreSQL archive tells when a
// writer commits receptions (LISTEN); SQLite is asked for its newest
// reception once a second. A client that falls far behind is let go.
class LiveFeed : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxClients = 256;
    // A client's unsent messages beyond this end its socket: a reader that
    // does not read holds no more of the server's memory than that.
    static constexpr qint64 kMaxBacklogBytes = 1 << 20;

    explicit LiveFeed(Archive& archive, QObject* parent = nullptr);
    ~LiveFeed() override;

    void add(std::unique_ptr<QWebSocket> socket);
    int clients() const { return static_cast<int>(m_clients.size()); }

private:
    void poll();
    void sendRound();
    void send(const QString& message);
    void drop(QWebSocket* socket);

    Archive& m_archive;
    QTimer m_timer;
    std::int64_t m_seen = -1;  // the newest reception sent; -1 before the first look
    std::int64_t m_newest = -1;  // the newest in the archive at the last look
    int m_rounds = 0;            // rounds sent since that look
    std::vector<std::unique_ptr<QWebSocket>> m_clients;
};

}  // namespace nixa

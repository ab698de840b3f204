#include "web/live_feed.h"

#include <QWebSocket>

#include <algorithm>
#include <cstdio>
#include <string>

#include "archive/archive.h"
#include "web/api.h"

namespace nixa {

namespace {

constexpr int kPollMs = 1000;
// With PostgreSQL's notices, a look now and then all the same: a writer of an
// older program sends none, and a connection lost and made again forgets its LISTEN.
constexpr int kNotifiedPollMs = 30000;
constexpr int kReceptionsPerPoll = 1000;
// A big import is passed on over several polls, so the server keeps answering meanwhile.
constexpr int kRoundsPerPoll = 5;

void AppendJsonText(std::string& out, const std::string& text)
{
    out += '"';
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

}  // namespace

LiveFeed::LiveFeed(Archive& archive, QObject* parent) : QObject(parent), m_archive(archive)
{
    const Result<bool> notified = m_archive.listenForReceptions([this] { poll(); });
    if (!notified)
        std::fprintf(stderr, "nixa-archive: serve: %s; looking for new receptions once a second\n", notified.error().c_str());
    m_timer.setInterval(notified && *notified ? kNotifiedPollMs : kPollMs);
    connect(&m_timer, &QTimer::timeout, this, &LiveFeed::poll);
    m_timer.start();
    poll();
}

LiveFeed::~LiveFeed() = default;

void LiveFeed::add(std::unique_ptr<QWebSocket> socket)
{
    if (clients() >= kMaxClients) {
        socket->close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("too many live clients"));
        socket.release()->deleteLater();
        return;
    }
    QWebSocket* raw = socket.get();
    connect(raw, &QWebSocket::disconnected, this, [this, raw] { drop(raw); });
    // Nothing a client sends is read; a flood of it is not kept either.
    raw->setMaxAllowedIncomingMessageSize(1024);
    raw->setMaxAllowedIncomingFrameSize(1024);
    m_clients.push_back(std::move(socket));
}

void LiveFeed::drop(QWebSocket* socket)
{
    const auto it = std::find_if(m_clients.begin(), m_clients.end(), [socket](const auto& c) { return c.get() == socket; });
    if (it == m_clients.end())
        return;
    it->release()->deleteLater();
    m_clients.erase(it);
}

void LiveFeed::poll()
{
    const Result<std::int64_t> newest = m_archive.newestReceptionId();
    if (!newest) {
        std::fprintf(stderr, "nixa-archive: serve: %s\n", newest.error().c_str());
        return;
    }
    if (m_seen < 0 || *newest < m_seen) {
        m_seen = *newest;
        return;
    }
    m_newest = *newest;
    m_rounds = 0;
    sendRound();
}

void LiveFeed::sendRound()
{
    if (m_newest <= m_seen)
        return;
    std::int64_t last = m_seen;
    int rows = 0;
    const Result<> read = m_archive.receptionsAfter(m_seen, kReceptionsPerPoll, [&](std::int64_t id, const TimedReception& r) {
        last = id;
        ++rows;
        if (m_clients.empty())
            return;
        std::string message = "{\"id\":" + std::to_string(id) + ",\"station\":";
        AppendJsonText(message, r.station);
        message += ",\"beacon\":";
        AppendArchivedJsonLine(message, 1, ArchivedBeacon{r.frame, {}, r.rxMs, std::nullopt});
        message.back() = '}';  // in place of the line's end
        send(QString::fromStdString(message));
    });
    if (!read) {
        std::fprintf(stderr, "nixa-archive: serve: %s\n", read.error().c_str());
        return;
    }
    // Receptions without a time are not sent; the rest of the way is seen.
    m_seen = rows < kReceptionsPerPoll ? m_newest : last;
    for (const auto& client : m_clients)
        client->flush();
    // The next round on the next turn of the event loop: what was written so
    // far leaves first, so a client that reads never counts as behind, and
    // HTTP clients are answered between rounds.
    if (++m_rounds < kRoundsPerPoll && m_newest > m_seen)
        QTimer::singleShot(0, this, &LiveFeed::sendRound);
}

void LiveFeed::send(const QString& message)
{
    std::vector<QWebSocket*> behind;
    for (const auto& client : m_clients) {
        if (client->bytesToWrite() > kMaxBacklogBytes)
            behind.push_back(client.get());
        else
            client->sendTextMessage(message);
    }
    for (QWebSocket* socket : behind) {
        socket->abort();
        drop(socket);
    }
}

}  // namespace nixa

#include "live/kiss_server.h"

#include <QTcpSocket>

#include <algorithm>

namespace nixa {

namespace {

QString Peer(const QTcpSocket& client)
{
    const QHostAddress address = client.peerAddress();
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol ? "[" + address.toString() + "]" : address.toString();
    return host + ":" + QString::number(client.peerPort());
}

}  // namespace

QString ServeAddress::name() const
{
    const QString text = host.toString();
    return (host.protocol() == QAbstractSocket::IPv6Protocol ? "[" + text + "]" : text) + ":" + QString::number(port);
}

Result<ServeAddress> ParseServeAddress(const QString& text)
{
    ServeAddress address;
    address.host = QHostAddress(QHostAddress::LocalHost);
    QString portText = text;
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon >= 0) {
        QString host = text.left(colon);
        if (host.startsWith(u'[') && host.endsWith(u']'))
            host = host.mid(1, host.size() - 2);
        if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
            host = QStringLiteral("127.0.0.1");
        if (!address.host.setAddress(host))
            return Fail(("'" + text + "': the HOST of [HOST:]PORT must be an IP address (127.0.0.1, 0.0.0.0, ::1)").toStdString());
        portText = text.mid(colon + 1);
    }
    bool number = false;
    const uint port = portText.toUInt(&number);
    if (!number || port < 1 || port > 65535 || portText.startsWith(u'+'))
        return Fail(("'" + text + "' is not [HOST:]PORT with a PORT from 1 to 65535").toStdString());
    address.port = static_cast<quint16>(port);
    return address;
}

KissServer::KissServer(QObject* parent) : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &KissServer::accept);
}

KissServer::~KissServer()
{
    blockSignals(true);
    close();
}

Result<> KissServer::listen(const ServeAddress& address)
{
    m_name = address.name();
    if (m_server.listen(address.host, address.port))
        return {};
    return Fail(("cannot serve KISS on " + m_name + ": " + m_server.errorString()).toStdString());
}

void KissServer::close()
{
    m_server.close();
    while (!m_clients.empty())
        remove(m_clients.back().socket, {});
}

void KissServer::setLimits(int maxClients, std::chrono::milliseconds idleTime)
{
    m_maxClients = maxClients;
    m_idleTime = idleTime;
}

void KissServer::accept()
{
    while (QTcpSocket* client = m_server.nextPendingConnection()) {
        const QString peer = Peer(*client);
        if (static_cast<int>(m_clients.size()) >= m_maxClients && !makeRoom(peer)) {
            emit message("KISS client " + peer + " refused: already " + QString::number(m_maxClients) + " clients");
            client->abort();
            client->deleteLater();
            continue;
        }
        client->setParent(this);
        m_clients.push_back({client, std::chrono::steady_clock::now()});
        emit message("KISS client " + peer + " connected");
        // What a client sends is not read: KISS clients here only listen.
        connect(client, &QIODevice::readyRead, client, [client] { client->skip(client->bytesAvailable()); });
        connect(client, &QAbstractSocket::disconnected, this, [this, client] { remove(client, "gone"); });
        connect(client, &QAbstractSocket::errorOccurred, this, [this, client] {
            if (client->error() != QAbstractSocket::RemoteHostClosedError)
                remove(client, "gone: " + client->errorString());
        });
    }
}

bool KissServer::makeRoom(const QString& newcomer)
{
    const auto now = std::chrono::steady_clock::now();
    // In the order they connected.
    const auto idle = std::find_if(m_clients.begin(), m_clients.end(), [&](const Client& client) { return now - client.lastSent >= m_idleTime; });
    if (idle == m_clients.end())
        return false;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - idle->lastSent).count();
    remove(idle->socket, "dropped: nothing sent for " + QString::number(seconds) + " s; its place goes to " + newcomer);
    return true;
}

void KissServer::remove(QTcpSocket* client, const QString& why)
{
    const auto found = std::find_if(m_clients.begin(), m_clients.end(), [client](const Client& c) { return c.socket == client; });
    if (found == m_clients.end())
        return;
    m_clients.erase(found);
    if (!why.isEmpty())
        emit message("KISS client " + Peer(*client) + " " + why);
    client->disconnect(this);
    client->abort();
    client->deleteLater();
}

void KissServer::send(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return;
    const auto now = std::chrono::steady_clock::now();
    const std::vector<Client> clients = m_clients;
    for (const Client& client : clients) {
        QTcpSocket* socket = client.socket;
        // Whatever the kernel does not take waits in the socket's buffer, bounded here.
        if (socket->bytesToWrite() + bytes.size() > kMaxBehind) {
            remove(socket, "dropped: 4 MiB behind");
            continue;
        }
        socket->write(bytes.data(), bytes.size());
        // Now, not when the event loop next runs: a burst read in one go would
        // otherwise pile up here and count against a client that keeps up.
        socket->flush();
    }
    for (Client& client : m_clients)
        client.lastSent = now;
}

}  // namespace nixa

#include "tests/support/kiss_server.h"

#include <QCoreApplication>

namespace nixa::test {

KissServer::KissServer()
{
    m_server.listen(QHostAddress::LocalHost, 0);
    m_port = m_server.serverPort();
}

bool KissServer::waitForClient()
{
    if (!SpinUntil([&] { return m_server.hasPendingConnections(); }))
        return false;
    m_client = m_server.nextPendingConnection();
    return m_client != nullptr;
}

void KissServer::send(const Bytes& bytes)
{
    if (!m_client)
        return;
    m_client->write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    SpinUntil([&] { return !m_client || m_client->bytesToWrite() == 0; });
    // Once more round the loop, for the reader to take what arrived.
    QCoreApplication::processEvents();
}

void KissServer::dropClient()
{
    if (!m_client)
        return;
    // Everything sent is written already, so the close is immediate and orderly.
    m_client->disconnectFromHost();
    m_client->deleteLater();
    m_client = nullptr;
}

void KissServer::close() { m_server.close(); }

bool KissServer::listen() { return m_server.listen(QHostAddress::LocalHost, m_port); }

}  // namespace nixa::test

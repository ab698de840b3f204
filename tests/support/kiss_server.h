#pragma once

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <ostream>

#include "tests/support/fixtures.h"

// Readable Qt texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QStringList& texts, std::ostream* out)
{
    *out << "{\n";
    for (const QString& text : texts)
        *out << "  \"" << text.toStdString() << "\"\n";
    *out << "}";
}

namespace nixa::test {

// A KISS server on 127.0.0.1 for one client at a time, on a port the system chose.
class KissServer {
public:
    KissServer();

    quint16 port() const { return m_port; }
    QString address() const { return "127.0.0.1:" + QString::number(m_port); }

    bool waitForClient();
    bool hasClient() const { return m_client && m_client->state() == QAbstractSocket::ConnectedState; }
    // Writes the bytes and runs the event loop until the kernel has them, so
    // that the next send reaches the reader in a read of its own.
    void send(const Bytes& bytes);
    void dropClient();
    // Stops listening, so that connecting is refused; listen() opens the same port again.
    void close();
    bool listen();

private:
    QTcpServer m_server;
    QPointer<QTcpSocket> m_client;
    quint16 m_port = 0;
};

}  // namespace nixa::test

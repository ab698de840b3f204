#pragma once

#include <QByteArray>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace nixa::test {

// A telemetry server on 127.0.0.1 as the community runs them: it takes form
// posts on /telemetry/, checks every field's form, and answers as the case
// says; an answer of status 0 is never sent (the connection stays open, silent).
class SidsServer {
public:
    struct Answer {
        Answer(int s = 201, QByteArray h = {}, QByteArray b = {}) : status(s), headers(std::move(h)), body(std::move(b)) {}
        int status;
        QByteArray headers;  // extra header lines, each ending in CRLF
        QByteArray body;
        QByteArray raw;      // sent instead of an HTTP answer, then the connection closed
        bool holdOpen = false;  // raw sent, the connection left open and silent
    };
    struct Request {
        std::map<QString, QString> fields;
        QString problem;  // what is wrong with its form; empty when nothing
        qint64 atMs = 0;
        int status = 0;
        QString path;  // of the request line
    };

    std::function<Answer(int n)> answer = [](int) { return Answer{}; };  // n counts requests from 1
    std::vector<Request> requests;

    SidsServer();
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/telemetry/"; }
    // Refuses connections until listen() opens the same port again.
    void close() { m_server.close(); }
    bool listen() { return m_server.listen(QHostAddress::LocalHost, m_port); }

    // The frames (hex) of the form posts answered with a 2xx, in order.
    std::vector<QString> delivered() const;

private:
    void read(QTcpSocket* client);
    static QByteArray Phrase(int status);
    static void check(const QByteArray& body, Request& request);

    QTcpServer m_server;
    quint16 m_port = 0;
    std::map<QTcpSocket*, QByteArray> m_buffers;
};

}  // namespace nixa::test

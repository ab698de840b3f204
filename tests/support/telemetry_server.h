#pragma once

#include <QByteArray>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace nixa::test {

// The community telemetry database's list of frames, on 127.0.0.1: GET
// /api/telemetry/?satellite=N&start=ISO&end=ISO, newest first, a page at a
// time, as a cursor object {"next", "previous", "results"} or as a bare list
// with a Link header. The cursor is an offset into the list as it stands when
// asked, so frames added meanwhile make the next page repeat frames of the
// last one, as the live database does.
class TelemetryServer {
public:
    enum class Paging { Cursor, Link };

    struct Frame {
        std::int64_t ms = 0;
        QByteArray hex;  // the frame as the list writes it
        QString observer = QStringLiteral("DL0ABC-JO62qm");
        std::optional<int> stationId = 7;
        QString appSource = QStringLiteral("network");
        std::optional<std::int64_t> observationId;
        int norad = 12345;
        QByteArray timestamp;  // the text sent instead of the time made from ms
        QByteArray json;       // the whole result sent instead, for a broken one
    };
    struct Answer {
        int status = 200;
        QByteArray headers;  // extra header lines, each ending in CRLF
        QByteArray body;
        bool silent = false;          // nothing is ever sent; the connection stays open
        std::int64_t streamBytes = 0;  // a body of this many bytes without a length, sent as fast as it is taken
    };
    struct Request {
        QByteArray target;  // path and query
        QByteArray authorization;
        int status = 0;
    };

    Paging paging = Paging::Cursor;
    int pageSize = 100;
    std::vector<Frame> frames;  // in any order
    // Asked before each request is answered (n counts from 1): an answer to
    // send instead of the page, or nothing for the page.
    std::function<std::optional<Answer>(int n, const Request& request)> intercept;
    // Called once a page is made, before it is sent (n counts from 1): frames may be added.
    std::function<void(int n)> afterPage;
    // Frames made when asked instead of held, for lists too long to keep: index
    // 0 the newest; the query's times and satellite are not looked at.
    std::int64_t generatedCount = 0;
    std::function<Frame(std::int64_t index)> generated;
    // With generated frames: each page's next is made as soon as a page is sent,
    // so that a request finds its page ready, as a database's would be.
    bool buildAhead = false;
    std::vector<Request> requests;

    TelemetryServer();
    // http://127.0.0.1:PORT
    std::string base() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    QString baseUrl() const { return QString::fromStdString(base()); }
    // How many pages were answered with frames.
    int pagesServed() const { return m_pages; }

    // A frame's 'frame' field as hex, in upper case.
    static QByteArray Hex(const QByteArray& bytes) { return bytes.toHex().toUpper(); }

private:
    void read(QTcpSocket* client);
    void answer(QTcpSocket* client, const QByteArray& target, const Request& request, int n);
    Answer page(const QByteArray& target);
    void sort(int satellite);

    quint16 m_port = 0;
    std::map<QTcpSocket*, QByteArray> m_buffers;
    std::vector<std::size_t> m_sorted;  // indices into frames, newest first
    std::size_t m_sortedFor = SIZE_MAX;
    int m_sortedSatellite = 0;
    int m_pages = 0;
    std::int64_t m_nextOffset = -1;  // of the page after the one made last; -1 after the last
    QByteArray m_nextTarget;
    std::optional<Answer> m_ahead;
    std::int64_t m_aheadOffset = -1;
    // Last, so that its connections, ending with it, find everything above still there.
    QTcpServer m_server;
};

}  // namespace nixa::test

#pragma once

#include <QByteArray>
#include <QString>
#include <QUrlQuery>

#include <string>

#include "archive/archive.h"
#include "decoder/limits.h"

namespace nixa {

// An answer before it meets a socket: status, type and body.
struct WebReply {
    int status = 200;
    QByteArray contentType;
    QByteArray body;
};

// At most this many buckets, beacons or passes in one answer.
inline constexpr int kMaxAnswerRows = 10000;

// The JSON API under /api/v1/, read-only over one archive. Every parameter is
// checked here, at the edge: anything a client sends is a 400 or a 404 with a
// JSON message, never a failure of the server.
class WebApi {
public:
    WebApi(Archive& archive, LimitTable limits);

    // The answer to GET path?query; a path outside the API is a 404.
    WebReply answer(const QString& path, const QUrlQuery& query);

    // {"error": message} with the status.
    static WebReply error(int status, const std::string& message);

private:
    WebReply stations(const QUrlQuery& query);
    WebReply latest(const QUrlQuery& query);
    WebReply beacons(const QUrlQuery& query);
    WebReply series(const QUrlQuery& query);
    WebReply passes(const QUrlQuery& query);
    // The archive failed: said in the log, answered without the driver's words.
    WebReply unavailable(const std::string& why);

    Archive& m_archive;
    LimitTable m_limits;
};

// The JSON Lines object of a beacon as nixa-archive export --json gives it.
void AppendArchivedJsonLine(std::string& out, int n, const ArchivedBeacon& beacon);

}  // namespace nixa

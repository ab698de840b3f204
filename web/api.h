#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrlQuery>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "archive/archive.h"
#include "decoder/limits.h"

namespace nixa {

// An answer before it meets a socket: status, type and body, or a file
// streamed as the client reads (a download); headers of its own besides.
struct WebReply {
    WebReply() = default;
    WebReply(int status, QByteArray contentType, QByteArray body)
        : status(status), contentType(std::move(contentType)), body(std::move(body))
    {
    }

    int status = 200;
    QByteArray contentType;
    QByteArray body;
    std::unique_ptr<QIODevice> stream;
    QList<QPair<QByteArray, QByteArray>> headers;
};

// The next pass over a station after an instant: acquisition and loss of
// signal (ms since 1970 UTC) and the highest elevation in degrees.
struct UpcomingPass {
    std::int64_t aosMs = 0;
    std::int64_t losMs = 0;
    double maxElevationDeg = 0;
};
// Finds it once orbital elements are known; nothing before that.
using NextPassFinder = std::function<std::optional<UpcomingPass>(const std::string& station, std::int64_t afterMs)>;

// At most this many buckets, beacons or passes in one answer.
inline constexpr int kMaxAnswerRows = 10000;
// A download holds at most this many beacons; it is written to a temporary
// file first and streamed from there, so memory stays flat.
inline constexpr std::int64_t kMaxDownloadBeacons = 1000000;

// The JSON API under /api/v1/, read-only over one archive. Every parameter is
// checked here, at the edge: anything a client sends is a 400 or a 404 with a
// JSON message, never a failure of the server.
class WebApi {
public:
    WebApi(Archive& archive, LimitTable limits);

    // The answer to GET path?query; a path outside the API is a 404.
    WebReply answer(const QString& path, const QUrlQuery& query);

    // Where stations' next passes come from; without one every "nextPass" is null.
    void setNextPassFinder(NextPassFinder finder) { m_nextPass = std::move(finder); }

    // {"error": message} with the status.
    static WebReply error(int status, const std::string& message);

private:
    WebReply stations(const QUrlQuery& query);
    WebReply latest(const QUrlQuery& query);
    WebReply beacons(const QUrlQuery& query);
    WebReply series(const QUrlQuery& query);
    WebReply passes(const QUrlQuery& query);
    WebReply channels(const QUrlQuery& query);
    WebReply download(const QUrlQuery& query);
    // The archive failed: said in the log, answered without the driver's words.
    WebReply unavailable(const std::string& why);

    Archive& m_archive;
    LimitTable m_limits;
    NextPassFinder m_nextPass;
};

// The JSON Lines object of a beacon as nixa-archive export --json gives it.
void AppendArchivedJsonLine(std::string& out, int n, const ArchivedBeacon& beacon);

}  // namespace nixa

#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <optional>

#include "decoder/result.h"
#include "network/telemetry_page.h"

class QNetworkReply;

namespace nixa {

// Which frames to list.
struct TelemetryQuery {
    QUrl base;  // the database's address, e.g. https://db.satnogs.org
    std::int64_t norad = 0;
    std::optional<std::int64_t> startMs, endMs;
};

// The database's public address, the default base.
inline constexpr char kDefaultTelemetryBase[] = "https://db.satnogs.org";

// The list's first page: {base}/api/telemetry/?satellite=N&start=ISO&end=ISO.
QUrl TelemetryListUrl(const TelemetryQuery& query);

// A base the token may be sent to: http or https with a host, and plain http
// only to this machine, since the token would cross the network readable.
Result<> CheckTelemetryBase(const QUrl& base);

// A URL for messages: no user or password.
QString ShownUrl(const QUrl& url);

// How long to wait and how often to try before giving up on a page.
struct FetchLimits {
    int timeoutMs = 60'000;                // no byte for this long: the attempt failed
    qint64 maxBodyBytes = 64 * 1024 * 1024;  // a page larger than this is refused
    int maxAttempts = 8;                   // per page, for 5xx answers and network errors
    int maxBackoffMs = 60'000;             // back-off doubles from 1 s up to this
    int maxThrottleSeconds = 3600;         // a 429 asking for longer ends the run
    int maxThrottles = 100;                // 429s in a row on one page before giving up
};

// Fetches the telemetry list page after page, following the object's "next"
// or the Link header's rel="next" until there is none. The next page is asked
// for as soon as a page is read, and arrives while the handler takes that one;
// pages are handed on one at a time in order, so memory holds two pages, and
// an interrupted run goes on from the next page stored with the last page
// taken. Every request carries "Authorization: Token ..."; paging and
// redirects stay on the base's host, so the token goes nowhere else.
class TelemetryFetch : public QObject {
    Q_OBJECT
public:
    // Takes a page and the next page's URL (empty after the last); a failure ends the fetch with it.
    using PageHandler = std::function<Result<>(TelemetryPage& page, const QUrl& next)>;
    // A line for the user: a wait, a retry, results skipped (once per reason).
    using NoticeHandler = std::function<void(const QString& line)>;
    // The end: ok after the last page, else why the fetch stopped.
    using FinishHandler = std::function<void(const Result<>& result)>;

    TelemetryFetch(QUrl base, QByteArray token, FetchLimits limits = {}, QObject* parent = nullptr);
    ~TelemetryFetch() override;

    // From url (the first page, or a stored next page) to the end.
    void start(const QUrl& url, PageHandler onPage, NoticeHandler onNotice, FinishHandler onFinish);

    int pages() const { return m_pages; }
    int requests() const { return m_requests; }
    // Results skipped, by reason, over every page so far.
    const std::map<QString, int>& skipped() const { return m_skipped; }

private:
    void request();
    void readBody();
    void answered();
    void retry(const QString& reason, std::optional<int> askedSeconds);
    void finish(const Result<>& result);
    Result<QUrl> checkedNext(QUrl url) const;
    QString host() const;

    QUrl m_base;
    QByteArray m_token;
    FetchLimits m_limits;
    QNetworkAccessManager m_manager;
    QPointer<QNetworkReply> m_reply;
    QTimer m_wait;
    PageHandler m_onPage;
    NoticeHandler m_onNotice;
    FinishHandler m_onFinish;

    QUrl m_url;
    QByteArray m_body;
    bool m_tooLarge = false;
    int m_attempt = 0;
    int m_throttles = 0;
    int m_pages = 0;
    int m_requests = 0;
    bool m_toldZoneless = false;
    std::map<QString, int> m_skipped;
};

// Seconds a 429 asks to wait: the Retry-After header (seconds or a date) or
// the body's "Expected available in N seconds.", the longer of the two.
std::optional<int> ThrottleSeconds(const QByteArray& retryAfter, const QByteArray& body);

}  // namespace nixa

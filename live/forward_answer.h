#pragma once

#include <QByteArray>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <optional>

#include "live/forward_settings.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace nixa {

// One beacon's post to a telemetry server and what its answer means, for the
// live forwarder and the archive's catch-up alike.

// The request for url: a form post, HTTP/1.1, redirects left to ForwardPost.
QNetworkRequest ForwardRequest(const QUrl& url, const Station& station);

// Bytes of an answer's body kept for messages.
inline constexpr qsizetype kForwardAnswerKept = 201;

// A 2xx is delivery; a 4xx other than 429 a refusal, not retried; anything
// else (no connection, no answer in time, 429, 5xx, garbage) is retried.
struct ForwardAnswer {
    enum class Kind { Delivered, Refused, Retry } kind = Kind::Retry;
    int status = 0;  // HTTP status; 0 without one
    QString text;    // Refused: "HTTP 400 Bad Request: <answer>"; Retry: the reason
    std::optional<int> retryAfter;  // seconds the server asked to wait
};
// answer: the first bytes of the body; timedOut: no answer within the deadline.
ForwardAnswer ReadForwardAnswer(const QNetworkReply& reply, const QByteArray& answer, bool timedOut, int timeoutSeconds);

// One post and its answer, for the live forwarder and the archive's catch-up.
// A 307 or 308 to the same scheme and host is posted again there, a few times
// at most; any other redirect is not followed (a POST turned into a bodiless
// GET would count an unsent beacon as delivered) and is retried, its Location
// named. At most kMaxAnswerRead bytes of an answer are read, and the reply is
// ended once its status and the bytes kept for messages are in, so a server
// cannot make the program hold more. No answer within kTimeoutMs is a retry.
class ForwardPost : public QObject {
    Q_OBJECT

public:
    static constexpr int kTimeoutMs = 30000;
    static constexpr qint64 kMaxAnswerRead = 64 * 1024;
    static constexpr int kMaxRedirects = 5;

    // Posts at once; answered comes from the event loop.
    ForwardPost(QNetworkAccessManager& network, const QUrl& url, const Station& station, QByteArray body, QObject* parent = nullptr);
    // A post in flight is dropped unanswered.
    ~ForwardPost() override;

signals:
    void answered(const nixa::ForwardAnswer& answer);

private:
    void post(const QUrl& url);
    void readSome();
    void finished();

    QNetworkAccessManager& m_network;
    QUrl m_url;
    Station m_station;
    QByteArray m_body;
    QPointer<QNetworkReply> m_reply;
    QByteArray m_answer;    // the first bytes of the body
    qint64 m_read = 0;      // bytes of the body read
    bool m_ended = false;   // ended by us once enough was in
    bool m_timedOut = false;
    int m_redirects = 0;
    QTimer m_deadline;
};

}  // namespace nixa

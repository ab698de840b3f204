#pragma once

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <optional>

#include "live/forward_settings.h"

class QNetworkReply;

namespace nixa {

// One beacon's post to a telemetry server and what its answer means, for the
// live forwarder and the archive's catch-up alike.

// The request for url: a form post, redirects followed a few times, HTTP/1.1.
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

}  // namespace nixa

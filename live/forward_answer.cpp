#include "live/forward_answer.h"

#include <QDateTime>
#include <QNetworkReply>

#include <algorithm>

namespace nixa {

namespace {

// Retry-After beyond this is taken for a broken answer rather than waited for.
constexpr int kMaxRetryAfterSeconds = 3600;
constexpr int kMaxRedirects = 5;
constexpr qsizetype kMaxAnswerShown = kForwardAnswerKept - 1;

// A server's answer for one line of standard error.
QString Shown(const QByteArray& answer)
{
    QString text;
    for (const char c : answer.left(kMaxAnswerShown)) {
        const auto b = static_cast<unsigned char>(c);
        text += (b < 0x20 || b >= 0x7F) ? QChar(u' ') : QChar(QLatin1Char(c));
    }
    text = text.simplified();
    return answer.size() > kMaxAnswerShown ? text + "..." : text;
}

std::optional<int> RetryAfter(const QNetworkReply& reply)
{
    const QByteArray value = reply.rawHeader("Retry-After").trimmed();
    if (value.isEmpty())
        return std::nullopt;
    bool number = false;
    const qint64 seconds = value.toLongLong(&number);
    if (number)
        return static_cast<int>(std::clamp<qint64>(seconds, 0, kMaxRetryAfterSeconds));
    const QDateTime at = QDateTime::fromString(QString::fromLatin1(value), Qt::RFC2822Date);
    if (!at.isValid())
        return std::nullopt;
    const qint64 wait = (at.toMSecsSinceEpoch() - QDateTime::currentMSecsSinceEpoch() + 999) / 1000;
    return static_cast<int>(std::clamp<qint64>(wait, 0, kMaxRetryAfterSeconds));
}

}  // namespace

QNetworkRequest ForwardRequest(const QUrl& url, const Station& station)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setHeader(QNetworkRequest::UserAgentHeader, "nixa-decoder/" + station.version.toLatin1());
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    return request;
}

ForwardAnswer ReadForwardAnswer(const QNetworkReply& reply, const QByteArray& answer, bool timedOut, int timeoutSeconds)
{
    ForwardAnswer result;
    result.status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const int status = result.status;
    const QString phrase = reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    if (status >= 200 && status <= 299) {
        result.kind = ForwardAnswer::Kind::Delivered;
        return result;
    }
    if (status >= 400 && status <= 499 && status != 429) {
        result.kind = ForwardAnswer::Kind::Refused;
        result.text = QString("HTTP %1").arg(status);
        if (!phrase.isEmpty())
            result.text += " " + Shown(phrase.toLatin1());
        if (const QString shown = Shown(answer); !shown.isEmpty())
            result.text += ": " + shown;
        return result;
    }
    if (timedOut)
        result.text = QString("no answer within %1 s").arg(timeoutSeconds);
    else if (status != 0)
        result.text = QString("HTTP %1 %2").arg(status).arg(phrase).trimmed();
    else
        result.text = reply.errorString();
    if (status != 0)
        result.retryAfter = RetryAfter(reply);
    return result;
}

}  // namespace nixa

#include "live/forward_answer.h"

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <algorithm>

namespace nixa {

namespace {

// Retry-After beyond this is taken for a broken answer rather than waited for;
// below the floor it would have the program hammer the server.
constexpr int kMaxRetryAfterSeconds = 3600;
constexpr int kMinRetryAfterSeconds = 1;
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
        return static_cast<int>(std::clamp<qint64>(seconds, kMinRetryAfterSeconds, kMaxRetryAfterSeconds));
    const QDateTime at = QDateTime::fromString(QString::fromLatin1(value), Qt::RFC2822Date);
    if (!at.isValid())
        return std::nullopt;
    const qint64 wait = (at.toMSecsSinceEpoch() - QDateTime::currentMSecsSinceEpoch() + 999) / 1000;
    return static_cast<int>(std::clamp<qint64>(wait, kMinRetryAfterSeconds, kMaxRetryAfterSeconds));
}

}  // namespace

QNetworkRequest ForwardRequest(const QUrl& url, const Station& station)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setHeader(QNetworkRequest::UserAgentHeader, "nixa-decoder/" + station.version.toLatin1());
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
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
    if (status >= 300 && status <= 399) {
        // Where the server sends the post, without its user information.
        const QUrl location = reply.url().resolved(QUrl::fromEncoded(reply.rawHeader("Location")));
        result.text += ", to " + (location.isEmpty() ? QStringLiteral("nowhere") : location.toDisplayString(QUrl::RemoveUserInfo));
    }
    if (status != 0)
        result.retryAfter = RetryAfter(reply);
    return result;
}

ForwardPost::ForwardPost(QNetworkAccessManager& network, const QUrl& url, const Station& station, QByteArray body, QObject* parent)
    : QObject(parent), m_network(network), m_url(url), m_station(station), m_body(std::move(body))
{
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        m_timedOut = true;
        if (m_reply)
            m_reply->abort();
    });
    m_deadline.start(kTimeoutMs);
    post(m_url);
}

ForwardPost::~ForwardPost()
{
    if (QNetworkReply* reply = m_reply) {
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}

void ForwardPost::post(const QUrl& url)
{
    m_answer.clear();
    m_read = 0;
    m_ended = false;
    QNetworkReply* reply = m_network.post(ForwardRequest(url, m_station), m_body);
    m_reply = reply;
    reply->setReadBufferSize(kMaxAnswerRead);
    connect(reply, &QIODevice::readyRead, this, &ForwardPost::readSome);
    connect(reply, &QNetworkReply::finished, this, &ForwardPost::finished);
}

void ForwardPost::readSome()
{
    QNetworkReply* reply = m_reply;
    if (!reply || m_ended)
        return;
    char buffer[4096];
    qint64 n;
    while ((n = reply->read(buffer, sizeof buffer)) > 0) {
        if (m_answer.size() < kForwardAnswerKept)
            m_answer.append(buffer, std::min<qsizetype>(n, kForwardAnswerKept - m_answer.size()));
        m_read += n;
    }
    // The status and the bytes kept are all an answer is read for.
    if (m_answer.size() >= kForwardAnswerKept || m_read >= kMaxAnswerRead) {
        m_ended = true;
        reply->abort();
    }
}

void ForwardPost::finished()
{
    QNetworkReply* reply = m_reply;
    if (!reply)
        return;
    m_reply = nullptr;
    reply->deleteLater();
    if (!m_ended)
        readSome();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if ((status == 307 || status == 308) && !m_timedOut && m_redirects < kMaxRedirects) {
        const QUrl next = reply->url().resolved(QUrl::fromEncoded(reply->rawHeader("Location")));
        if (next.scheme() == reply->url().scheme() && next.host() == reply->url().host() && next.isValid()) {
            ++m_redirects;
            post(next);
            return;
        }
    }
    m_deadline.stop();
    const ForwardAnswer answer = ReadForwardAnswer(*reply, m_answer, m_timedOut, kTimeoutMs / 1000);
    emit answered(answer);
}

}  // namespace nixa

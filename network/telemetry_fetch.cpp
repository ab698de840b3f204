#include "network/telemetry_fetch.h"

#include <QDateTime>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QUrlQuery>

#include <algorithm>
#include <cmath>

#include "base/version.h"

namespace nixa {

namespace {

constexpr int kMaxRedirects = 5;
constexpr int kFirstBackoffMs = 1000;

bool Loopback(const QString& host)
{
    return host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1") || host == QLatin1String("::1") ||
           host.startsWith(QLatin1String("127."));
}

QString Phrase(const QNetworkReply& reply)
{
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString phrase = reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    return QString("HTTP %1 %2").arg(status).arg(phrase).trimmed();
}

QString Mib(qint64 bytes)
{
    return bytes % (1024 * 1024) == 0 ? QString("%1 MiB").arg(bytes / (1024 * 1024)) : QString("%1 bytes").arg(bytes);
}

}  // namespace

QUrl TelemetryListUrl(const TelemetryQuery& query)
{
    QUrl url = query.base;
    QString path = url.path();
    if (!path.endsWith(u'/'))
        path += u'/';
    url.setPath(path + QStringLiteral("api/telemetry/"));
    QUrlQuery items;
    items.addQueryItem(QStringLiteral("satellite"), QString::number(query.norad));
    if (query.startMs)
        items.addQueryItem(QStringLiteral("start"), TelemetryTimeText(*query.startMs));
    if (query.endMs)
        items.addQueryItem(QStringLiteral("end"), TelemetryTimeText(*query.endMs));
    url.setQuery(items);
    return url;
}

Result<> CheckTelemetryBase(const QUrl& base)
{
    const QString shown = ShownUrl(base);
    if (!base.isValid() || base.host().isEmpty() || (base.scheme() != QLatin1String("https") && base.scheme() != QLatin1String("http")))
        return Fail(QString("%1 is not an http or https address").arg(shown).toStdString());
    if (base.scheme() == QLatin1String("http") && !Loopback(base.host()))
        return Fail(QString("%1 would carry the token unencrypted across the network; use https").arg(shown).toStdString());
    return {};
}

QString ShownUrl(const QUrl& url) { return url.toDisplayString(QUrl::RemoveUserInfo); }

std::optional<int> ThrottleSeconds(const QByteArray& retryAfter, const QByteArray& body)
{
    std::optional<double> seconds;
    const QByteArray value = retryAfter.trimmed();
    if (!value.isEmpty()) {
        bool number = false;
        const double n = value.toDouble(&number);
        if (number && n >= 0) {
            seconds = n;
        } else {
            const QDateTime at = QDateTime::fromString(QString::fromLatin1(value), Qt::RFC2822Date);
            if (at.isValid())
                seconds = std::max<qint64>(0, at.toMSecsSinceEpoch() - QDateTime::currentMSecsSinceEpoch()) / 1000.0;
        }
    }
    static const QRegularExpression expected(QStringLiteral("available in ([0-9]+(?:\\.[0-9]+)?) seconds?"));
    const QRegularExpressionMatch match = expected.match(QString::fromLatin1(body.left(4096)));
    if (match.hasMatch())
        seconds = std::max(seconds.value_or(0), match.captured(1).toDouble());
    if (!seconds)
        return std::nullopt;
    return static_cast<int>(std::min(std::ceil(*seconds), 1e9));
}

TelemetryFetch::TelemetryFetch(QUrl base, QByteArray token, FetchLimits limits, QObject* parent)
    : QObject(parent), m_base(std::move(base)), m_token(std::move(token)), m_limits(limits)
{
    m_wait.setSingleShot(true);
    connect(&m_wait, &QTimer::timeout, this, &TelemetryFetch::request);
}

TelemetryFetch::~TelemetryFetch()
{
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        delete m_reply;
    }
}

QString TelemetryFetch::host() const { return m_base.host(); }

void TelemetryFetch::start(const QUrl& url, PageHandler onPage, NoticeHandler onNotice, FinishHandler onFinish)
{
    m_onPage = std::move(onPage);
    m_onNotice = std::move(onNotice);
    m_onFinish = std::move(onFinish);
    if (Result<> base = CheckTelemetryBase(m_base); !base) {
        QTimer::singleShot(0, this, [this, base] { finish(base); });
        return;
    }
    m_url = QUrl();
    Result<QUrl> first = checkedNext(url);
    if (!first) {
        QTimer::singleShot(0, this, [this, failure = first.failure()] { finish(failure); });
        return;
    }
    m_url = *first;
    m_attempt = 0;
    m_throttles = 0;
    QTimer::singleShot(0, this, &TelemetryFetch::request);
}

Result<QUrl> TelemetryFetch::checkedNext(QUrl url) const
{
    if (!url.isValid() || url.host().isEmpty())
        return Fail(QString("the page's address \"%1\" is not a URL").arg(BodyStart(url.toString().toUtf8())).toStdString());
    if (url.host().compare(m_base.host(), Qt::CaseInsensitive) != 0)
        return Fail(QString("the next page is on %1, not on %2: refused (paging stays on the database's host, which alone gets the token)")
                        .arg(url.host(), m_base.host())
                        .toStdString());
    // A server behind a proxy may name its own scheme or port; the base's
    // keep the token on the connection the user chose.
    url.setScheme(m_base.scheme());
    url.setPort(m_base.port());
    url.setUserInfo({});
    return url;
}

void TelemetryFetch::request()
{
    ++m_attempt;
    ++m_requests;
    m_body.clear();
    m_tooLarge = false;
    QNetworkRequest request(m_url);
    request.setRawHeader("Authorization", "Token " + m_token);
    request.setRawHeader("Accept", "application/json");
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArray("nixa-decoder/") + kVersionNumber);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setTransferTimeout(m_limits.timeoutMs);
    m_reply = m_manager.get(request);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, [this] {
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > m_limits.maxBodyBytes) {
            m_tooLarge = true;
            m_reply->abort();
        }
    });
    connect(m_reply, &QNetworkReply::readyRead, this, &TelemetryFetch::readBody);
    connect(m_reply, &QNetworkReply::finished, this, &TelemetryFetch::answered);
}

void TelemetryFetch::readBody()
{
    if (!m_reply || m_tooLarge)
        return;
    m_body += m_reply->read(m_limits.maxBodyBytes + 1 - m_body.size());
    if (m_body.size() > m_limits.maxBodyBytes) {
        m_tooLarge = true;
        m_body.clear();
        m_reply->abort();
    }
}

void TelemetryFetch::answered()
{
    QNetworkReply* reply = m_reply;
    m_reply = nullptr;
    reply->deleteLater();
    if (!m_tooLarge && reply->isOpen())
        m_body += reply->read(m_limits.maxBodyBytes + 1 - m_body.size());
    const QString where = ShownUrl(m_url);
    if (m_tooLarge || m_body.size() > m_limits.maxBodyBytes) {
        finish(Fail(QString("%1: the page is larger than %2; refused").arg(where, Mib(m_limits.maxBodyBytes)).toStdString()));
        return;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();
    if (error == QNetworkReply::TooManyRedirectsError) {
        finish(Fail(QString("%1 redirects in a loop (more than %2 redirects); check --url").arg(where).arg(kMaxRedirects).toStdString()));
        return;
    }
    if (error == QNetworkReply::InsecureRedirectError) {
        finish(Fail(QString("%1 redirects to another host or scheme: not followed, the token stays with %2").arg(where, host()).toStdString()));
        return;
    }
    if (status == 401 || status == 403) {
        finish(Fail(QString("%1 refused the token (%2): check NETWORK_TOKEN in conf.ini or the environment's NIXA_NETWORK_TOKEN")
                        .arg(host(), Phrase(*reply))
                        .toStdString()));
        return;
    }
    if (status == 429) {
        const std::optional<int> seconds = ThrottleSeconds(reply->rawHeader("Retry-After"), m_body);
        if (seconds && *seconds > m_limits.maxThrottleSeconds) {
            finish(Fail(QString("%1 throttles the requests for %2 s (HTTP 429), longer than %3 s; run again later to go on")
                            .arg(host())
                            .arg(*seconds)
                            .arg(m_limits.maxThrottleSeconds)
                            .toStdString()));
            return;
        }
        if (++m_throttles > m_limits.maxThrottles) {
            finish(Fail(QString("%1 throttled the requests %2 times in a row (HTTP 429); run again later to go on")
                            .arg(host())
                            .arg(m_throttles - 1)
                            .toStdString()));
            return;
        }
        // Waiting as told is no failed attempt.
        --m_attempt;
        const int wait = std::max(1, seconds.value_or(kFirstBackoffMs / 1000));
        if (m_onNotice)
            m_onNotice(QString("%1 throttles the requests (HTTP 429): waiting %2 s as asked").arg(host()).arg(wait));
        m_wait.start(wait * 1000);
        return;
    }
    if (status >= 500 || (status == 0 && error != QNetworkReply::NoError)) {
        QString reason;
        if (status != 0)
            reason = Phrase(*reply);
        else if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError)
            reason = QString("no answer within %1 s").arg(m_limits.timeoutMs / 1000.0);
        else
            reason = reply->errorString();
        std::optional<int> asked;
        if (status != 0)
            asked = ThrottleSeconds(reply->rawHeader("Retry-After"), {});
        retry(reason, asked);
        return;
    }
    if (status < 200 || status > 299) {
        QString line = QString("%1: %2").arg(where, Phrase(*reply));
        if (const QString shown = BodyStart(m_body); !shown.isEmpty())
            line += ": " + shown;
        finish(Fail(line.toStdString()));
        return;
    }
    Result<TelemetryPage> page = ParseTelemetryPage(m_body, reply->rawHeader("Link"));
    m_body.clear();
    if (!page) {
        finish(Fail(QString("%1: %2").arg(where, QString::fromStdString(page.error())).toStdString()));
        return;
    }
    QUrl next;
    if (!page->next.isEmpty()) {
        Result<QUrl> checked = checkedNext(m_url.resolved(QUrl(page->next)));
        if (!checked) {
            finish(Fail(QString("%1: %2").arg(where, QString::fromStdString(checked.error())).toStdString()));
            return;
        }
        next = *checked;
    }
    ++m_pages;
    for (const auto& [reason, count] : page->skipped) {
        int& total = m_skipped[reason];
        if (total == 0 && m_onNotice)
            m_onNotice(QString("%1: results %2 skipped (page %3; further ones are counted)").arg(host(), reason).arg(m_pages));
        total += count;
    }
    if (page->zoneless > 0 && !m_toldZoneless && m_onNotice) {
        m_toldZoneless = true;
        m_onNotice(QString("%1: timestamps without a zone are taken as UTC (first on page %2)").arg(host()).arg(m_pages));
    }
    // The next page is on its way while this one is taken. Should this one not
    // be taken, the next is dropped unread: a later run asks for it again from
    // the next page stored with the last page taken.
    if (!next.isEmpty()) {
        m_url = next;
        m_attempt = 0;
        m_throttles = 0;
        request();
    }
    if (Result<> taken = m_onPage(*page, next); !taken) {
        finish(taken);
        return;
    }
    if (next.isEmpty())
        finish({});
}

void TelemetryFetch::retry(const QString& reason, std::optional<int> askedSeconds)
{
    const QString where = ShownUrl(m_url);
    if (m_attempt >= m_limits.maxAttempts) {
        finish(Fail(QString("%1: no page after %2 attempts: %3").arg(where).arg(m_attempt).arg(reason).toStdString()));
        return;
    }
    qint64 waitMs = std::min<qint64>(qint64{kFirstBackoffMs} << std::min(m_attempt - 1, 20), m_limits.maxBackoffMs);
    waitMs = std::max<qint64>(waitMs, kFirstBackoffMs);
    if (askedSeconds)
        waitMs = std::max<qint64>(waitMs, std::min<qint64>(qint64{*askedSeconds} * 1000, qint64{m_limits.maxThrottleSeconds} * 1000));
    if (m_onNotice)
        m_onNotice(QString("%1: %2; retrying in %3 s (attempt %4 of %5)")
                       .arg(host(), reason)
                       .arg(waitMs / 1000.0)
                       .arg(m_attempt + 1)
                       .arg(m_limits.maxAttempts));
    m_wait.start(static_cast<int>(waitMs));
}

void TelemetryFetch::finish(const Result<>& result)
{
    m_wait.stop();
    if (QNetworkReply* ahead = m_reply) {
        m_reply = nullptr;
        ahead->disconnect(this);
        ahead->abort();
        ahead->deleteLater();
    }
    if (m_onFinish)
        m_onFinish(result);
}

}  // namespace nixa

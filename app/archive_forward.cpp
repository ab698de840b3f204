#include "app/archive_forward.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include <cstdio>
#include <vector>

#include "app/command_line.h"
#include "base/config.h"
#include "base/version.h"
#include "live/forward_answer.h"
#include "live/forward_look.h"
#include "live/forwarder.h"

namespace nixa {

namespace {

// Receptions read from the archive at a time: memory stays small for a year's backlog.
constexpr int kPage = 500;

void Say(const QString& line) { std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData()); }

// One post and its answer, with the live forwarder's deadline.
ForwardAnswer Post(QNetworkAccessManager& network, const QUrl& url, const ForwardSettings& settings,
                   const ForwardCandidate& beacon)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(beacon.frame.data());
    QByteArray body = FormBody(settings.station, bytes, beacon.rxMs);
    if (settings.look)
        body += settings.look->fields(beacon.rxMs);
    QNetworkReply* reply = network.post(ForwardRequest(url, settings.station), body);
    QByteArray answer;
    bool timedOut = false;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(reply, &QIODevice::readyRead, [&] {
        const QByteArray more = reply->readAll();
        if (answer.size() < kForwardAnswerKept)
            answer += more.left(kForwardAnswerKept - answer.size());
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&deadline, &QTimer::timeout, [&] {
        timedOut = true;
        reply->abort();
    });
    deadline.start(Forwarder::kRequestTimeoutMs);
    if (!reply->isFinished())
        loop.exec();
    answer += reply->readAll().left(kForwardAnswerKept - answer.size());
    const ForwardAnswer result = ReadForwardAnswer(*reply, answer, timedOut, Forwarder::kRequestTimeoutMs / 1000);
    delete reply;
    return result;
}

void Wait(int seconds)
{
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

std::optional<ForwardSettings> ArchiveForwardSettings(const ConfigSettings& config, const std::string& url, std::string& error)
{
    std::string reason;
    if (!ParseForwardUrl(url, reason)) {
        error = "forward: " + reason;
        return std::nullopt;
    }
    std::optional<ForwardSettings> settings = ReadForwardSettings(SharingKeys(config), {url}, false, error);
    if (settings)
        settings->station.version = QString::fromLatin1(kVersionNumber);
    return settings;
}

int ForwardArchived(Archive& archive, const ForwardSettings& settings, const std::string& station, const TimeRange& range)
{
    const QUrl& url = settings.urls.front();
    // The key the confirmations are kept under, as the live forwarder's state file names a server.
    const std::string key = url.toString(QUrl::FullyEncoded).toStdString();
    const QString name = url.toDisplayString();
    QNetworkAccessManager network;
    network.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    qint64 sent = 0, refused = 0;
    std::int64_t after = 0;
    int attempt = 0;
    bool unreachable = false;
    std::string error;
    const auto counts = [&] {
        return QString("forwarding to %1: %2 sent, %3 refused").arg(name).arg(sent).arg(refused);
    };
    for (;;) {
        std::vector<ForwardCandidate> page;
        if (!archive.unconfirmed(key, station, range, after, kPage, [&](const ForwardCandidate& c) { page.push_back(c); }, error)) {
            std::fprintf(stderr, "nixa-archive: %s\n", error.c_str());
            return kExitFailed;
        }
        if (page.empty())
            break;
        for (const ForwardCandidate& beacon : page) {
            after = beacon.receptionId;
            for (;;) {
                const ForwardAnswer answer = Post(network, url, settings, beacon);
                if (answer.kind == ForwardAnswer::Kind::Retry) {
                    const int delay = answer.retryAfter ? *answer.retryAfter : ForwardRetrySeconds(++attempt);
                    Say(QString("%1 unreachable: %2; retrying in %3 s").arg(name, answer.text).arg(delay));
                    unreachable = true;
                    Wait(delay);
                    continue;
                }
                attempt = 0;
                if (answer.kind == ForwardAnswer::Kind::Delivered) {
                    ++sent;
                } else {
                    ++refused;
                    Say(QString("forwarding to %1: the beacon received %2 was refused: %3")
                            .arg(name, ReceiveTimeText(beacon.rxMs), answer.text));
                }
                if (unreachable) {
                    Say(counts());
                    unreachable = false;
                }
                // Kept at once: a run stopped later sends this one no more.
                if (!archive.confirmForward(key, beacon.receptionId, answer.status, error)) {
                    std::fprintf(stderr, "nixa-archive: %s\n", error.c_str());
                    return kExitFailed;
                }
                break;
            }
        }
    }
    Say(counts());
    return kExitOk;
}

}  // namespace nixa

#include "live/forwarder.h"

#include <QDateTime>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "decoder/beacon_layout.h"
#include "decoder/kiss_reader.h"
#include "decoder/receive_instant.h"
#include "export/atomic_file.h"
#include "live/forward_answer.h"

namespace nixa {

namespace {

constexpr int kMaxRetrySeconds = 300;
// Larger than any frame escaped (every byte doubled), so a frame that does not
// end within it is one the reader drops too.
constexpr std::size_t kChunk = 256 * 1024;
constexpr std::size_t kMaxEscapedFrame = 2 * kMaxKissFrameLength + 2;
// Read per call before the event loop gets its turn again.
constexpr qint64 kScanShare = 8 * 1024 * 1024;
// Frames longer than this are neither beacons nor timestamps.
constexpr std::size_t kMaxInterestingFrame = 2 * kBeaconLength;

}  // namespace

int ForwardRetrySeconds(int attempt)
{
    if (attempt >= 10)
        return kMaxRetrySeconds;
    return std::min(1 << std::max(attempt - 1, 0), kMaxRetrySeconds);
}

bool LogScanner::next(int fd, LogBeacon& beacon, bool& more)
{
    more = false;
    m_buffer.resize(kChunk);
    std::uint8_t frame[kMaxInterestingFrame];
    qint64 budget = kScanShare;
    while (budget > 0) {
        const ssize_t n = ::pread(fd, m_buffer.data(), kChunk, m_offset);
        if (n <= 0)
            return false;
        budget -= n;
        const std::uint8_t* bytes = m_buffer.data();
        const auto size = static_cast<std::size_t>(n);
        const auto* first = static_cast<const std::uint8_t*>(std::memchr(bytes, FEND, size));
        if (!first) {
            m_offset += n;  // bytes outside any frame
            m_stamp.reset();
            continue;
        }
        std::size_t at = static_cast<std::size_t>(first - bytes);
        for (;;) {
            const auto* close = static_cast<const std::uint8_t*>(std::memchr(bytes + at + 1, FEND, size - at - 1));
            if (!close) {
                if (size - at > kMaxEscapedFrame) {
                    // Overlong: dropped, as the reader drops it.
                    m_offset += n;
                    m_stamp.reset();
                } else if (size < kChunk) {
                    m_offset += static_cast<qint64>(at);
                    return false;  // the frame is not complete yet
                } else {
                    m_offset += static_cast<qint64>(at);
                }
                break;
            }
            const auto end = static_cast<std::size_t>(close - bytes);
            const std::size_t escaped = end - at - 1;
            if (escaped > 0) {
                std::size_t length = 0;
                if (escaped <= kMaxInterestingFrame) {
                    std::memcpy(frame, bytes + at + 1, escaped);
                    length = UnescapeKiss(frame, escaped);
                }
                if (length == kBeaconLength) {
                    std::copy(frame, frame + kBeaconLength, beacon.frame.begin());
                    beacon.receivedMs = m_stamp ? *m_stamp : QDateTime::currentMSecsSinceEpoch();
                    m_offset += static_cast<qint64>(end);
                    beacon.end = m_offset;
                    m_stamp.reset();
                    return true;
                }
                // A frame that is no timestamp, or one without a usable time, leaves the beacon after it unstamped.
                m_stamp = length > 0 && TimestampText(frame, length) ? ReceiveUtcMs(frame, length, m_zone) : std::nullopt;
            }
            at = end;
        }
    }
    more = true;
    return false;
}

struct Forwarder::Target {
    QUrl url;
    QString name;      // the URL for messages
    QString shortName; // the URL for the window's status line
    qint64 confirmed;  // every beacon before this offset was delivered or refused
    LogScanner scan;
    std::optional<LogBeacon> pending;
    QPointer<QNetworkReply> reply;
    QByteArray answer;  // the first bytes of the reply's body
    QTimer retryTimer;
    QTimer answerTimer;
    bool timedOut = false;
    bool unreachable = false;
    QString retryReason;  // while unreachable
    int retryDelay = 0;
    QString lastRefusal;
    int attempt = 0;
    qint64 sent = 0;
    qint64 refused = 0;
    qint64 waiting = 0;
};

Forwarder::Forwarder(ForwardSettings settings, std::string recordPath, bool dryRun, QObject* parent)
    : QObject(parent),
      m_settings(std::move(settings)),
      m_recordPath(std::move(recordPath)),
      m_statePath(StatePath(m_recordPath)),
      m_dryRun(dryRun)
{
    m_network.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    // One target stands for the dry run: every body once.
    std::vector<QUrl> urls = m_dryRun ? std::vector<QUrl>{QUrl()} : m_settings.urls;
    for (const QUrl& url : urls) {
        auto target = std::make_unique<Target>();
        target->url = url;
        target->name = url.toDisplayString();
        // A status line is seen by whoever stands by: no user name, nor a token in the query.
        target->shortName = url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
        target->retryTimer.setSingleShot(true);
        target->answerTimer.setSingleShot(true);
        target->answerTimer.setInterval(kRequestTimeoutMs);
        Target* t = target.get();
        connect(&t->retryTimer, &QTimer::timeout, this, [this, t] { send(*t); });
        connect(&t->answerTimer, &QTimer::timeout, this, [t] {
            t->timedOut = true;
            if (t->reply)
                t->reply->abort();
        });
        m_targets.push_back(std::move(target));
    }
}

Forwarder::~Forwarder()
{
    blockSignals(true);
    stop();
    if (m_fd >= 0)
        ::close(m_fd);
}

bool Forwarder::openLog()
{
    if (m_fd < 0)
        m_fd = ::open(m_recordPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    return m_fd >= 0;
}

bool Forwarder::start(std::string& error)
{
    struct stat info {};
    const bool exists = ::stat(m_recordPath.c_str(), &info) == 0;
    if (exists && !S_ISREG(info.st_mode)) {
        error = m_recordPath + " is no regular file: forwarding reads the beacons back from the record log";
        return false;
    }
    const qint64 logEnd = exists ? info.st_size : 0;
    std::map<QString, qint64> known;
    if (!m_dryRun) {
        const std::string text = [&] {
            std::string bytes;
            const int fd = ::open(m_statePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
            if (fd < 0)
                return bytes;
            char buffer[4096];
            ssize_t n;
            while (bytes.size() < 1024 * 1024 && (n = ::read(fd, buffer, sizeof buffer)) > 0)
                bytes.append(buffer, static_cast<std::size_t>(n));
            ::close(fd);
            return bytes;
        }();
        // "<offset> <URL>" per server; lines starting with "#" say what the file is.
        std::size_t at = 0;
        int lineNumber = 0;
        while (at < text.size()) {
            const std::size_t end = std::min(text.find('\n', at), text.size());
            const std::string line = text.substr(at, end - at);
            at = end + 1;
            ++lineNumber;
            if (line.empty() || line.starts_with('#'))
                continue;
            const std::size_t blank = line.find(' ');
            bool number = false;
            const qint64 offset = QByteArray::fromStdString(line.substr(0, blank)).toLongLong(&number);
            if (blank == std::string::npos || !number || offset < 0) {
                error = m_statePath + " could not be read: line " + std::to_string(lineNumber) +
                        " is not \"<offset> <URL>\"; move the file away to forward from the record log's end";
                return false;
            }
            known[QString::fromUtf8(line.substr(blank + 1))] = offset;
        }
    }
    for (auto& target : m_targets) {
        const QString key = target->url.toString(QUrl::FullyEncoded);
        const auto found = known.find(key);
        // A log cut shorter than what was confirmed is taken from its end.
        target->confirmed = found == known.end() ? logEnd : std::min(found->second, logEnd);
        if (found != known.end())
            known.erase(found);
        target->scan = LogScanner(target->confirmed, m_settings.zone);
    }
    m_otherServers = std::move(known);
    if (!m_dryRun && !saveState(error))
        return false;

    // What is waiting from each server's place on.
    if (openLog()) {
        for (auto& target : m_targets) {
            LogScanner count(target->confirmed, m_settings.zone);
            LogBeacon beacon;
            bool more = true;
            for (;;) {
                if (count.next(m_fd, beacon, more))
                    ++target->waiting;
                else if (!more)
                    break;
            }
        }
    }
    for (auto& target : m_targets) {
        if (!m_dryRun)
            emit message(counts(*target));
        pump(*target);
    }
    return true;
}

void Forwarder::beaconRecorded()
{
    if (m_stopped)
        return;
    for (auto& target : m_targets) {
        ++target->waiting;
        pump(*target);
    }
    emit countsChanged();
}

void Forwarder::stop()
{
    if (m_stopped)
        return;
    m_stopped = true;
    for (auto& target : m_targets) {
        target->retryTimer.stop();
        target->answerTimer.stop();
        if (QNetworkReply* reply = target->reply) {
            target->reply = nullptr;
            reply->disconnect(this);
            reply->abort();
            reply->deleteLater();
        }
        if (!m_dryRun)
            emit message(counts(*target));
    }
}

qint64 Forwarder::sent() const
{
    qint64 total = 0;
    for (const auto& target : m_targets)
        total += target->sent;
    return total;
}

qint64 Forwarder::waiting() const
{
    qint64 total = 0;
    for (const auto& target : m_targets)
        total += target->waiting;
    return total;
}

QString Forwarder::counts(const Target& target) const
{
    QString text = QString("forwarding to %1: %2 sent, %3 waiting").arg(target.name).arg(target.sent).arg(target.waiting);
    if (target.refused > 0)
        text += QString(", %1 refused").arg(target.refused);
    return text;
}

QString Forwarder::problems(QString* details) const
{
    QStringList shown;
    QStringList reasons;
    for (const auto& target : m_targets) {
        if (target->unreachable) {
            shown << QString("%1 unreachable, retrying in %2 s").arg(target->shortName).arg(target->retryDelay);
            reasons << QString("%1 unreachable: %2").arg(target->shortName, target->retryReason);
        }
        if (target->refused > 0) {
            shown << QString("%1: %2 refused").arg(target->shortName).arg(target->refused);
            reasons << target->lastRefusal;
        }
    }
    if (details)
        *details = reasons.join('\n');
    return shown.join("; ");
}

void Forwarder::pump(Target& target)
{
    if (m_stopped || target.pending || target.reply || target.retryTimer.isActive() || !openLog())
        return;
    LogBeacon beacon;
    bool more = false;
    if (!target.scan.next(m_fd, beacon, more)) {
        // A long stretch without beacons is read on in steps, the event loop between them.
        if (more)
            QTimer::singleShot(0, this, [this, t = &target] { pump(*t); });
        return;
    }
    target.pending = beacon;
    send(target);
}

void Forwarder::send(Target& target)
{
    if (m_stopped || !target.pending)
        return;
    const QByteArray body = FormBody(m_settings.station, target.pending->frame.data(), target.pending->receivedMs);
    if (m_dryRun) {
        emit dryRunBody(body);
        confirm(target, true);
        return;
    }
    const QNetworkRequest request = ForwardRequest(target.url, m_settings.station);
    target.answer.clear();
    target.timedOut = false;
    QNetworkReply* reply = m_network.post(request, body);
    target.reply = reply;
    target.answerTimer.start();
    // Only the answer's first bytes are kept, whatever the server sends.
    connect(reply, &QIODevice::readyRead, this, [&target, reply] {
        const QByteArray bytes = reply->readAll();
        if (target.answer.size() < kForwardAnswerKept)
            target.answer += bytes.left(kForwardAnswerKept - target.answer.size());
    });
    connect(reply, &QNetworkReply::finished, this, [this, &target] { finished(target); });
}

void Forwarder::finished(Target& target)
{
    QNetworkReply* reply = target.reply;
    if (!reply)
        return;
    target.reply = nullptr;
    target.answerTimer.stop();
    reply->deleteLater();
    target.answer += reply->readAll().left(kForwardAnswerKept);
    const ForwardAnswer answer = ReadForwardAnswer(*reply, target.answer, target.timedOut, kRequestTimeoutMs / 1000);
    if (answer.kind == ForwardAnswer::Kind::Delivered) {
        confirm(target, true);
        return;
    }
    if (answer.kind == ForwardAnswer::Kind::Refused) {
        const QString when = ReceiveTimeText(target.pending->receivedMs);
        emit message(QString("forwarding to %1: the beacon received %2 was refused: %3").arg(target.name, when, answer.text));
        target.lastRefusal = QString("%1 refused the beacon received %2: %3").arg(target.shortName, when, answer.text);
        confirm(target, false);
        return;
    }
    retry(target, answer.text, answer.retryAfter);
}

void Forwarder::confirm(Target& target, bool delivered)
{
    target.confirmed = target.pending->end;
    target.pending.reset();
    target.waiting = std::max<qint64>(0, target.waiting - 1);
    ++(delivered ? target.sent : target.refused);
    target.attempt = 0;
    if (!m_dryRun) {
        std::string error;
        if (!saveState(error)) {
            // Said once; forwarding goes on, but a restart may send these again.
            if (!m_saveFailed)
                emit message(QString::fromLocal8Bit(error.c_str()));
            m_saveFailed = true;
        } else {
            m_saveFailed = false;
        }
    }
    if (target.unreachable) {
        target.unreachable = false;
        emit message(counts(target));
    }
    emit countsChanged();
    pump(target);
}

void Forwarder::retry(Target& target, const QString& reason, std::optional<int> retryAfter)
{
    const int delay = retryAfter ? *retryAfter : ForwardRetrySeconds(++target.attempt);
    target.unreachable = true;
    target.retryReason = reason;
    target.retryDelay = delay;
    emit message(QString("%1 unreachable: %2; %3 waiting; retrying in %4 s").arg(target.name, reason).arg(target.waiting).arg(delay));
    target.retryTimer.start(delay * 1000);
    emit countsChanged();
}

bool Forwarder::saveState(std::string& error)
{
    std::string text = "# where each server stands in the record log: every beacon before the offset was delivered or refused\n";
    for (const auto& target : m_targets)
        text += std::to_string(target->confirmed) + " " + target->url.toString(QUrl::FullyEncoded).toStdString() + "\n";
    for (const auto& [url, offset] : m_otherServers)
        text += std::to_string(offset) + " " + url.toStdString() + "\n";
    AtomicFile file(m_statePath);
    if (file.open() && file.write(text) && file.commit())
        return true;
    error = m_statePath + " could not be written: " + file.errorText();
    return false;
}

}  // namespace nixa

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
#include "decoder/log_cursor.h"
#include "decoder/receive_instant.h"
#include "export/atomic_file.h"
#include "live/forward_answer.h"
#include "live/retry_backoff.h"

namespace nixa {

namespace {

constexpr int kMaxRetrySeconds = 300;

}  // namespace

int ForwardRetrySeconds(int attempt) { return BackoffSeconds(attempt, kMaxRetrySeconds); }

struct Forwarder::Target {
    QUrl url;
    QString name;      // the URL for messages
    QString shortName; // the URL for the window's status line
    qint64 confirmed;  // every beacon before this offset was delivered or refused
    std::optional<KissLogCursor> scan;
    std::optional<ForwardBeacon> pending;
    std::unique_ptr<ForwardPost> post;
    QTimer retryTimer;
    bool unreachable = false;
    QString retryReason;  // while unreachable
    int retryDelay = 0;
    QString lastRetryLine;  // said last; the same again is only counted
    int retryRepeats = 0;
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
    // One target stands for the dry run: every body once.
    std::vector<QUrl> urls = m_dryRun ? std::vector<QUrl>{QUrl()} : m_settings.urls;
    for (const QUrl& url : urls) {
        auto target = std::make_unique<Target>();
        target->url = url;
        target->name = url.toDisplayString();
        // A status line is seen by whoever stands by: no user name, nor a token in the query.
        target->shortName = url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
        target->retryTimer.setSingleShot(true);
        Target* t = target.get();
        connect(&t->retryTimer, &QTimer::timeout, this, [this, t] { send(*t); });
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

Result<> Forwarder::start()
{
    struct stat info {};
    const bool exists = ::stat(m_recordPath.c_str(), &info) == 0;
    if (exists && !S_ISREG(info.st_mode))
        return Fail(m_recordPath + " is no regular file: forwarding reads the beacons back from the record log");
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
            if (blank == std::string::npos || !number || offset < 0)
                return Fail(m_statePath + " could not be read: line " + std::to_string(lineNumber) +
                            " is not \"<offset> <URL>\"; move the file away to forward from the record log's end");
            known[QString::fromUtf8(line.substr(blank + 1))] = offset;
        }
    }
    for (auto& target : m_targets) {
        const QString key = QString::fromStdString(ForwardServerKey(target->url));
        const auto found = known.find(key);
        // A log cut shorter than what was confirmed is taken from its end.
        target->confirmed = found == known.end() ? logEnd : std::min(found->second, logEnd);
        if (found != known.end())
            known.erase(found);
        target->scan.emplace(target->confirmed, RxTimeInForce{}, m_settings.zone);
    }
    m_otherServers = std::move(known);
    if (!m_dryRun) {
        if (Result<> saved = saveState(); !saved.ok())
            return saved;
    }

    // What is waiting from each server's place on.
    if (openLog()) {
        for (auto& target : m_targets) {
            KissLogCursor count(target->confirmed);
            LogBeacon beacon;
            for (;;) {
                const auto step = count.next(m_fd, beacon, ~std::uint64_t{0});
                if (!step.ok() || *step != KissLogCursor::Step::Beacon)
                    break;
                ++target->waiting;
            }
        }
    }
    for (auto& target : m_targets) {
        if (!m_dryRun)
            emit message(counts(*target));
        pump(*target);
    }
    return {};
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
        target->post.reset();
        sayRepeats(*target);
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
    if (m_stopped || target.pending || target.post || target.retryTimer.isActive() || !openLog())
        return;
    LogBeacon beacon;
    const auto step = target.scan->next(m_fd, beacon);
    // A long stretch without beacons is read on in steps, the event loop between them.
    if (step.ok() && *step == KissLogCursor::Step::ReadOn)
        QTimer::singleShot(0, this, [this, t = &target] { pump(*t); });
    if (!step.ok() || *step != KissLogCursor::Step::Beacon)
        return;
    ForwardBeacon& pending = target.pending.emplace();
    std::copy(beacon.bytes, beacon.bytes + kBeaconLength, pending.frame.begin());
    pending.receivedMs = beacon.time->ms ? *beacon.time->ms : QDateTime::currentMSecsSinceEpoch();
    pending.end = static_cast<qint64>(beacon.end) - 1;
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
    target.post = std::make_unique<ForwardPost>(m_network, target.url, m_settings.station, body);
    connect(target.post.get(), &ForwardPost::answered, this, [this, &target](const ForwardAnswer& answer) { finished(target, answer); });
}

void Forwarder::finished(Target& target, const ForwardAnswer& answer)
{
    // Not deleted here: this runs inside the post's own signal.
    target.post.release()->deleteLater();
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
        if (const Result<> saved = saveState(); !saved.ok()) {
            // Said once; forwarding goes on, but a restart may send these again.
            if (!m_saveFailed)
                emit message(QString::fromLocal8Bit(saved.error().c_str()));
            m_saveFailed = true;
        } else {
            m_saveFailed = false;
        }
    }
    if (target.unreachable) {
        target.unreachable = false;
        sayRepeats(target);
        target.lastRetryLine.clear();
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
    // A server that keeps failing alike (a 503 every second) is said once, then counted.
    const QString line = QString("%1 unreachable: %2; %3 waiting; retrying in %4 s").arg(target.name, reason).arg(target.waiting).arg(delay);
    if (line == target.lastRetryLine) {
        ++target.retryRepeats;
    } else {
        sayRepeats(target);
        target.lastRetryLine = line;
        emit message(line);
    }
    target.retryTimer.start(delay * 1000);
    emit countsChanged();
}

void Forwarder::sayRepeats(Target& target)
{
    if (target.retryRepeats > 0)
        emit message(QString("%1 unreachable: as above, %2 times more").arg(target.name).arg(target.retryRepeats));
    target.retryRepeats = 0;
}

Result<> Forwarder::saveState()
{
    std::string text = "# where each server stands in the record log: every beacon before the offset was delivered or refused\n";
    for (const auto& target : m_targets)
        text += std::to_string(target->confirmed) + " " + ForwardServerKey(target->url) + "\n";
    for (const auto& [url, offset] : m_otherServers)
        text += std::to_string(offset) + " " + url.toStdString() + "\n";
    AtomicFile file(m_statePath);
    if (file.open() && file.write(text) && file.commit())
        return {};
    return Fail(m_statePath + " could not be written: " + file.errorText());
}

}  // namespace nixa

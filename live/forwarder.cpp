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
#include <cstdio>
#include <cstring>
#include <functional>

#include "decoder/beacon_layout.h"
#include "decoder/log_cursor.h"
#include "decoder/receive_instant.h"
#include "export/atomic_file.h"
#include "live/forward_answer.h"
#include "live/retry_backoff.h"

namespace nixa {

namespace {

constexpr int kMaxRetrySeconds = 300;

std::string FingerprintText(std::uint64_t fingerprint)
{
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(fingerprint));
    return text;
}

}  // namespace

int ForwardRetrySeconds(int attempt) { return BackoffSeconds(attempt, kMaxRetrySeconds); }

struct Forwarder::Target {
    QUrl url;
    QString name;      // the URL for messages
    QString shortName; // the URL for the window's status line
    std::string key;   // the URL as the confirmations name it
    qint64 confirmed;  // every beacon before this offset was delivered or refused
    int fd = -1;       // the log it reads, followed by identity, not by name
    bool elsewhere = false;  // another program forwards this log there
    std::string keptLine;    // its confirmation as read, kept for that one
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
        target->key = ForwardServerKey(url);
        target->name = url.toDisplayString();
        // A status line is seen by whoever stands by: no user name, nor a token in the query.
        target->shortName = url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
        target->retryTimer.setSingleShot(true);
        Target* t = target.get();
        connect(&t->retryTimer, &QTimer::timeout, this, [this, t] { send(*t); });
        m_targets.push_back(std::move(target));
    }
    // Beacons another program records into the log, and a log that recording
    // moved on from, are found without a beacon of this one's.
    m_poll.setInterval(kPollMs);
    connect(&m_poll, &QTimer::timeout, this, [this] {
        for (auto& target : m_targets)
            pump(*target);
    });
}

Forwarder::~Forwarder()
{
    blockSignals(true);
    stop();
    for (auto& target : m_targets) {
        if (target->fd >= 0)
            ::close(target->fd);
    }
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

bool Forwarder::openLog(Target& target)
{
    if (target.fd < 0)
        target.fd = ::open(m_recordPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    return target.fd >= 0;
}

bool Forwarder::lock(Target& target)
{
    // One sender per log and server: a lock on one byte of the lock file,
    // chosen by the server's key, held while this program runs.
    if (m_lockFd < 0)
        m_lockFd = ::open((m_statePath + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_lockFd < 0)
        return true;  // a folder that takes no file: nothing to share it with either
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = static_cast<off_t>(std::hash<std::string>{}(target.key) & 0x3fffffff);
    range.l_len = 1;
    return ::fcntl(m_lockFd, F_OFD_SETLK, &range) == 0 || (errno != EAGAIN && errno != EACCES);
}

bool Forwarder::followLog(Target& target)
{
    // Recording moved on to a new log at the name (the old one removed or
    // renamed away): this one is read to its end, then the new one from its start.
    struct stat own {}, named {};
    if (::fstat(target.fd, &own) != 0 || ::stat(m_recordPath.c_str(), &named) != 0 || !S_ISREG(named.st_mode) ||
        (own.st_dev == named.st_dev && own.st_ino == named.st_ino))
        return false;
    LogBeacon beacon;
    // The new log is made only after the last write to the old one: read on once more.
    KissLogCursor& cursor = *target.scan;
    if (const auto step = cursor.next(target.fd, beacon, ~std::uint64_t{0}); !step.ok() || *step != KissLogCursor::Step::Ended)
        return false;
    ::close(target.fd);
    target.fd = -1;
    if (!openLog(target))
        return false;
    target.confirmed = 0;
    target.scan.emplace(0, RxTimeInForce{}, m_settings.zone);
    if (!m_dryRun)
        saveAndSay();
    return true;
}

Result<> Forwarder::start()
{
    struct stat info {};
    const bool exists = ::stat(m_recordPath.c_str(), &info) == 0;
    if (exists && !S_ISREG(info.st_mode))
        return Fail(m_recordPath + " is no regular file: forwarding reads the beacons back from the record log");
    const qint64 logEnd = exists ? info.st_size : 0;
    struct Known {
        qint64 offset = 0;
        std::optional<std::uint64_t> fingerprint;
    };
    std::map<std::string, Known> known;
    bool fromStart = false;  // the confirmations are lost: at least once, so from the log's start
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
        // "<offset> <URL> <fingerprint>" per server (the fingerprint missing in
        // files of earlier versions); lines starting with "#" say what the file is.
        std::size_t at = 0;
        int lineNumber = 0;
        while (at < text.size()) {
            const std::size_t end = std::min(text.find('\n', at), text.size());
            const std::string line = text.substr(at, end - at);
            at = end + 1;
            ++lineNumber;
            if (line.empty() || line.starts_with('#'))
                continue;
            const QList<QByteArray> fields = QByteArray::fromStdString(line).split(' ');
            bool number = false, hex = true;
            const qint64 offset = fields[0].toLongLong(&number);
            const QUrl url = fields.size() >= 2 ? QUrl::fromEncoded(fields[1]) : QUrl();
            Known place{offset, std::nullopt};
            if (fields.size() == 3)
                place.fingerprint = fields[2].toULongLong(&hex, 16);
            if (!number || offset < 0 || !url.isValid() || url.isEmpty() || fields.size() > 3 || !hex) {
                // Recording never depends on forwarding: the file is kept aside for a look.
                const std::string aside =
                    m_statePath + ".corrupt-" + QDateTime::currentDateTimeUtc().toString("yyyyMMdd-HHmmss").toStdString();
                const bool moved = ::rename(m_statePath.c_str(), aside.c_str()) == 0;
                emit message(QString::fromLocal8Bit((m_statePath + " could not be read: line " + std::to_string(lineNumber) +
                                                     " is not \"<offset> <URL>\"; " + (moved ? "moved aside as " + aside : "left as it is") +
                                                     "; forwarding from the record log's start")
                                                        .c_str()));
                known.clear();
                fromStart = true;
                break;
            }
            // Named without user information or a token-carrying query, as they are kept from now on.
            known[ForwardServerKey(url)] = place;
        }
    }
    bool anyActive = false;
    for (auto& target : m_targets) {
        const auto found = known.find(target->key);
        openLog(*target);
        if (found == known.end()) {
            // A server new to the log starts at its end.
            target->confirmed = fromStart ? 0 : logEnd;
        } else if (found->second.fingerprint) {
            // Another log at the name since (removed, rotated, replaced): read whole.
            const auto now = target->fd >= 0 ? LogFingerprint(target->fd, static_cast<std::uint64_t>(found->second.offset))
                                             : Result<std::uint64_t>(Fail("no log"));
            const bool same = found->second.offset <= logEnd && now.ok() && *now == *found->second.fingerprint;
            target->confirmed = same ? found->second.offset : 0;
        } else {
            // A log cut shorter than what was confirmed is taken from its end.
            target->confirmed = std::min(found->second.offset, logEnd);
        }
        if (found != known.end()) {
            const Known& place = found->second;
            target->keptLine = std::to_string(place.offset) + " " + target->key + (place.fingerprint ? " " + FingerprintText(*place.fingerprint) : "");
            known.erase(found);
        }
        target->scan.emplace(target->confirmed, RxTimeInForce{}, m_settings.zone);
        if (!m_dryRun && !lock(*target)) {
            target->elsewhere = true;
            emit message(QString("forwarding to %1: another program forwards %2 there; leaving it to that one")
                             .arg(target->name, QString::fromLocal8Bit(m_recordPath.c_str())));
        }
        anyActive = anyActive || !target->elsewhere;
    }
    for (const auto& [key, place] : known)
        m_otherServers[key] = place.fingerprint ? std::to_string(place.offset) + " " + key + " " + FingerprintText(*place.fingerprint)
                                                : std::to_string(place.offset) + " " + key;
    if (!m_dryRun && anyActive) {
        if (Result<> saved = saveState(); !saved.ok())
            return saved;
    }

    // What is waiting from each server's place on.
    for (auto& target : m_targets) {
        if (target->fd < 0 || target->elsewhere)
            continue;
        KissLogCursor count(static_cast<std::uint64_t>(target->confirmed));
        LogBeacon beacon;
        for (;;) {
            const auto step = count.next(target->fd, beacon, ~std::uint64_t{0});
            if (!step.ok() || *step != KissLogCursor::Step::Beacon)
                break;
            ++target->waiting;
        }
    }
    for (auto& target : m_targets) {
        if (target->elsewhere)
            continue;
        if (!m_dryRun)
            emit message(counts(*target));
        pump(*target);
    }
    m_poll.start();
    return {};
}

void Forwarder::beaconRecorded()
{
    if (m_stopped)
        return;
    for (auto& target : m_targets) {
        if (target->elsewhere)
            continue;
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
    m_poll.stop();
    for (auto& target : m_targets) {
        target->retryTimer.stop();
        target->post.reset();
        sayRepeats(*target);
        if (!m_dryRun && !target->elsewhere)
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
    if (m_stopped || target.elsewhere || target.pending || target.post || target.retryTimer.isActive() || !openLog(target))
        return;
    LogBeacon beacon;
    const auto step = target.scan->next(target.fd, beacon);
    // A long stretch without beacons is read on in steps, the event loop between them.
    if (step.ok() && *step == KissLogCursor::Step::ReadOn)
        QTimer::singleShot(0, this, [this, t = &target] { pump(*t); });
    if (step.ok() && *step == KissLogCursor::Step::Ended && followLog(target)) {
        pump(target);
        return;
    }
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
    if (!m_dryRun)
        saveAndSay();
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

void Forwarder::saveAndSay()
{
    if (const Result<> saved = saveState(); !saved.ok()) {
        // Said once; forwarding goes on, but a restart may send these again.
        if (!m_saveFailed)
            emit message(QString::fromLocal8Bit(saved.error().c_str()));
        m_saveFailed = true;
    } else {
        m_saveFailed = false;
    }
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
    for (const auto& target : m_targets) {
        if (target->elsewhere) {
            if (!target->keptLine.empty())
                text += target->keptLine + "\n";
            continue;
        }
        // The log it was confirmed in, by a fingerprint of the bytes before the place.
        const auto fingerprint = target->fd >= 0 ? LogFingerprint(target->fd, static_cast<std::uint64_t>(target->confirmed))
                                                 : Result<std::uint64_t>(Fail("no log"));
        text += std::to_string(target->confirmed) + " " + target->key + (fingerprint.ok() ? " " + FingerprintText(*fingerprint) : "") + "\n";
    }
    for (const auto& [key, line] : m_otherServers)
        text += line + "\n";
    AtomicFile file(m_statePath);
    // It names the servers and how far the station got: the user's business.
    file.setMode(0600);
    if (file.open() && file.write(text) && file.commit())
        return {};
    return Fail(m_statePath + " could not be written: " + file.errorText());
}

}  // namespace nixa

#include "archive/archive_feed.h"

#include <QSysInfo>
#include <QThread>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string_view>
#include <optional>

#include "archive/archive.h"

namespace nixa {

std::string ArchiveStationName(const std::optional<std::string>& callsign)
{
    return callsign ? *callsign : QSysInfo::machineHostName().toStdString();
}

ArchiveFeed::ArchiveFeed(DatabaseUrl url, std::string recordPath, std::string station, QTimeZone zone, QObject* parent)
    : QObject(parent), m_url(std::move(url)), m_recordPath(std::move(recordPath)), m_station(std::move(station)), m_zone(std::move(zone))
{
    char* real = ::realpath(m_recordPath.c_str(), nullptr);
    m_source = real ? real : m_recordPath;
    std::free(real);
}

ArchiveFeed::~ArchiveFeed()
{
    finish();
    if (m_log >= 0)
        ::close(m_log);
}

void ArchiveFeed::start()
{
    // The log is followed by what it is, not by its name.
    if (m_log < 0)
        m_log = ::open(m_recordPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // A QThread rather than a bare one: Qt SQL keeps per-thread data that Qt then cleans up.
    if (!m_thread) {
        m_thread.reset(QThread::create([this] { run(); }));
        m_thread->start();
    }
}

void ArchiveFeed::beaconRecorded()
{
    {
        const std::lock_guard lock(m_mutex);
        m_pending = true;
    }
    m_wake.notify_one();
}

void ArchiveFeed::finish()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_one();
    if (m_thread)
        m_thread->wait();
}

ArchiveFeed::State ArchiveFeed::state() const
{
    const std::lock_guard lock(m_mutex);
    return m_state;
}

std::int64_t ArchiveFeed::stored() const
{
    const std::lock_guard lock(m_mutex);
    return m_stored;
}

void ArchiveFeed::run()
{
    using Clock = std::chrono::steady_clock;
    // The connection belongs to this thread: made, used and closed here.
    std::unique_ptr<Archive> archive;
    std::optional<Clock::time_point> lastTry;
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_pending || m_stop; });
            // At the end one last import, unless the archive was out of reach:
            // then the log keeps the beacons and the stop is not held up.
            if (m_stop && (!m_pending || m_state == State::Unreachable))
                break;
            if (lastTry && !m_stop) {
                const int interval = m_state == State::Unreachable ? m_retryMs : kImportIntervalMs;
                m_wake.wait_until(lock, *lastTry + std::chrono::milliseconds(interval), [this] { return m_stop; });
                if (m_stop && m_state == State::Unreachable)
                    break;
            }
            m_pending = false;
        }
        lastTry = Clock::now();
        std::string error;
        std::optional<ImportCounts> counts;
        if (!archive) {
            Result<std::unique_ptr<Archive>> opened = Archive::open(m_url);
            if (opened)
                archive = std::move(opened).value();
            else
                error = opened.error();
            if (archive && m_place) {
                const Result<std::int64_t> placed = archive->placeStation(m_station, *m_place);
                if (!placed) {
                    error = placed.error();
                    archive.reset();
                }
            }
        }
        if (archive && movedOn()) {
            // Recording went on in a new log at the name (the old one removed or
            // renamed away): the old one is read to its end first, through the
            // descriptor that still holds it; the new one, shorter than where
            // the old one stood, is then read whole.
            Result<ImportCounts> done = archive->importLog("/proc/self/fd/" + std::to_string(m_log), m_source, m_station, m_zone);
            if (done)
                counts = *done;
            else
                error = done.error();
            if (counts) {
                ::close(m_log);
                m_log = ::open(m_recordPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
            }
        }
        if (archive) {
            Result<ImportCounts> done = archive->importLog(m_recordPath, m_source, m_station, m_zone);
            counts.reset();
            if (done)
                counts = *done;
            else
                error = done.error();
            // A connection that failed once is made anew on the next try.
            if (!counts)
                archive.reset();
        }
        if (counts) {
            report(State::Storing, {}, counts->newBeacons + counts->known + counts->heardAgain);
        } else {
            {
                const std::lock_guard lock(m_mutex);
                m_pending = true;  // tried again after the retry interval
            }
            report(State::Unreachable, error, 0);
        }
    }
}

bool ArchiveFeed::movedOn() const
{
    struct stat own {}, named {};
    return m_log >= 0 && ::fstat(m_log, &own) == 0 && ::stat(m_recordPath.c_str(), &named) == 0 &&
           (own.st_dev != named.st_dev || own.st_ino != named.st_ino);
}

void ArchiveFeed::report(State state, const std::string& why, std::int64_t stored)
{
    State was;
    std::int64_t caughtUp = 0;
    {
        const std::lock_guard lock(m_mutex);
        was = m_state;
        m_state = state;
        m_stored += stored;
        if (state == State::Storing && was == State::Unreachable)
            caughtUp = stored;
    }
    if (state == was)
        return;
    const QString url = QString::fromStdString(m_url.shown);
    QString line;
    if (state == State::Storing && was == State::Starting) {
        line = "archiving to " + url;
    } else if (state == State::Storing) {
        line = QString("archive %1 reachable again: %2 beacons caught up").arg(url).arg(caughtUp);
    } else {
        // The URL is said once; a server's message may run over several lines, the first says what happened.
        std::string_view reason = why;
        if (const std::string named = m_url.shown + ": "; reason.starts_with(named))
            reason.remove_prefix(named.size());
        reason = reason.substr(0, reason.find_first_of("\n\t"));
        while (!reason.empty() && reason.back() == ' ')
            reason.remove_suffix(1);
        line = "archive " + url + " cannot be reached: " + QString::fromLocal8Bit(reason.data(), static_cast<qsizetype>(reason.size())) +
               "; its beacons wait in the record log";
    }
    // Said on the feed's own thread, the one its receivers live on.
    QMetaObject::invokeMethod(this, [this, line, state] {
        emit message(line);
        emit stateChanged(state);
    }, Qt::QueuedConnection);
}

}  // namespace nixa

#include "shell/live_command.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <filesystem>

#include "archive/archive_time.h"
#include "decoder/receive_instant.h"
#include "live/forwarder.h"
#include "shell/open_command.h"
#include "viewer/form1.h"

namespace nixa {

LiveCommand::LiveCommand(Form1& form, BeaconStore& store, Seams seams, std::string logPath, QString kissSource,
                         QObject* parent)
    : QObject(parent),
      m_form(form),
      m_store(store),
      m_seams(std::move(seams)),
      m_logPath(std::move(logPath)),
      m_kissSource(std::move(kissSource)),
      m_session(store)
{
    m_refreshTimer.setSingleShot(true);
    connect(&m_refreshTimer, &QTimer::timeout, this, &LiveCommand::refresh);
    KissSource& source = m_session.source();
    connect(&source, &KissSource::stateChanged, this, &LiveCommand::showState);
    connect(&source, &KissSource::recordError, this, &LiveCommand::recordFailed);
    connect(&source, &KissSource::beaconDecoded, this, &LiveCommand::scheduleRefresh);
    connect(&source, &KissSource::recordNotice, &m_form, &Form1::setStatus);
    // After the session the status line may be another command's.
    connect(&m_session, &ReceiveSession::forwardCountsChanged, this, [this] {
        if (running())
            showStatus();
    });
}

void LiveCommand::run()
{
    const std::optional<QString> text = m_seams.sourceDialog->askSource(&m_form, m_kissSource);
    if (!text)
        return;
    QString reason;
    const std::optional<SourceAddress> source = ParseSource(text->trimmed(), &reason);
    if (!source) {
        m_seams.messageBox->show(&m_form, MessageIcon::Critical, "Connect Error", reason);
        return;
    }
    startSession(*source);
}

void LiveCommand::startSession(const SourceAddress& source)
{
    const std::string name = m_logPath + RecordLogName(QDateTime::currentDateTimeUtc()).toStdString();
    if (m_createLogFolder) {
        std::error_code error;  // a failure shows when the log is opened
        std::filesystem::create_directories(std::filesystem::path(name).parent_path(), error);
    }
    // Started before the view is touched: a log that cannot be written leaves
    // the records on show as they were. The first beacon waits for the event loop.
    // A new log of its own, even beside another receiver started in the same second.
    if (!m_session.start(source, name, KissSource::Record::New))
        return;
    const std::string& log = m_session.source().recordFile();
    // The log is new: forwarding starts at its beginning, before the first
    // beacon, which waits for the event loop.
    if (!startSharing() || !startArchive()) {
        m_session.endSharing();
        m_session.stop();
        return;
    }
    m_recordLog = log;
    m_recordName = m_session.source().recordPath();
    m_dropSaid = false;

    // A new session, as Open Kissfile begins a new batch.
    StartBatch(m_store, m_form, log);
    m_form.FileDone();
    m_form.setDisconnectEnabled(true);
    m_status = "recording to " + m_recordName;
    showStatus();
}

bool LiveCommand::startSharing()
{
    m_session.endSharing();
    const auto refuse = [this](const QString& message) {
        m_session.endSharing();
        m_seams.messageBox->show(&m_form, MessageIcon::Critical, "Connect Error", message);
        return false;
    };
    std::string error;
    std::optional<ForwardSettings> settings = ReadForwardSettings(m_sharingKeys, {}, false, error);
    if (!settings)
        return refuse(QString::fromLocal8Bit(error.c_str()));
    if (!settings->urls.empty() && !m_session.forward(std::move(*settings), false, error))
        return refuse(QString::fromLocal8Bit(error.c_str()));
    const auto address = std::find_if(m_sharingKeys.rbegin(), m_sharingKeys.rend(), [](const auto& key) { return key.first == "KISS_SERVER"; });
    if (address != m_sharingKeys.rend()) {
        QString reason;
        const auto serve = ParseServeAddress(QString::fromLocal8Bit(address->second), &reason);
        if (!serve)
            return refuse("conf.ini: KISS_SERVER " + reason + ", for example: KISS_SERVER = 8100");
        if (!m_session.serve(*serve, reason))
            return refuse(reason);
    }
    return true;
}

void LiveCommand::setArchive(std::string url, std::string station, std::optional<std::string> zone)
{
    m_archiveUrl = std::move(url);
    m_station = std::move(station);
    m_zone = std::move(zone);
}

bool LiveCommand::startArchive()
{
    m_archive.reset();
    if (!m_archiveUrl)
        return true;
    const auto refuse = [this](const std::string& message) {
        m_seams.messageBox->show(&m_form, MessageIcon::Critical, "Connect Error", QString::fromLocal8Bit(message.c_str()));
        return false;
    };
    const Result<QTimeZone> zone = ReceiveTimeZone(m_zone);
    if (!zone)
        return refuse(zone.error());
    std::string error;
    std::optional<DatabaseUrl> url = ParseDatabaseUrl(*m_archiveUrl, error);
    if (!url)
        return refuse("conf.ini: ARCHIVE: " + error);
    m_archive = std::make_unique<ArchiveFeed>(std::move(*url), m_session.source().recordFile(), m_station, *zone);
    connect(m_archive.get(), &ArchiveFeed::stateChanged, this, [this] {
        if (running())
            showStatus();
    });
    connect(&m_session.source(), &KissSource::beaconDecoded, m_archive.get(), &ArchiveFeed::beaconRecorded);
    m_archive->start();
    return true;
}

void LiveCommand::showStatus()
{
    QString status = m_status;
    QString details;
    const Forwarder* forwarder = m_session.forwarder();
    if (forwarder && forwarder->active()) {
        status += QString("; forwarded %1, waiting %2").arg(forwarder->sent()).arg(forwarder->waiting());
        if (const QString problems = forwarder->problems(&details); !problems.isEmpty())
            status += " (" + problems + ")";
    }
    // Reception goes on; the record log keeps what the archive misses meanwhile.
    if (m_archive && m_archive->state() == ArchiveFeed::State::Unreachable)
        status += "; archive cannot be reached";
    m_form.setStatus(status);
    m_form.setStatusToolTip(details);
}

void LiveCommand::stop() { m_session.stop(); }

void LiveCommand::showState(KissSource::State state, const QString& text)
{
    // The state last: a status line too narrow for the whole text shows its end.
    if (state != KissSource::State::Stopped) {
        m_status = "recording to " + m_recordName + "; " + text;
        showStatus();
        return;
    }
    // Whatever arrived since the last refresh is shown before the session is over.
    if (m_refreshTimer.isActive()) {
        m_refreshTimer.stop();
        refresh();
    }
    m_form.setDisconnectEnabled(false);
    // No more clients once the session is over; forwarding goes on.
    m_session.stopServing();
    m_status = "recorded to " + m_recordName + "; " + text;
    showStatus();
}

void LiveCommand::recordFailed(const QString& message)
{
    // Nothing is shown as received that the log does not hold.
    m_session.stop();
    m_form.setStatus(message);
    m_seams.messageBox->show(&m_form, MessageIcon::Critical, "Record Error", message);
}

void LiveCommand::scheduleRefresh()
{
    if (m_refreshTimer.isActive())
        return;
    // The first beacon after a quiet spell shows at once; a burst is shown in
    // steps of the interval, counted from the end of the last refresh, so that
    // even a slow redraw of a large store leaves the window time to answer.
    const qint64 since = m_sinceRefresh.isValid() ? m_sinceRefresh.elapsed() : kRefreshIntervalMs;
    m_refreshTimer.start(static_cast<int>(std::max<qint64>(0, kRefreshIntervalMs - since)));
}

void LiveCommand::refresh()
{
    const std::size_t dropped = m_store.Frames.dropOldest(static_cast<std::size_t>(m_maxBeacons));
    if (dropped > 0 && !m_dropSaid) {
        m_dropSaid = true;
        m_form.setStatus(QString("recording to %1; the view keeps the last %2 beacons, the older ones are in the log")
                             .arg(m_recordName, QLocale().toString(m_maxBeacons)));
    }
    m_form.RecordsAppended();
    m_sinceRefresh.start();
}

}  // namespace nixa

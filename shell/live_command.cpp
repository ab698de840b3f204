#include "shell/live_command.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <filesystem>

#include "archive/archive_time.h"
#include "decoder/receive_instant.h"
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
    connect(&source, &KissSource::recordNotice, &m_form, qOverload<const QString&>(&Form1::setStatus));
    // After the session the status line may be another command's.
    connect(&m_followers, &RecordFollowers::changed, this, [this] {
        if (running())
            showStatus();
    });
}

void LiveCommand::run()
{
    const std::optional<QString> text = m_seams.sourceDialog->askSource(&m_form, m_kissSource);
    if (!text)
        return;
    const Result<SourceAddress> source = ParseSource(text->trimmed());
    if (!source) {
        m_seams.messageBox->show(&m_form, MessageIcon::Critical, "Connect Error", QString::fromStdString(source.error()));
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
    m_followers.clear();
    std::optional<FollowerPlan> plan = followerPlan();
    Result<> started = plan ? m_followers.start(std::move(*plan)) : Result<>();
    if (!started.ok())
        m_seams.messageBox->show(&m_form, MessageIcon::Critical, "Connect Error", QString::fromLocal8Bit(started.error().c_str()));
    if (!plan || !started.ok()) {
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
    m_status = QStringList{"recording to " + m_recordName};
    showStatus();
}

std::optional<FollowerPlan> LiveCommand::followerPlan()
{
    const auto refuse = [this](const QString& message) {
        m_seams.messageBox->show(&m_form, MessageIcon::Critical, "Connect Error", message);
        return std::nullopt;
    };
    FollowerPlan plan;
    Result<ForwardSettings> settings = ReadForwardSettings(m_sharingKeys, {}, false);
    if (!settings)
        return refuse(QString::fromLocal8Bit(settings.error().c_str()));
    if (!settings->urls.empty())
        plan.forwarding = std::move(settings).value();
    const auto address = std::find_if(m_sharingKeys.rbegin(), m_sharingKeys.rend(), [](const auto& key) { return key.first == "KISS_SERVER"; });
    if (address != m_sharingKeys.rend()) {
        Result<ServeAddress> serve = ParseServeAddress(QString::fromLocal8Bit(address->second));
        if (!serve)
            return refuse("conf.ini: KISS_SERVER " + QString::fromStdString(serve.error()) + ", for example: KISS_SERVER = 8100");
        plan.serve = std::move(serve).value();
    }
    if (m_archiveUrl) {
        const Result<QTimeZone> zone = ReceiveTimeZone(m_zone);
        if (!zone)
            return refuse(QString::fromLocal8Bit(zone.error().c_str()));
        Result<DatabaseUrl> url = ParseDatabaseUrl(*m_archiveUrl);
        if (!url)
            return refuse(QString::fromLocal8Bit(("conf.ini: ARCHIVE: " + url.error()).c_str()));
        plan.archive = FollowerPlan::Archive{std::move(*url), m_station, *zone, std::nullopt};
    }
    return plan;
}

void LiveCommand::setArchive(std::string url, std::string station, std::optional<std::string> zone)
{
    m_archiveUrl = std::move(url);
    m_station = std::move(station);
    m_zone = std::move(zone);
}

void LiveCommand::showStatus()
{
    QString details;
    m_form.setStatus(m_status + m_followers.status(&details));
    m_form.setStatusToolTip(details);
}

void LiveCommand::stop() { m_session.stop(); }

void LiveCommand::showState(KissSource::State state, const QString& text)
{
    // Each state shown whole, or left for the tooltip where the line is too narrow.
    if (state != KissSource::State::Stopped) {
        m_status = QStringList{"recording to " + m_recordName, text};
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
    m_followers.sessionEnded();
    m_status = QStringList{"recorded to " + m_recordName, text};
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
        m_form.setStatus(QStringList{"recording to " + m_recordName,
                                     QString("the view keeps the last %1 beacons, the older ones are in the log")
                                         .arg(QLocale().toString(m_maxBeacons))});
    }
    m_form.RecordsAppended();
    m_sinceRefresh.start();
}

}  // namespace nixa

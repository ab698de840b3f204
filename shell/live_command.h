#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>
#include <string>

#include "live/forward_settings.h"
#include "live/receive_session.h"
#include "station/record_followers.h"
#include "shell/seams.h"

namespace nixa {

class Form1;
struct BeaconStore;

// "Connect to KISS server..." and "Disconnect": a live session that decodes
// the beacons of a KISS server or a serial TNC into the window as they arrive
// and records them to a log named after the moment of connecting, which
// becomes `CurrentFile`. The view follows the store at most a few times a
// second, however fast the beacons come.
class LiveCommand : public QObject {
    Q_OBJECT

public:
    static constexpr int kRefreshIntervalMs = 250;
    static constexpr long long kDefaultMaxBeacons = 5'000'000;

    // logPath: the prefix of the record logs' names, in file-system bytes;
    // kissSource: what the SOURCE dialog offers.
    LiveCommand(Form1& form, BeaconStore& store, Seams seams, std::string logPath, QString kissSource,
                QObject* parent = nullptr);

    // The "Connect to KISS server..." command: asks for the SOURCE, then starts
    // a new session in place of the records on show. A SOURCE that does not
    // parse, or a log that cannot be written, is reported and starts nothing.
    void run();
    // Ends the session, if one runs: the log is closed, the records stay on show.
    void stop();
    // The default record folder is the user's documents folder: made when missing.
    void setCreateLogFolder(bool create) { m_createLogFolder = create; }
    // conf.ini's FORWARD, NORAD_ID, CALLSIGN, LONGITUDE, LATITUDE and KISS_SERVER:
    // each session forwards its beacons and re-serves its stream as they say.
    void setSharingKeys(ConfigKeys keys) { m_sharingKeys = std::move(keys); }
    // conf.ini's ARCHIVE, the station and RX_TIME_ZONE: each session stores
    // its beacons there as they are recorded. Checked at Connect.
    void setArchive(std::string url, std::string station, std::optional<std::string> zone);
    // conf.ini's SILENCE_TIMEOUT, in ms; 0: off.
    void setSilenceTimeout(int ms) { m_session.source().setSilenceTimeout(ms); }
    // conf.ini's LIVE_MAX_BEACONS: beyond it the oldest beacons leave the view
    // (the record log keeps them), so a flooding server cannot fill the memory.
    void setMaxBeacons(long long beacons) { m_maxBeacons = beacons; }
    bool running() const { return m_session.source().state() != KissSource::State::Stopped; }
    // The log of the last session that started, in file-system bytes; empty before.
    const std::string& recordLog() const { return m_recordLog; }

private:
    void startSession(const SourceAddress& source);
    void showState(KissSource::State state, const QString& text);
    void recordFailed(const QString& message);
    void scheduleRefresh();
    void refresh();
    // What follows the record log, as conf.ini asks; nothing starts when any of it is wrong.
    std::optional<FollowerPlan> followerPlan();
    void showStatus();

    Form1& m_form;
    BeaconStore& m_store;
    Seams m_seams;
    std::string m_logPath;
    QString m_kissSource;
    ReceiveSession m_session;
    std::string m_recordLog;
    QString m_recordName;  // m_recordLog for the status line
    QTimer m_refreshTimer;
    QElapsedTimer m_sinceRefresh;
    bool m_createLogFolder = false;
    ConfigKeys m_sharingKeys;
    std::optional<std::string> m_archiveUrl;
    std::string m_station;
    std::optional<std::string> m_zone;
    // Forwarding and the archive go on after Disconnect, until the next session:
    // a server or archive out of reach still gets the pass once it is back.
    RecordFollowers m_followers{m_session};
    QString m_status;  // the status line without the forwarding counts
    long long m_maxBeacons = kDefaultMaxBeacons;
    bool m_dropSaid = false;  // the status line said once that the oldest beacons left the view
};

}  // namespace nixa

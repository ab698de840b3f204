#pragma once

#include <QObject>
#include <QString>
#include <QTimeZone>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "archive/database_url.h"
#include "orbit/observer.h"

class QThread;

namespace nixa {

// The station a program's receptions are stored under: conf.ini's CALLSIGN, else the host name.
std::string ArchiveStationName(const std::optional<std::string>& callsign);

// Keeps the archive up to date with a record log that a live session writes.
// The new part of the log is imported on a thread of its own, at once after a
// quiet spell and then at most once a second, so that reception never waits
// for the database. An archive that cannot be reached is tried again every
// few seconds meanwhile; the beacons it missed are in the log, and importing
// from the position the archive keeps for the log stores each of them once.
// Started on a log that was recorded before (a restart), it catches up at once.
class ArchiveFeed : public QObject {
    Q_OBJECT

public:
    static constexpr int kImportIntervalMs = 1000;
    static constexpr int kDefaultRetryMs = 5000;

    // recordPath in file-system bytes; the archive names the log by its real
    // path, as nixa-archive import does, so either one goes on from the other.
    ArchiveFeed(DatabaseUrl url, std::string recordPath, std::string station, QTimeZone zone, QObject* parent = nullptr);
    // Ends the thread after the import in hand; with a reachable archive, what
    // the log holds by then is stored first.
    ~ArchiveFeed() override;
    ArchiveFeed(const ArchiveFeed&) = delete;
    ArchiveFeed& operator=(const ArchiveFeed&) = delete;

    void setRetryInterval(int ms) { m_retryMs = ms; }
    // Where the station stands, kept in the archive once it is reached, so that
    // its receptions get their sky (before start()).
    void setStationPlace(const orbit::Geodetic& place) { m_place = place; }
    // Starts the thread, which imports the log as it stands.
    void start();
    // A beacon is in the record log now.
    void beaconRecorded();
    // The import of what the log holds now, and the end of the thread.
    void finish();

    enum class State { Starting, Storing, Unreachable };
    State state() const;
    std::int64_t stored() const;  // beacons stored or found stored in this run

signals:
    // Once per change of state: "archiving to URL", "archive URL cannot be
    // reached: <why>; its beacons wait in the record log", "archive URL
    // reachable again: N beacons caught up".
    void message(const QString& line);
    void stateChanged(nixa::ArchiveFeed::State state);

private:
    void run();
    bool movedOn() const;
    void report(State state, const std::string& why, std::int64_t caughtUp);

    DatabaseUrl m_url;
    std::string m_recordPath;
    std::string m_source;
    std::string m_station;
    std::optional<orbit::Geodetic> m_place;
    QTimeZone m_zone;
    int m_retryMs = kDefaultRetryMs;
    int m_log = -1;  // the record log as it was when last imported

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_pending = true;  // the log as it stands: a restart catches up
    bool m_stop = false;
    State m_state = State::Starting;
    std::int64_t m_stored = 0;
    std::int64_t m_missed = 0;  // beacons stored since the archive came back
    std::unique_ptr<QThread> m_thread;
};

}  // namespace nixa

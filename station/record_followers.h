#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/database_url.h"
#include "decoder/result.h"
#include "live/forward_settings.h"
#include "live/kiss_server.h"
#include "orbit/observer.h"
#include "station/log_follower.h"

namespace nixa {

class ReceiveSession;

// What follows a session's record log, as nixa-receive's options or the
// window's conf.ini ask for it.
struct FollowerPlan {
    std::optional<ForwardSettings> forwarding;  // with URLs, or for a dry run
    bool dryRun = false;
    std::optional<ServeAddress> serve;
    struct Archive {
        DatabaseUrl url;
        std::string station;
        QTimeZone zone;
        std::optional<orbit::Geodetic> place;  // the station's, for its receptions' sky
    };
    std::optional<Archive> archive;
    // Put before a message that names no file ("nixa-receive: cannot serve ..."); none in the window.
    std::string program;
};

// The followers of one session's record log, wired to it in one place for
// nixa-receive and the window: each beacon goes to them once it is in the
// log, after the session's own alert and printed line.
class RecordFollowers : public QObject {
    Q_OBJECT

public:
    explicit RecordFollowers(ReceiveSession& session, QObject* parent = nullptr);
    ~RecordFollowers() override;

    // Once the session has its record log, before its first beacon (which
    // waits for the event loop). The followers of an earlier session go first.
    // A failure says why one could not start; none runs then.
    Result<> start(FollowerPlan plan);
    // The session is over: no more KISS clients; forwarding and the archive go
    // on until the next start, finish or the end.
    void sessionEnded();
    // The program ends: forwarding stops, the archive stores what the log holds.
    void finish();
    // All of them go, as before a new session.
    void clear();

    // The states the followers add to a status line ("forwarded N, waiting M
    // (...)", "archive cannot be reached"), with the reasons behind them in details.
    QStringList status(QString* details = nullptr) const;

signals:
    // A follower's counts or state changed: the status may read otherwise.
    void changed();

private:
    ReceiveSession& m_session;
    std::vector<std::unique_ptr<LogFollower>> m_followers;
};

}  // namespace nixa

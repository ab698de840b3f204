#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimeZone>
#include <QTimer>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "decoder/result.h"
#include "live/forward_answer.h"
#include "live/forward_settings.h"

class QNetworkReply;

namespace nixa {

// A beacon waiting for a server's answer, with its receive instant.
struct ForwardBeacon {
    std::array<std::uint8_t, 82> frame{};
    qint64 receivedMs = 0;  // the timestamp frame's in force; else when it was read
    qint64 end = 0;         // the offset of its closing FEND
};

// The delay before retry n (from 1): 1, 2, 4 ... 256, then 300 s.
int ForwardRetrySeconds(int attempt);

// Sends every beacon of the record log, from where each server stands, to its
// telemetry server: one POST per beacon, in log order, one at a time. A 2xx
// answer is delivery; a 4xx other than 429 a refusal, not retried; anything
// else (no connection, no answer within 30 s, 429, 5xx, garbage, redirect
// loops) is retried after 1, 2, 4 ... 300 s, or when Retry-After says.
// Where each server stands is kept beside the record log (statePath), rewritten
// whole after each answer, so that a restart on the same log sends what was not
// confirmed and nothing that was; a server new to the log starts at its end.
class Forwarder : public QObject {
    Q_OBJECT

public:
    static constexpr int kRequestTimeoutMs = ForwardPost::kTimeoutMs;
    static constexpr int kPollMs = 1000;

    // recordPath in file-system bytes. dryRun: the bodies come out of dryRunBody
    // instead of being sent, and nothing is kept.
    Forwarder(ForwardSettings settings, std::string recordPath, bool dryRun, QObject* parent = nullptr);
    ~Forwarder() override;

    static std::string StatePath(const std::string& recordPath) { return recordPath + ".forwarded"; }

    // Reads, and for servers new to the log writes, where each server stands,
    // then starts sending. A failure: "<path> could not be ...: <reason>".
    Result<> start();
    // The log holds one more beacon.
    void beaconRecorded();
    // Requests in flight are dropped; their beacons stay unconfirmed.
    void stop();

    qint64 sent() const;     // delivered, all servers, this run
    qint64 waiting() const;  // not yet delivered or refused, all servers
    bool active() const { return !m_targets.empty(); }
    // What is wrong with the servers now, for a status line: "URL unreachable,
    // retrying in 8 s", "URL: 2 refused", joined by "; "; empty when nothing.
    // details: the reasons, a line per server. URLs without user, query or fragment.
    QString problems(QString* details = nullptr) const;

signals:
    // A server's state changed: "forwarding to URL: N sent, M waiting",
    // "URL unreachable: <reason>; M waiting; retrying in N s" (the same line
    // again only counted: "URL unreachable: as above, N times more"), a refusal.
    void message(const QString& line);
    // The counts or problems() changed.
    void countsChanged();
    void dryRunBody(const QByteArray& body);

private:
    struct Target;
    void pump(Target& target);
    void send(Target& target);
    void finished(Target& target, const ForwardAnswer& answer);
    void confirm(Target& target, bool delivered);
    void retry(Target& target, const QString& reason, std::optional<int> retryAfter);
    QString counts(const Target& target) const;
    void sayRepeats(Target& target);
    bool openLog(Target& target);
    bool lock(Target& target);
    bool followLog(Target& target);
    Result<> saveState();
    void saveAndSay();

    ForwardSettings m_settings;
    std::string m_recordPath;
    std::string m_statePath;
    bool m_dryRun;
    bool m_stopped = false;
    bool m_saveFailed = false;
    int m_lockFd = -1;  // <statePath>.lock
    QTimer m_poll;
    QNetworkAccessManager m_network;
    std::vector<std::unique_ptr<Target>> m_targets;
    std::map<std::string, std::string> m_otherServers;  // the lines of servers not sent to in this run, kept as they were
};

}  // namespace nixa

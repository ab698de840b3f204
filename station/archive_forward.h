#pragma once

#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "archive/archive.h"
#include "decoder/result.h"
#include "live/forward_settings.h"

namespace nixa {

struct ConfigSettings;
class ForwardPost;
struct ForwardAnswer;

// The station's settings for forward URL, checked as nixa-receive --forward
// checks them; a failure is a usage error.
Result<ForwardSettings> ArchiveForwardSettings(const ConfigSettings& config, const std::string& url);

// nixa-archive forward: the receptions of one station in a range that a
// telemetry server has not confirmed, sent to it one by one as the live
// forwarder sends them (the same post, refusals and retries), each confirmed
// in the archive when the server delivered or refused it; the forms' look from
// TLE_FILE's element sets and the archive's together. Driven by the event
// loop: done comes once every reception is confirmed, or the archive failed.
class ArchiveForward : public QObject {
    Q_OBJECT

public:
    ArchiveForward(Archive& archive, ForwardSettings settings, std::string station, TimeRange range, QObject* parent = nullptr);
    ~ArchiveForward() override;

    void start();

signals:
    // "forwarding to URL: N sent, M refused", "URL unreachable: <why>; retrying in N s", a refusal.
    void message(const QString& line);
    // The end: a failure names what the archive said.
    void done(const nixa::Result<>& result);

private:
    void next();
    void send();
    void answered(const ForwardAnswer& answer);
    void end(Result<> result);

    Archive& m_archive;
    ForwardSettings m_settings;
    std::string m_station;
    TimeRange m_range;
    std::string m_key;  // the server, as the confirmations name it
    QString m_name;
    QNetworkAccessManager m_network;
    std::deque<ForwardCandidate> m_page;
    std::unique_ptr<ForwardPost> m_post;
    QTimer m_retryTimer;
    std::int64_t m_after = 0;
    int m_attempt = 0;
    bool m_unreachable = false;
    qint64 m_sent = 0;
    qint64 m_refused = 0;
};

}  // namespace nixa

#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "archive/network_store.h"
#include "decoder/result.h"
#include "network/telemetry_fetch.h"

namespace nixa {

class Archive;

// What an import run did, for its summary line.
struct NetworkImportSummary {
    std::int64_t frames = 0;  // frames read
    int pages = 0;
    NetworkCounts counts;
    std::map<QString, int> skipped;  // results or lines not taken, by reason
    bool resumed = false;            // went on with an interrupted run
};

// "1200 frames: 1000 new beacons, 150 known, 20 heard again, 10 ours, 20 undecodable (other lengths)".
QString SummaryLine(const NetworkImportSummary& summary);

struct NetworkImportOptions {
    QUrl base = QUrl(QString::fromLatin1(kDefaultTelemetryBase));
    std::int64_t norad = 0;
    QByteArray token;
    // A range of its own, beside the stored progress, which it neither reads nor moves.
    std::optional<std::int64_t> fromMs, toMs;
    std::string ownStation;   // the name of our own receptions in the archive
    std::string ownCallsign;  // what our forwarding sends as the observer
    FetchLimits limits;
};

// Brings the satellite's frames from the community database into the archive,
// pages in transactions with how far they have come: a run asks for the frames from
// the newest time the last finished run saw up to now, or goes on from the
// stored next page of a run that was interrupted.
class NetworkImport : public QObject {
    Q_OBJECT
public:
    NetworkImport(Archive& archive, NetworkImportOptions options, QObject* parent = nullptr);

    using NoticeHandler = std::function<void(const QString& line)>;
    using DoneHandler = std::function<void(const Result<NetworkImportSummary>& result)>;
    void start(NoticeHandler onNotice, DoneHandler onDone);

    // Frames a transaction takes at most, as a log's import does.
    static constexpr std::size_t kBatchFrames = 20000;
    // Pages that wait no longer than this for the next one share a transaction.
    static constexpr int kIdleMs = 200;

private:
    // The pages read since the last store, with the next page after them.
    Result<> storePending();

    Archive& m_archive;
    NetworkImportOptions m_options;
    NetworkStore m_store;
    std::unique_ptr<TelemetryFetch> m_fetch;
    NetworkImportSummary m_summary;
    std::vector<NetworkReception> m_batch;
    bool m_pending = false;
    QUrl m_pendingNext;
    QTimer m_idle;
    std::optional<NetworkProgress> m_progress;   // as stored; none for a range of its own
    std::optional<std::int64_t> m_runNewestMs;  // the newest frame's time this run (and the one it goes on with) saw
};

// The database's CSV export (see frame_csv.h) into the archive: each frame a
// reception of the station given, the file's path as its source.
Result<NetworkImportSummary> ImportFrameCsvFile(Archive& archive, const std::string& path, const std::string& station,
                                               const std::string& ownStation, const std::string& ownCallsign);

}  // namespace nixa

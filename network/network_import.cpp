#include "network/network_import.h"

#include <QDateTime>
#include <QTimer>

#include "archive/archive.h"
#include "decoder/files.h"
#include "network/frame_csv.h"

namespace nixa {

namespace {

NetworkReception FromTelemetry(TelemetryFrame& f)
{
    NetworkReception r;
    r.frame = std::move(f.frame);
    r.rxMs = f.timestampMs;
    r.observer = f.observer.toStdString();
    r.stationNumber = f.stationId;
    r.appSource = f.appSource.toStdString();
    r.observationId = f.observationId;
    return r;
}

}  // namespace

QString SummaryLine(const NetworkImportSummary& s)
{
    const ImportCounts& b = s.counts.beacons;
    QString line = QString("%1 frames: %2 new beacons, %3 known, %4 heard again, %5 ours, %6 undecodable (other lengths)")
                       .arg(s.frames)
                       .arg(b.newBeacons)
                       .arg(b.known)
                       .arg(b.heardAgain)
                       .arg(s.counts.ours)
                       .arg(s.counts.undecodable);
    QStringList skipped;
    for (const auto& [reason, count] : s.skipped)
        skipped << QString("%1 %2").arg(count).arg(reason);
    if (!skipped.isEmpty())
        line += "; skipped: " + skipped.join(QStringLiteral(", "));
    return line;
}

NetworkImport::NetworkImport(Archive& archive, NetworkImportOptions options, QObject* parent)
    : QObject(parent),
      m_archive(archive),
      m_options(std::move(options)),
      m_store(archive, ShownUrl(m_options.base).toStdString(), m_options.norad, m_options.ownStation, m_options.ownCallsign)
{
    m_idle.setSingleShot(true);
    m_idle.setInterval(kIdleMs);
}

Result<> NetworkImport::storePending()
{
    m_idle.stop();
    if (!m_pending)
        return {};
    std::optional<NetworkProgress> after = m_progress;
    if (after) {
        if (m_pendingNext.isEmpty()) {
            if (m_runNewestMs)
                after->newestMs = std::max(after->newestMs.value_or(*m_runNewestMs), *m_runNewestMs);
            after->cursor.clear();
            after->cursorNewestMs.reset();
        } else {
            after->cursor = m_pendingNext.toString(QUrl::FullyEncoded).toStdString();
            after->cursorNewestMs = m_runNewestMs;
        }
    }
    m_pending = false;
    Result<> stored = m_store.store(m_batch, after ? &*after : nullptr, m_summary.counts);
    m_batch.clear();
    return stored;
}

void NetworkImport::start(NoticeHandler onNotice, DoneHandler onDone)
{
    const auto done = [this, onDone](const Result<>& result) {
        if (!result)
            onDone(result.failure());
        else
            onDone(m_summary);
    };
    // A range of its own neither reads nor moves the stored progress.
    const bool ownRange = m_options.fromMs || m_options.toMs;
    QUrl first;
    if (!ownRange) {
        Result<NetworkProgress> stored = m_store.progress();
        if (!stored) {
            QMetaObject::invokeMethod(this, [done, failure = stored.failure()] { done(failure); }, Qt::QueuedConnection);
            return;
        }
        m_progress = *stored;
        m_runNewestMs = m_progress->cursorNewestMs;
        if (!m_progress->cursor.empty()) {
            first = QUrl(QString::fromStdString(m_progress->cursor));
            m_summary.resumed = true;
            if (onNotice)
                onNotice("going on with the run that was interrupted");
        }
    }
    // Newest first, up to now: frames arriving meanwhile are newer than any this run
    // sees, so the next run, asking from the newest seen on, gets them.
    if (first.isEmpty())
        first = TelemetryListUrl({m_options.base, m_options.norad, ownRange ? m_options.fromMs : m_progress->newestMs,
                                  ownRange ? m_options.toMs : std::optional<std::int64_t>(QDateTime::currentMSecsSinceEpoch())});

    // Pages that come quickly go in one transaction (its summaries kept once
    // for all of them); whenever the next keeps us waiting, what has come is
    // stored with the next page as the place to go on from.
    connect(&m_idle, &QTimer::timeout, this, [this, done] {
        if (Result<> stored = storePending(); !stored) {
            m_summary.skipped = m_fetch->skipped();
            m_fetch.reset();
            done(stored);
        }
    });
    m_fetch = std::make_unique<TelemetryFetch>(m_options.base, m_options.token, m_options.limits);
    m_fetch->start(
        first,
        [this](TelemetryPage& page, const QUrl& next) -> Result<> {
            for (TelemetryFrame& f : page.frames) {
                m_runNewestMs = std::max(m_runNewestMs.value_or(f.timestampMs), f.timestampMs);
                m_batch.push_back(FromTelemetry(f));
            }
            m_summary.frames += static_cast<std::int64_t>(page.frames.size());
            ++m_summary.pages;
            m_pending = true;
            m_pendingNext = next;
            if (next.isEmpty() || m_batch.size() >= kBatchFrames)
                return storePending();
            m_idle.start();
            return {};
        },
        onNotice,
        [this, done](const Result<>& result) {
            m_summary.skipped = m_fetch->skipped();
            // What came before a fault is kept: the next run goes on after it.
            const Result<> stored = storePending();
            done(result ? stored : result);
        });
}

Result<NetworkImportSummary> ImportFrameCsvFile(Archive& archive, const std::string& path, const std::string& station,
                                               const std::string& ownStation, const std::string& ownCallsign)
{
    NetworkStore store(archive, AbsolutePath(path), 0, ownStation, ownCallsign);
    NetworkImportSummary summary;
    std::vector<NetworkReception> batch;
    FrameCsvReader reader([&](std::vector<TelemetryFrame>& frames) -> Result<> {
        batch.clear();
        for (TelemetryFrame& f : frames) {
            f.observer = QString::fromStdString(station);
            batch.push_back(FromTelemetry(f));
        }
        summary.frames += static_cast<std::int64_t>(frames.size());
        ++summary.pages;
        return store.store(batch, nullptr, summary.counts);
    });
    if (Result<> read = ReadFrameCsv(path, reader); !read)
        return read.failure();
    for (const auto& [reason, skip] : reader.skipped())
        summary.skipped[QString("%1 (first: line %2)").arg(skip.count == 1 ? "line " + reason : "lines " + reason).arg(skip.firstLine)] =
            skip.count;
    return summary;
}

}  // namespace nixa

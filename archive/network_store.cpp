/*
 * Stores receptions from the community network in the archive, one transaction per batch passed to
 * store(). store() sorts the batch by reception time, counts and skips frames of the wrong length
 * and echoes of our own forwarded frames, and resolves each observer to a station row through
 * stationId(), which caches rows in m_stations and may place new ones. It then feeds each frame,
 * with its origin, to the engine's import held in m_import across batches. After the import
 * stores, tagSky() tags the heard stations' receptions, the progress row that progress() reads is
 * upserted, and the summaries finish before the commit.
 */
#include "archive/network_store.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>

#include "archive/beacon_rule.h"
#include "archive/postgres_import.h"
#include "archive/sky_tags.h"
#include "archive/sql_support.h"
#include "archive/sqlite_import.h"
#include "archive/summaries.h"
#include "decoder/beacon_layout.h"
#include "decoder/kiss_codec.h"
#include "orbit/locator.h"

namespace nixa {

namespace {

bool Exec(QSqlQuery& query, const QString& sql) { return query.exec(sql); }

// "DL1ABC", "dl1abc-JO62qm": the callsign alone or with a locator after a hyphen.
bool IsOwn(const std::string& observer, const std::string& callsign)
{
    // An empty callsign matches no observer, so with none set no reception counts as our echo. For
    // "DL1ABC-JO62qm" and callsign "dl1abc", the first six characters match ignoring case and the
    // seventh is '-', so it is ours; "DL1ABCD" fails on its 'D'.
    if (callsign.empty() || observer.size() < callsign.size())
        return false;
    const QString head = QString::fromStdString(observer.substr(0, callsign.size()));
    if (head.compare(QString::fromStdString(callsign), Qt::CaseInsensitive) != 0)
        return false;
    return observer.size() == callsign.size() || observer[callsign.size()] == '-';
}

}  // namespace

bool MigrateToNetwork(QSqlQuery& query)
{
    // Each statement runs only if the one before succeeded; the first failure stops the chain and
    // leaves its error in query.
    return Exec(query, QStringLiteral("ALTER TABLE stations ADD COLUMN network INTEGER NOT NULL DEFAULT 0")) &&
           Exec(query, QStringLiteral("ALTER TABLE receptions ADD COLUMN network_station BIGINT")) &&
           Exec(query, QStringLiteral("ALTER TABLE receptions ADD COLUMN app_source TEXT")) &&
           Exec(query, QStringLiteral("ALTER TABLE receptions ADD COLUMN observation_id BIGINT")) &&
           // Per database address and satellite: up to when everything is in, and the next page of an interrupted run.
           Exec(query, QStringLiteral("CREATE TABLE network_imports (address TEXT NOT NULL, norad BIGINT NOT NULL, newest_ms BIGINT,"
                                      " cursor TEXT, cursor_newest_ms BIGINT, PRIMARY KEY (address, norad))"));
}

NetworkStore::NetworkStore(Archive& archive, std::string address, std::int64_t norad, std::string ownStation, std::string ownCallsign)
    : m_archive(archive), m_address(std::move(address)), m_norad(norad), m_ownStation(std::move(ownStation)), m_ownCallsign(std::move(ownCallsign))
{
}

NetworkStore::~NetworkStore() = default;

Result<NetworkProgress> NetworkStore::progress()
{
    QSqlQuery query(QSqlDatabase::database(m_archive.connectionName(), false));
    query.prepare(QStringLiteral("SELECT newest_ms, cursor, cursor_newest_ms FROM network_imports WHERE address = ? AND norad = ?"));
    query.addBindValue(QString::fromStdString(m_address));
    query.addBindValue(static_cast<qlonglong>(m_norad));
    if (!query.exec())
        return Fail(m_archive.url().shown + ": " + ErrorText(query.lastError()));
    NetworkProgress progress;
    // With no row yet, the defaults stand: no newest time and an empty cursor, so the import
    // starts from nothing. A NULL cursor also reads back as an empty string.
    if (query.next()) {
        progress.newestMs = OptionalInt(query.value(0));
        progress.cursor = query.value(1).toString().toStdString();
        progress.cursorNewestMs = OptionalInt(query.value(2));
    }
    return progress;
}

Result<std::int64_t> NetworkStore::stationId(const std::string& observer)
{
    // The cache spares a lookup for each reception of an observer already seen; it holds only rows
    // of this transaction or committed ones, since store() clears it on every failure.
    if (const auto found = m_stations.find(observer); found != m_stations.end())
        return found->second;
    QSqlDatabase db = QSqlDatabase::database(m_archive.connectionName(), false);
    const Result<std::int64_t> id = StationRowId(db, observer, true);
    if (!id)
        return Fail(m_archive.url().shown + ": " + id.error());
    // Placed roughly, at its locator's centre, where it has no place yet: a stored place stays.
    if (const Result<orbit::Geodetic> place = orbit::ObserverPlace(observer)) {
        QSqlQuery update(db);
        update.prepare(QStringLiteral("UPDATE stations SET latitude = ?, longitude = ?, altitude_m = 0"
                                      " WHERE id = ? AND latitude IS NULL AND longitude IS NULL"));
        update.addBindValue(place->latitude);
        update.addBindValue(place->longitude);
        update.addBindValue(static_cast<qlonglong>(*id));
        if (!update.exec())
            return Fail(m_archive.url().shown + ": " + ErrorText(update.lastError()));
        // One row changed only when the station had no place before, so m_placedNow holds only
        // stations placed by this batch; an observer without a usable locator is left unplaced
        // without error.
        if (update.numRowsAffected() == 1)
            m_placedNow.insert(*id);
    }
    m_stations.emplace(observer, *id);
    return id;
}

Result<> NetworkStore::tagSky(const std::set<std::int64_t>& stations, std::int64_t fromMs, std::int64_t toMs)
{
    if (stations.empty())
        return {};
    SkyTagger sky(QSqlDatabase::database(m_archive.connectionName(), false), IsPostgres(m_archive.url()));
    // With no element sets there is nothing to tag, and success is returned as loaded.
    if (const Result<> loaded = sky.load(); !loaded || !sky.hasSets())
        return loaded;
    for (const std::int64_t station : stations) {
        // A station placed just now: its receptions of earlier runs too.
        const bool whole = m_placedNow.count(station) != 0;
        const Result<std::int64_t> tagged =
            sky.tag(station, whole ? std::nullopt : std::optional(fromMs), whole ? std::nullopt : std::optional(toMs + 1));
        if (!tagged)
            return tagged.failure();
    }
    return {};
}

Result<> NetworkStore::store(const std::vector<NetworkReception>& receptions, const NetworkProgress* after, NetworkCounts& counts)
{
    QSqlDatabase db = QSqlDatabase::database(m_archive.connectionName(), false);
    const bool postgres = IsPostgres(m_archive.url());
    const auto failed = [&](const QSqlError& error) {
        const std::string text = m_archive.url().shown + ": " + ErrorText(error);
        // Station rows made in a transaction that is rolled back are gone with it; the import starts afresh.
        m_stations.clear();
        m_import.reset();
        return Fail(text);
    };
    // Cleared per batch, so only stations placed in this batch get their whole history tagged; a
    // station taken from m_stations is not placed again.
    m_placedNow.clear();
    Transaction transaction(db, postgres);
    if (!transaction.isOpen())
        return failed(transaction.error());
    Result<SummaryKeeper> keeper = SummaryKeeper::begin(db, postgres);
    // The keeper's error is text, not a QSqlError, so failed() does not fit; the same reset
    // follows, as the transaction will roll back.
    if (!keeper) {
        m_stations.clear();
        m_import.reset();
        return Fail(m_archive.url().shown + ": " + keeper.error());
    }

    QSqlQuery echo(db), ownStation(db), saveProgress(db);
    const bool prepared =
        // Three slots probed by the unique key (slot, frame), not a range of slots scanned.
        echo.prepare(QStringLiteral("SELECT r.id FROM receptions r JOIN beacons b ON b.id = r.beacon_id WHERE r.station_id = ?"
                                    " AND b.slot IN (?, ?, ?) AND b.frame = ? AND r.rx_ms BETWEEN ? AND ?")) &&
        ownStation.prepare(QStringLiteral("SELECT id FROM stations WHERE name = ?")) &&
        saveProgress.prepare(QStringLiteral("INSERT INTO network_imports (address, norad, newest_ms, cursor, cursor_newest_ms) VALUES (?, ?, ?, ?, ?)"
                                            " ON CONFLICT (address, norad) DO UPDATE SET newest_ms = excluded.newest_ms,"
                                            " cursor = excluded.cursor, cursor_newest_ms = excluded.cursor_newest_ms"));
    if (!prepared)
        return failed(db.lastError());

    // Without a row for our own station no echo can be matched, and receptions under our callsign
    // are stored as anyone's.
    std::optional<std::int64_t> ownId;
    ownStation.addBindValue(QString::fromStdString(m_ownStation));
    if (!ownStation.exec())
        return failed(ownStation.lastError());
    if (ownStation.next())
        ownId = ownStation.value(0).toLongLong();
    // Releases the result so the query is not left active in the transaction.
    ownStation.finish();

    const QByteArray source = Bytes(m_address);
    // The rule of beacon_rule.h, a reception at a time, earliest first as a log
    // gives them; pages come newest first.
    std::vector<const NetworkReception*> order;
    order.reserve(receptions.size());
    for (const NetworkReception& r : receptions)
        order.push_back(&r);
    // Stable, so receptions with equal times keep their order in the page.
    std::stable_sort(order.begin(), order.end(), [](const NetworkReception* a, const NetworkReception* b) { return a->rxMs < b->rxMs; });

    // Our own frame heard back: the reception we have of it.
    const auto isEcho = [&](const NetworkReception& r, const QByteArray& frame, std::int64_t slot) -> std::optional<bool> {
        if (!ownId || !IsOwn(r.observer, m_ownCallsign))
            return false;
        echo.addBindValue(static_cast<qlonglong>(*ownId));
        echo.addBindValue(static_cast<qlonglong>(slot - 1));
        echo.addBindValue(static_cast<qlonglong>(slot));
        echo.addBindValue(static_cast<qlonglong>(slot + 1));
        echo.addBindValue(frame);
        echo.addBindValue(static_cast<qlonglong>(r.rxMs - kOwnEchoMs));
        echo.addBindValue(static_cast<qlonglong>(r.rxMs + kOwnEchoMs));
        if (!echo.exec())
            return std::nullopt;
        const bool ours = echo.next();
        echo.finish();
        return ours;
    };

    // The network's frame lacks the leading command byte, so it is copied in from offset 1 and
    // byte 0 stays zero for every reception.
    QByteArray frame(static_cast<qsizetype>(kBeaconLength), '\0');
    // The log import's own way on either engine: SQLite a reception at a time,
    // PostgreSQL a batch through COPY and set-based statements, each reception
    // with its station and provenance.
    if (!m_import) {
        if (postgres)
            m_import = std::make_unique<PostgresImport>(db, source);
        else
            m_import = std::make_unique<SqliteImport>(db, source);
    }
    // clear() empties what an earlier batch left staged.
    if (!m_import->ok() || !m_import->clear())
        return failed(m_import->error());
    ReceptionOrigin origin;
    // The stations heard and the time they span, for the receptions' sky.
    std::set<std::int64_t> heardBy;
    std::int64_t fromMs = 0, toMs = 0;
    for (const NetworkReception* r : order) {
        // Only frames exactly one byte shorter than a beacon fit the buffer; any other length is
        // counted and skipped.
        if (r->frame.size() != static_cast<qsizetype>(kBeaconLength) - 1) {
            ++counts.undecodable;
            continue;
        }
        frame.replace(1, r->frame.size(), r->frame);
        const std::int64_t slot = BeaconSlot(r->rxMs);
        const std::optional<bool> ours = isEcho(*r, frame, slot);
        if (!ours)
            return failed(echo.lastError());
        if (*ours) {
            ++counts.ours;
            continue;
        }
        Result<std::int64_t> station = stationId(r->observer);
        // stationId's error already names the archive, so it is passed on without a prefix.
        if (!station) {
            m_stations.clear();
            m_import.reset();
            return Fail(station.error());
        }
        // fromMs is taken at the first stored reception; order is ascending, so toMs ends at the
        // last. Echoes and skipped frames do not widen the span.
        fromMs = heardBy.empty() ? r->rxMs : fromMs;
        toMs = r->rxMs;
        heardBy.insert(*station);
        const std::optional<std::string> rxText =
            TimestampText(MakeTimeFrame(r->rxMs).data(), kTimeFrameLength);
        origin.stationId = *station;
        origin.networkStation = r->stationNumber;
        origin.appSource = r->appSource;
        origin.observationId = r->observationId;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(frame.constData());
        // The cast matches the type made above, as both follow the same postgres flag from the
        // archive's address.
        const bool added = postgres ? static_cast<PostgresImport&>(*m_import).add(origin, bytes, r->rxMs, rxText)
                                    : static_cast<SqliteImport&>(*m_import).add(origin, bytes, r->rxMs, rxText);
        if (!added)
            return failed(m_import->error());
    }

    // The import writes its staged rows here and fills counts.beacons; tagging comes after so the
    // new receptions exist.
    if (!m_import->store(counts.beacons))
        return failed(m_import->error());
    if (const Result<> tagged = tagSky(heardBy, fromMs, toMs); !tagged) {
        m_stations.clear();
        m_import.reset();
        return Fail(m_archive.url().shown + ": " + tagged.error());
    }
    // Without progress the row stays as it was, and the receptions still commit.
    if (after) {
        saveProgress.addBindValue(QString::fromStdString(m_address));
        saveProgress.addBindValue(static_cast<qlonglong>(m_norad));
        saveProgress.addBindValue(NullableInt(after->newestMs));
        // An empty cursor is saved as NULL, which progress() reads back as empty.
        saveProgress.addBindValue(after->cursor.empty() ? QVariant(QMetaType::fromType<QString>())
                                                        : QVariant(QString::fromStdString(after->cursor)));
        saveProgress.addBindValue(NullableInt(after->cursorNewestMs));
        if (!saveProgress.exec())
            return failed(saveProgress.lastError());
    }
    // The summaries finish inside the transaction, before the commit, so they cover this batch's
    // rows.
    if (const Result<> kept = keeper->finish(); !kept) {
        m_stations.clear();
        m_import.reset();
        return Fail(m_archive.url().shown + ": " + kept.error());
    }
    if (!transaction.commit())
        return failed(transaction.error());
    return {};
}

}  // namespace nixa

#include "archive/postgres_import.h"

#include <QSqlQuery>
#include <QVariant>

#include "archive/driver_handle.h"

namespace nixa {

namespace {

constexpr std::int16_t kColumns = 7;
constexpr std::int16_t kOriginColumns = 11;  // with each reception's station and provenance

}  // namespace

PostgresImport::PostgresImport(const QSqlDatabase& db, std::int64_t stationId, const QByteArray& source)
    : m_db(db), m_station(stationId), m_source(source)
{
    const Result<pg_conn*> handle = PostgresHandle(db);
    if (!handle) {
        fail(QString::fromStdString(handle.error()));
        return;
    }
    m_conn = *handle;
    // seq keeps the log's order: the first of equal beacons gives the reception,
    // and new beacons are numbered as the log has them.
    // The station and provenance columns stay empty for a log's import, whose receptions are all one station's.
    m_ok = exec(QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS copy_stage (seq BIGINT NOT NULL, frame BYTEA NOT NULL, slot BIGINT NOT NULL,"
                               " obc_seconds BIGINT NOT NULL, rx_ms BIGINT, rx_text BYTEA, first_in_stage SMALLINT NOT NULL, beacon_id BIGINT,"
                               " station_id BIGINT, network_station BIGINT, app_source TEXT, observation_id BIGINT)"));
}

PostgresImport::PostgresImport(const QSqlDatabase& db, const QByteArray& source) : PostgresImport(db, 0, source) { m_withOrigin = true; }

bool PostgresImport::fail(const QString& text)
{
    m_error = QSqlError(QString(), text, QSqlError::StatementError);
    return false;
}

bool PostgresImport::exec(const QString& sql, qint64* affected)
{
    QSqlQuery query(m_db);
    if (!query.exec(sql)) {
        m_error = query.lastError();
        return false;
    }
    if (affected)
        *affected = query.numRowsAffected();
    return true;
}

bool PostgresImport::clear()
{
    m_stages.clear();
    m_repeats.clear();
    return exec(QStringLiteral("TRUNCATE copy_stage"));
}

bool PostgresImport::add(const std::uint8_t* frame, const std::optional<std::int64_t>& rxMs, const std::optional<std::string>& rxText)
{
    return addRow(nullptr, frame, rxMs, rxText);
}

bool PostgresImport::add(const ReceptionOrigin& origin, const std::uint8_t* frame, std::int64_t rxMs, const std::optional<std::string>& rxText)
{
    return addRow(&origin, frame, rxMs, rxText);
}

bool PostgresImport::addRow(const ReceptionOrigin* origin, const std::uint8_t* frame, const std::optional<std::int64_t>& rxMs,
                            const std::optional<std::string>& rxText)
{
    // Repeats of the same bytes (or of a hash they share) are matched in one
    // stage while their times run forward within reach of the stage's first
    // (beacon_rule.h): then none of them moves a first reception (rule 4) that
    // another is matched against. A repeat earlier than the one before, or out
    // of reach of the stage's first, starts the next stage, stored after this
    // one as a later chunk would be. Without a time, the same bytes are one
    // beacon in any order (rule 3).
    Repeats& repeats = m_repeats[qHash(QByteArrayView(frame, static_cast<qsizetype>(kBeaconLength)))];
    if (rxMs && repeats.firstMs && (*rxMs < repeats.lastMs || !IsSameBeacon(*repeats.firstMs, *rxMs))) {
        ++repeats.stage;
        repeats.firstMs.reset();
    }
    const std::size_t n = rxMs ? repeats.stage : 0;
    const bool firstInStage = n == 0 ? !repeats.inFirstStage : !repeats.firstMs;
    if (n == 0)
        repeats.inFirstStage = true;
    if (rxMs) {
        repeats.firstMs = repeats.firstMs.value_or(*rxMs);
        repeats.lastMs = *rxMs;
    }
    if (n == m_stages.size())
        m_stages.emplace_back();
    Stage& stage = m_stages[n];
    if (!firstInStage)
        ++stage.repeats;
    const std::int64_t slot = BeaconSlot(rxMs);
    stage.rows.begin(m_withOrigin ? kOriginColumns : kColumns);
    stage.rows.bigint(m_seq);
    stage.rows.bytes(frame, kBeaconLength);
    stage.rows.bigint(slot);
    stage.rows.bigint(ObcSecondsOf(frame));
    if (rxMs) {
        stage.rows.bigint(*rxMs);
        stage.minSlot = stage.staged == stage.untimed ? slot : std::min(stage.minSlot, slot);
        stage.maxSlot = stage.staged == stage.untimed ? slot : std::max(stage.maxSlot, slot);
    } else {
        stage.rows.null();
        ++stage.untimed;
    }
    if (rxText)
        stage.rows.bytes(rxText->data(), rxText->size());
    else
        stage.rows.null();
    stage.rows.smallint(firstInStage ? 1 : 0);
    if (m_withOrigin) {
        const ReceptionOrigin none;
        const ReceptionOrigin& o = origin ? *origin : none;
        stage.rows.bigint(o.stationId);
        if (o.networkStation)
            stage.rows.bigint(*o.networkStation);
        else
            stage.rows.null();
        stage.rows.bytes(o.appSource.data(), o.appSource.size());
        if (o.observationId)
            stage.rows.bigint(*o.observationId);
        else
            stage.rows.null();
    }
    ++stage.staged;
    ++m_seq;
    return true;
}

bool PostgresImport::copyStage(Stage& stage)
{
    const Result<> copied = CopyIn(m_conn,
                                   m_withOrigin ? "COPY copy_stage (seq, frame, slot, obc_seconds, rx_ms, rx_text, first_in_stage,"
                                                  " station_id, network_station, app_source, observation_id) FROM STDIN (FORMAT binary)"
                                                : "COPY copy_stage (seq, frame, slot, obc_seconds, rx_ms, rx_text, first_in_stage) FROM STDIN (FORMAT binary)",
                                   stage.rows);
    return copied.ok() || fail(QString::fromStdString(copied.error()));
}

bool PostgresImport::nothingStoredNearby(const Stage& stage, bool& nothing)
{
    // Which of the chunk's quarter hours (and their neighbours) hold stored
    // beacons: a log read in time order meets stored ones only at its start,
    // so only the few staged beacons there need looking up.
    QSqlQuery span(m_db);
    span.prepare(QStringLiteral("SELECT MIN(slot), MAX(slot) FROM beacons WHERE slot BETWEEN ? AND ?"));
    span.addBindValue(static_cast<qlonglong>(stage.minSlot - 1));
    span.addBindValue(static_cast<qlonglong>(stage.maxSlot + 1));
    if (!span.exec() || !span.next()) {
        m_error = span.lastError();
        return false;
    }
    nothing = span.value(0).isNull();
    if (nothing)
        return true;
    QSqlQuery match(m_db);
    // One lookup by the unique key per staged beacon: joined, the planner would read all the beacons.
    match.prepare(QStringLiteral("SELECT EXISTS (SELECT 1 FROM copy_stage s WHERE s.slot BETWEEN ? AND ? AND"
                                 " (SELECT b.id FROM beacons b WHERE b.slot IN (s.slot - 1, s.slot, s.slot + 1) AND b.frame = s.frame LIMIT 1) IS NOT NULL)"));
    match.addBindValue(static_cast<qlonglong>(span.value(0).toLongLong() - 1));
    match.addBindValue(static_cast<qlonglong>(span.value(1).toLongLong() + 1));
    if (!match.exec() || !match.next()) {
        m_error = match.lastError();
        return false;
    }
    nothing = !match.value(0).toBool();
    return true;
}

bool PostgresImport::storeFresh(bool& stored)
{
    // No stored beacon has these bytes near these times, and the writer lock
    // keeps other importers out until commit: the inserts cannot meet a stored
    // row, so they go without insert-or-ignore, which costs each beacon as much
    // again. Should one meet a row all the same (a writer without the lock),
    // the unique key refuses it and the chunk goes the matching way instead.
    // A new beacon's reception is its first: the times come back with its id.
    stored = false;
    if (!exec(QStringLiteral("SAVEPOINT fresh_chunk")))
        return false;
    QSqlQuery query(m_db);
    if (m_withOrigin) {
        // No two staged rows share their bytes here: each new beacon finds its one row by its key.
        query.prepare(QStringLiteral(
            "WITH fresh AS (INSERT INTO beacons (frame, slot, obc_seconds, first_rx_ms, first_rx_text)"
            " SELECT frame, slot, obc_seconds, rx_ms, rx_text FROM copy_stage ORDER BY seq RETURNING id, slot, frame)"
            " INSERT INTO receptions (beacon_id, station_id, rx_ms, rx_text, source, network_station, app_source, observation_id)"
            " SELECT f.id, s.station_id, s.rx_ms, s.rx_text, CAST(? AS BYTEA), s.network_station, s.app_source, s.observation_id"
            " FROM fresh f JOIN copy_stage s ON s.slot = f.slot AND s.frame = f.frame ORDER BY f.id"));
    } else {
        query.prepare(QStringLiteral(
            "WITH fresh AS (INSERT INTO beacons (frame, slot, obc_seconds, first_rx_ms, first_rx_text)"
            " SELECT frame, slot, obc_seconds, rx_ms, rx_text FROM copy_stage ORDER BY seq RETURNING id, first_rx_ms, first_rx_text)"
            " INSERT INTO receptions (beacon_id, station_id, rx_ms, rx_text, source)"
            " SELECT id, CAST(? AS BIGINT), first_rx_ms, first_rx_text, CAST(? AS BYTEA) FROM fresh ORDER BY id"));
        query.addBindValue(static_cast<qlonglong>(m_station));
    }
    query.addBindValue(m_source);
    if (query.exec()) {
        stored = true;
        return exec(QStringLiteral("RELEASE SAVEPOINT fresh_chunk"));
    }
    if (query.lastError().nativeErrorCode() != u"23505") {  // unique_violation
        m_error = query.lastError();
        return false;
    }
    return exec(QStringLiteral("ROLLBACK TO SAVEPOINT fresh_chunk"));
}

bool PostgresImport::store(ImportCounts& counts)
{
    // Plans here are cheap; compiling them would cost more than running them.
    if (!m_stages.empty() && !exec(QStringLiteral("SET LOCAL jit = off")))
        return false;
    for (std::size_t n = 0; n < m_stages.size(); ++n) {
        if ((n > 0 && !exec(QStringLiteral("TRUNCATE copy_stage"))) || !storeStage(m_stages[n], counts))
            return false;
    }
    m_stages.clear();
    m_repeats.clear();
    return true;
}

bool PostgresImport::storeStage(Stage& stage, ImportCounts& counts)
{
    if (!copyStage(stage))
        return false;
    if (stage.untimed == 0 && stage.repeats == 0) {
        bool nothing = false;
        bool stored = false;
        if (!nothingStoredNearby(stage, nothing) || (nothing && !storeFresh(stored)))
            return false;
        if (stored) {
            counts.newBeacons += stage.staged;
            return true;
        }
    }
    return storeMatching(stage, counts);
}

bool PostgresImport::storeMatching(const Stage& stage, ImportCounts& counts)
{
    // Temporary tables are never analysed by themselves; without counts the
    // planner guesses the stage's size.
    if (!exec(QStringLiteral("ANALYZE copy_stage")))
        return false;
    const QString window = QString::number(kSameBeaconMs);
    // Rule 1 of beacon_rule.h: the first by id of the same bytes within reach
    // of its first reception. After an insert, rules 2 and 3: the one in the
    // same slot whose first reception moved earlier meanwhile (the insert met
    // it), or the one without a time. The window is a difference, so that the unique key finds the
    // few candidates instead of the time index the many beacons of the hour.
    const QString nearby = QStringLiteral(
        "(SELECT MIN(b.id) FROM beacons b WHERE b.slot IN (s.slot - 1, s.slot, s.slot + 1) AND b.frame = s.frame"
        " AND ABS(b.first_rx_ms - s.rx_ms) <= %1)").arg(window);
    const QString sameSlot = QStringLiteral("(SELECT b.id FROM beacons b WHERE b.slot = s.slot AND b.frame = s.frame)");
    const QString resolveFirst = QStringLiteral("UPDATE copy_stage s SET beacon_id = %1 WHERE rx_ms IS NOT NULL").arg(nearby);
    const QString resolveTimed =
        QStringLiteral("UPDATE copy_stage s SET beacon_id = COALESCE(%1, %2) WHERE beacon_id IS NULL AND rx_ms IS NOT NULL").arg(nearby, sameSlot);
    const QString resolveUntimed = QStringLiteral("UPDATE copy_stage s SET beacon_id = %1 WHERE beacon_id IS NULL AND rx_ms IS NULL").arg(sameSlot);
    // Beacons still unknown: first those whose bytes come first in the stage,
    // found in log order as they arrive; then, per bytes, the first still
    // unknown (the same bytes beside one that matched a stored beacon, or in
    // another quarter hour), round after round. Mostly one round.
    const QString insertFirsts = QStringLiteral(
        "INSERT INTO beacons (frame, slot, obc_seconds, first_rx_ms, first_rx_text)"
        " SELECT frame, slot, obc_seconds, rx_ms, rx_text FROM copy_stage WHERE beacon_id IS NULL AND first_in_stage = 1"
        " ORDER BY seq ON CONFLICT DO NOTHING");
    const QString insertRest = QStringLiteral(
        "INSERT INTO beacons (frame, slot, obc_seconds, first_rx_ms, first_rx_text)"
        " SELECT frame, slot, obc_seconds, rx_ms, rx_text FROM copy_stage"
        " WHERE seq IN (SELECT MIN(seq) FROM copy_stage WHERE beacon_id IS NULL GROUP BY frame, rx_ms IS NULL)"
        " ORDER BY seq ON CONFLICT DO NOTHING");
    std::int64_t inserted = 0;
    std::int64_t left = stage.staged + 1;
    std::int64_t known = 0;  // matched a beacon stored before this stage's matching
    for (int round = 0;; ++round) {
        if (round > 0) {
            qint64 added = 0;
            if (!exec(round == 1 ? insertFirsts : insertRest, &added))
                return false;
            inserted += added;
        }
        if (!exec(round == 0 ? resolveFirst : resolveTimed) || (stage.untimed > 0 && !exec(resolveUntimed)))
            return false;
        QSqlQuery count(m_db);
        if (!count.exec(QStringLiteral("SELECT COUNT(*) FROM copy_stage WHERE beacon_id IS NULL")) || !count.next()) {
            m_error = count.lastError();
            return false;
        }
        const std::int64_t now = count.value(0).toLongLong();
        if (round == 0)
            known = stage.staged - now;
        if (now == 0)
            break;
        // Each later round settles at least the beacons it inserted; anything else is a fault, not a reason to spin.
        if (round > 1 && now >= left)
            return fail(QStringLiteral("staged beacons could not be matched to stored ones"));
        left = now;
    }
    // Rule 4: an earlier reception than the stored first gives the beacon its time.
    // Only beacons stored before, or bytes heard twice in the stage, can have
    // one. Each is looked up by id:
    // joined, the planner would read every beacon, longer as the archive
    // grows, to find the chunk's few.
    if ((known > 0 || stage.repeats > 0) &&
        (!exec(QStringLiteral("SET LOCAL enable_hashjoin = off")) || !exec(QStringLiteral("SET LOCAL enable_mergejoin = off")) ||
         !exec(QStringLiteral("UPDATE beacons SET first_rx_ms = e.rx_ms, first_rx_text = e.rx_text FROM"
                              " (SELECT DISTINCT ON (s.beacon_id) s.beacon_id, s.rx_ms, s.rx_text FROM copy_stage s"
                              " WHERE s.rx_ms < (SELECT b.first_rx_ms FROM beacons b WHERE b.id = s.beacon_id)"
                              " ORDER BY s.beacon_id, s.rx_ms, s.seq) e"
                              " WHERE beacons.id = e.beacon_id")) ||
         !exec(QStringLiteral("SET LOCAL enable_hashjoin = on")) || !exec(QStringLiteral("SET LOCAL enable_mergejoin = on"))))
        return false;
    // Rule 5: one reception per beacon and station, the first in the log.
    QSqlQuery receptions(m_db);
    if (m_withOrigin) {
        receptions.prepare(QStringLiteral("INSERT INTO receptions (beacon_id, station_id, rx_ms, rx_text, source, network_station, app_source, observation_id)"
                                          " SELECT beacon_id, station_id, rx_ms, rx_text, CAST(? AS BYTEA), network_station, app_source, observation_id"
                                          " FROM copy_stage WHERE seq IN (SELECT MIN(seq) FROM copy_stage GROUP BY beacon_id, station_id)"
                                          " ORDER BY seq ON CONFLICT DO NOTHING"));
    } else {
        receptions.prepare(QStringLiteral("INSERT INTO receptions (beacon_id, station_id, rx_ms, rx_text, source)"
                                          " SELECT beacon_id, CAST(? AS BIGINT), rx_ms, rx_text, CAST(? AS BYTEA) FROM copy_stage"
                                          " WHERE seq IN (SELECT MIN(seq) FROM copy_stage GROUP BY beacon_id) ORDER BY seq ON CONFLICT DO NOTHING"));
        receptions.addBindValue(static_cast<qlonglong>(m_station));
    }
    receptions.addBindValue(m_source);
    if (!receptions.exec()) {
        m_error = receptions.lastError();
        return false;
    }
    const std::int64_t added = receptions.numRowsAffected();
    // Every new beacon got its first row's reception; the other receptions added are of known beacons.
    counts.newBeacons += inserted;
    counts.known += added - inserted;
    counts.heardAgain += stage.staged - added;
    return true;
}

}  // namespace nixa

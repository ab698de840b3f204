#include "archive/staged_import.h"

#include <limits>

#include "decoder/beacon_layout.h"

namespace nixa {

namespace {

constexpr std::int64_t kNoTimeSlot = std::numeric_limits<std::int64_t>::min();
constexpr int kColumns = 6;

QVariant NullableInt(const std::optional<std::int64_t>& value)
{
    return value ? QVariant(static_cast<qlonglong>(*value)) : QVariant(QMetaType::fromType<qlonglong>());
}

}  // namespace

StagedImport::StagedImport(const QSqlDatabase& db, bool postgres, std::int64_t stationId, const QByteArray& source)
    : m_db(db), m_postgres(postgres), m_station(stationId), m_source(source), m_fill(db), m_receptions(db)
{
    // seq keeps the log's order: the first of equal beacons gives the reception,
    // and new beacons are numbered as the log has them.
    const QString table = postgres
        ? QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS import_stage (seq BIGINT GENERATED ALWAYS AS IDENTITY, frame BYTEA NOT NULL,"
                         " slot BIGINT NOT NULL, obc_seconds BIGINT NOT NULL, rx_ms BIGINT, rx_text BYTEA, first_in_chunk SMALLINT NOT NULL, beacon_id BIGINT)")
        : QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS import_stage (seq INTEGER PRIMARY KEY, frame BLOB NOT NULL,"
                         " slot BIGINT NOT NULL, obc_seconds BIGINT NOT NULL, rx_ms BIGINT, rx_text BLOB, first_in_chunk SMALLINT NOT NULL, beacon_id BIGINT)");
    const QString blob = postgres ? QStringLiteral("BYTEA") : QStringLiteral("BLOB");
    m_ok = exec(table) && m_fill.prepare(fillStatement(kRowsPerInsert)) &&
           // One reception per beacon and station: the first in the log. The WHERE
           // keeps SQLite from reading ON CONFLICT as a join's ON.
           m_receptions.prepare(QStringLiteral("INSERT INTO receptions (beacon_id, station_id, rx_ms, rx_text, source)"
                                               " SELECT beacon_id, CAST(? AS BIGINT), rx_ms, rx_text, CAST(? AS %1) FROM import_stage"
                                               " WHERE seq IN (SELECT MIN(seq) FROM import_stage GROUP BY beacon_id)"
                                               " ORDER BY seq ON CONFLICT DO NOTHING").arg(blob));
    if (!m_ok && !m_error.isValid())
        m_error = (m_fill.lastError().isValid() ? m_fill : m_receptions).lastError();
    m_pending.reserve(static_cast<std::size_t>(kRowsPerInsert * kColumns));
}

QString StagedImport::fillStatement(int rows) const
{
    QString sql = QStringLiteral("INSERT INTO import_stage (frame, slot, obc_seconds, rx_ms, rx_text, first_in_chunk) VALUES ");
    for (int i = 0; i < rows; ++i)
        sql += i ? QStringLiteral(", (?, ?, ?, ?, ?, ?)") : QStringLiteral("(?, ?, ?, ?, ?, ?)");
    return sql;
}

bool StagedImport::exec(QSqlQuery& query)
{
    if (query.exec())
        return true;
    m_error = query.lastError();
    return false;
}

bool StagedImport::exec(const QString& sql, qint64* affected)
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

bool StagedImport::clear()
{
    m_pending.clear();
    m_staged = 0;
    m_untimed = 0;
    m_repeats = 0;
    m_seen.clear();
    return exec(m_postgres ? QStringLiteral("TRUNCATE import_stage") : QStringLiteral("DELETE FROM import_stage"));
}

bool StagedImport::add(const std::uint8_t* frame, const std::optional<std::int64_t>& rxMs, const std::optional<std::string>& rxText)
{
    // The quarter hour of the reception, so that the same bytes heard again
    // years later are another beacon; without a time, the lowest slot there is.
    const std::int64_t slot = rxMs ? (*rxMs >= 0 ? *rxMs / Archive::kSameBeaconMs : (*rxMs + 1) / Archive::kSameBeaconMs - 1) : kNoTimeSlot;
    std::uint32_t obc = 0;
    for (int i = 3; i >= 0; --i)
        obc = obc << 8 | frame[kNixaBeacon.obcSecondsAt - 1 + i];
    m_pending.emplace_back(QByteArray(reinterpret_cast<const char*>(frame), static_cast<qsizetype>(kBeaconLength)));
    m_pending.emplace_back(static_cast<qlonglong>(slot));
    m_pending.emplace_back(static_cast<qlonglong>(obc));
    m_pending.push_back(NullableInt(rxMs));
    m_pending.push_back(rxText ? QVariant(QByteArray::fromStdString(*rxText)) : QVariant(QMetaType::fromType<QByteArray>()));
    // By a hash of the bytes: a collision only sends a beacon the slower way.
    const bool first = m_seen.insert(qHash(QByteArrayView(frame, static_cast<qsizetype>(kBeaconLength)))).second;
    m_pending.emplace_back(first ? 1 : 0);
    if (!first)
        ++m_repeats;
    ++m_staged;
    if (!rxMs)
        ++m_untimed;
    if (m_pending.size() < static_cast<std::size_t>(kRowsPerInsert * kColumns))
        return true;
    return flush(kRowsPerInsert, m_fill);
}

bool StagedImport::flush(int rows, QSqlQuery& insert)
{
    for (int i = 0; i < rows * kColumns; ++i)
        insert.bindValue(i, m_pending[static_cast<std::size_t>(i)]);
    m_pending.clear();
    return exec(insert);
}

bool StagedImport::store(ImportCounts& counts)
{
    if (!m_pending.empty()) {
        QSqlQuery rest(m_db);
        if (!rest.prepare(fillStatement(static_cast<int>(m_pending.size() / kColumns)))) {
            m_error = rest.lastError();
            return false;
        }
        if (!flush(static_cast<int>(m_pending.size() / kColumns), rest))
            return false;
    }
    if (m_staged == 0)
        return true;
    const QString window = QString::number(Archive::kSameBeaconMs);
    // A beacon already stored: the first by id of the same bytes within 15
    // minutes of its first reception. After an insert, also the one in the same
    // quarter hour whose first reception moved earlier meanwhile (the insert
    // met it). Plain statements, planned afresh each chunk as the tables grow.
    const QString nearby = QStringLiteral(
        "(SELECT MIN(b.id) FROM beacons b WHERE b.frame = import_stage.frame AND b.slot IN (import_stage.slot - 1, import_stage.slot, import_stage.slot + 1)"
        " AND b.first_rx_ms BETWEEN import_stage.rx_ms - %1 AND import_stage.rx_ms + %1)").arg(window);
    const QString resolveFirst = QStringLiteral("UPDATE import_stage SET beacon_id = %1 WHERE rx_ms IS NOT NULL").arg(nearby);
    const QString resolveTimed = QStringLiteral(
        "UPDATE import_stage SET beacon_id = COALESCE(%1,"
        " (SELECT b.id FROM beacons b WHERE b.frame = import_stage.frame AND b.slot = import_stage.slot))"
        " WHERE beacon_id IS NULL AND rx_ms IS NOT NULL").arg(nearby);
    const QString resolveUntimed = QStringLiteral(
        "UPDATE import_stage SET beacon_id = (SELECT b.id FROM beacons b WHERE b.frame = import_stage.frame AND b.slot = import_stage.slot)"
        " WHERE beacon_id IS NULL AND rx_ms IS NULL");
    // Beacons still unknown: first those whose bytes come first in the chunk,
    // found in log order as they arrive; then, per bytes, the first still
    // unknown (the same bytes more than 15 minutes from the others, or beside
    // one that matched a stored beacon), round after round. Mostly one round.
    const QString insertFirsts = QStringLiteral(
        "INSERT INTO beacons (frame, slot, obc_seconds, first_rx_ms, first_rx_text)"
        " SELECT frame, slot, obc_seconds, rx_ms, rx_text FROM import_stage WHERE beacon_id IS NULL AND first_in_chunk = 1"
        " ORDER BY seq ON CONFLICT DO NOTHING");
    const QString insertRest = QStringLiteral(
        "INSERT INTO beacons (frame, slot, obc_seconds, first_rx_ms, first_rx_text)"
        " SELECT frame, slot, obc_seconds, rx_ms, rx_text FROM import_stage"
        " WHERE seq IN (SELECT MIN(seq) FROM import_stage WHERE beacon_id IS NULL GROUP BY frame, rx_ms IS NULL)"
        " ORDER BY seq ON CONFLICT DO NOTHING");
    const QString unresolved = QStringLiteral("SELECT COUNT(*) FROM import_stage WHERE beacon_id IS NULL");
    std::int64_t inserted = 0;
    std::int64_t left = m_staged + 1;
    std::int64_t known = 0;  // matched a beacon stored before this chunk
    for (int round = 0;; ++round) {
        if (round > 0) {
            qint64 added = 0;
            if (!exec(round == 1 ? insertFirsts : insertRest, &added))
                return false;
            inserted += added;
        }
        if (!exec(round == 0 ? resolveFirst : resolveTimed) || (m_untimed > 0 && !exec(resolveUntimed)))
            return false;
        QSqlQuery count(m_db);
        if (!count.exec(unresolved) || !count.next()) {
            m_error = count.lastError();
            return false;
        }
        const std::int64_t now = count.value(0).toLongLong();
        if (round == 0)
            known = m_staged - now;
        if (now == 0)
            break;
        // Each later round settles at least the beacons it inserted; anything else is a fault, not a reason to spin.
        if (round > 1 && now >= left) {
            m_error = QSqlError(QStringLiteral("staged beacons could not be matched to stored ones"), {}, QSqlError::UnknownError);
            return false;
        }
        left = now;
    }
    // An earlier reception than the stored first gives the beacon its time;
    // the join leaves few rows to sort. Only beacons stored before, or bytes
    // heard twice in the chunk, can have one: a fresh log's chunk skips it.
    if ((known > 0 || m_repeats > 0) && !exec(QStringLiteral("UPDATE beacons SET first_rx_ms = e.rx_ms, first_rx_text = e.rx_text FROM"
                             " (SELECT s.beacon_id, s.rx_ms, s.rx_text, ROW_NUMBER() OVER (PARTITION BY s.beacon_id ORDER BY s.rx_ms, s.seq) AS n"
                             " FROM import_stage s JOIN beacons b ON b.id = s.beacon_id WHERE s.rx_ms < b.first_rx_ms) e"
                             " WHERE e.n = 1 AND beacons.id = e.beacon_id")))
        return false;
    m_receptions.bindValue(0, static_cast<qlonglong>(m_station));
    m_receptions.bindValue(1, m_source);
    if (!exec(m_receptions))
        return false;
    const std::int64_t receptions = m_receptions.numRowsAffected();
    // Every new beacon got this station's reception; the other receptions added are of known beacons.
    counts.newBeacons += inserted;
    counts.known += receptions - inserted;
    counts.heardAgain += m_staged - receptions;
    m_staged = 0;
    m_untimed = 0;
    m_repeats = 0;
    return true;
}

}  // namespace nixa

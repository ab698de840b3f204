/*
 * Builds each read as SQL text from optional parts (a station, a time range, the sky columns, a
 * page) and binds values positionally in the order their placeholders were appended. A station's
 * name therefore always goes before the range, and a page's limit and offset after it. Rows come
 * back through eachRow and go one at a time to the caller's sink. A row whose frame is not
 * kBeaconLength bytes is skipped rather than failing the read. Several reads answer with nothing
 * at once when m_empty is set, without touching the database.
 */
#include "archive/archive.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <limits>
#include <tuple>

#include "archive/sky_tags.h"
#include "archive/sql_support.h"
#include "archive/summaries.h"
#include "base/forward_url.h"
#include "decoder/beacon_layout.h"

// What the archive is asked: beacons for an export, receptions for the passes,
// the stations, and the forward confirmations.

namespace nixa {

namespace {

// A range's clauses on one column; BindRange binds its bounds in the same order.
QString RangeClauses(const TimeRange& range, const QString& column)
{
    QString sql;
    // The range is half-open: from is included and to excluded. A side left unset adds neither a
    // clause nor a placeholder.
    if (range.from)
        sql += QStringLiteral(" AND %1 >= ?").arg(column);
    if (range.to)
        sql += QStringLiteral(" AND %1 < ?").arg(column);
    return sql;
}

// Must be called after binding any placeholder that comes before the range in the SQL and before
// any that come after it, since addBindValue fills placeholders strictly in call order.
void BindRange(QSqlQuery& query, const TimeRange& range)
{
    if (range.from)
        query.addBindValue(static_cast<qlonglong>(*range.from));
    if (range.to)
        query.addBindValue(static_cast<qlonglong>(*range.to));
}

// A row of an export's query into the beacon; false for a frame of another length.
bool ReadArchivedRow(const QSqlQuery& row, bool sky, ArchivedBeacon& beacon)
{
    beacon.frame = StdBytes(row.value(0));
    beacon.rxText = StdBytes(row.value(1));
    beacon.rxMs = row.isNull(2) ? std::nullopt : std::optional<std::int64_t>(row.value(2).toLongLong());
    // The caller reuses one beacon for every row, so the previous row's sky must be cleared before
    // this row's is read.
    beacon.sky.reset();
    // Sky fields are set only when both angles are present and the stored sunlight reads as
    // non-empty. Otherwise the beacon carries no sky at all rather than a partial one.
    if (sky && !row.isNull(3) && !row.isNull(4)) {
        const std::string_view light = StoredSunlight(row.value(5));
        if (!light.empty())
            beacon.sky = SkyFields{row.value(3).toDouble(), row.value(4).toDouble(), light};
    }
    // The fields are filled even when the length is wrong, so a false answer means the caller must
    // drop the row.
    return beacon.frame.size() == kBeaconLength;
}

}  // namespace

Result<> Archive::exportBeacons(const TimeRange& range, const std::optional<std::string>& station,
                                const std::function<void(const ArchivedBeacon&)>& sink, const BeaconPage& page)
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    // The sky only where the archive has element sets: without, the query is as it always was.
    bool sky = false;
    // The probe runs only when the archive holds data and its version is at least 7. finish()
    // releases the probe's result so the same query object can be prepared again below.
    if (!m_empty && m_version >= 7) {
        if (!query.exec(QStringLiteral("SELECT 1 FROM element_sets LIMIT 1")))
            return Fail(failure(query));
        sky = query.next();
        query.finish();
    }
    QString sql;
    // With a station, the time is each reception's own and one beacon may appear once per
    // reception. Without one, it is the beacon's earliest receive time and there is one row per
    // beacon.
    const QString at = station ? QStringLiteral("r.rx_ms") : QStringLiteral("first_rx_ms");
    // Since version 9 the sky has a table of its own; before, the receptions held it (an archive read read-only).
    const bool ownTable = m_version >= 9;
    const QString skyColumns = ownTable ? QStringLiteral(", s.elevation, s.azimuth, s.sunlight") : QStringLiteral(", r.elevation, r.azimuth, r.sunlight");
    if (station) {
        // The station's number as one value, so that PostgreSQL walks its index of (station, time) too.
        sql = QStringLiteral("SELECT b.frame, r.rx_text, r.rx_ms%1 FROM receptions r JOIN beacons b ON b.id = r.beacon_id%2"
                             " WHERE r.station_id = (SELECT id FROM stations WHERE name = ?)")
                  .arg(sky ? skyColumns : QString(),
                       sky && ownTable ? QStringLiteral(" LEFT JOIN %1 s ON s.reception_id = r.id").arg(QLatin1String(kSkyTable)) : QString());
    } else if (sky) {
        // The sky of the earliest reception, whose receive time the beacon shows.
        const QString earliest = QStringLiteral("(SELECT MIN(f.id) FROM receptions f WHERE f.beacon_id = b.id AND f.rx_ms = b.first_rx_ms)");
        // The earliest-reception subquery compares rx_ms with first_rx_ms, so a beacon without a
        // first time matches no reception and the LEFT JOIN leaves its sky null. WHERE 1 = 1 lets
        // every later clause begin with AND.
        sql = QStringLiteral("SELECT b.frame, b.first_rx_text, b.first_rx_ms%1 FROM beacons b LEFT JOIN %2 WHERE 1 = 1")
                  .arg(skyColumns, ownTable ? QStringLiteral("%1 s ON s.reception_id = %2").arg(QLatin1String(kSkyTable), earliest)
                                            : QStringLiteral("receptions r ON r.id = %1").arg(earliest));
    } else {
        sql = QStringLiteral("SELECT frame, first_rx_text, first_rx_ms FROM beacons WHERE 1 = 1");
    }
    sql += RangeClauses(range, at);
    // The id is qualified as b.id whenever the query joins another table, because receptions has
    // an id column of its own.
    const QString id = station || sky ? QStringLiteral("b.id") : QStringLiteral("id");
    // Newest-first and bounded exports drop untimed rows. An unbounded page keeps them after the
    // timed ones, since false sorts before true in "at IS NULL". The id orders rows with equal
    // times, so pages split at a fixed point.
    if (page.newestFirst)
        sql += QStringLiteral(" AND %1 IS NOT NULL ORDER BY %1 DESC, %2 DESC").arg(at, id);
    else if (range.bounded())
        sql += QStringLiteral(" AND %1 IS NOT NULL ORDER BY %1, %2").arg(at, id);
    else if (page.limit || page.skip > 0)
        sql += QStringLiteral(" ORDER BY %1 IS NULL, %1, %2").arg(at, id);
    else
        // In two parts, so that the index of times gives the order instead of a sort of every row.
        return exportParts(sql, at, id, station, sky, sink);
    if (page.limit || page.skip > 0)
        sql += QStringLiteral(" LIMIT ? OFFSET ?");
    query.prepare(sql);
    // Binding order mirrors the placeholders: station first, then the range bounds, then limit and
    // offset.
    if (station)
        query.addBindValue(QString::fromStdString(*station));
    BindRange(query, range);
    if (page.limit || page.skip > 0) {
        // An absent limit is bound as the largest int64, so only the offset restricts the rows.
        query.addBindValue(static_cast<qlonglong>(page.limit.value_or(std::numeric_limits<std::int64_t>::max())));
        query.addBindValue(static_cast<qlonglong>(page.skip));
    }
    ArchivedBeacon beacon;
    return eachRow(query, [&](const QSqlQuery& row) {
        if (ReadArchivedRow(row, sky, beacon))
            sink(beacon);
    });
}

Result<> Archive::exportParts(const QString& sql, const QString& at, const QString& id, const std::optional<std::string>& station,
                              bool sky, const std::function<void(const ArchivedBeacon&)>& sink)
{
    ArchivedBeacon beacon;
    // Timed rows come first in time order, then untimed rows in beacon id order, each from its own
    // query. The station is the only value bound here.
    for (const QString& part : {QStringLiteral(" AND %1 IS NOT NULL ORDER BY %1, %2"), QStringLiteral(" AND %1 IS NULL ORDER BY %2")}) {
        QSqlQuery query(QSqlDatabase::database(m_connection, false));
        query.setForwardOnly(true);
        query.prepare(sql + part.arg(at, id));
        if (station)
            query.addBindValue(QString::fromStdString(*station));
        const Result<> read = eachRow(query, [&](const QSqlQuery& row) {
            if (ReadArchivedRow(row, sky, beacon))
                sink(beacon);
        });
        // A failing first part returns before the second runs, after the sink may already have
        // received timed rows.
        if (!read)
            return read;
    }
    return {};
}

Result<> Archive::receptions(const TimeRange& range, const std::optional<std::string>& station,
                             const std::function<void(const TimedReception&)>& sink)
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    QString sql = QStringLiteral("SELECT s.name, r.rx_ms, b.frame FROM receptions r JOIN beacons b ON b.id = r.beacon_id"
                                 " JOIN stations s ON s.id = r.station_id WHERE r.rx_ms IS NOT NULL");
    if (station)
        sql += QStringLiteral(" AND s.name = ?");
    sql += RangeClauses(range, QStringLiteral("r.rx_ms"));
    // Rows are grouped by station and time-ordered within each, with beacon id ordering receptions
    // that share a millisecond.
    sql += QStringLiteral(" ORDER BY r.station_id, r.rx_ms, b.id");
    query.prepare(sql);
    if (station)
        query.addBindValue(QString::fromStdString(*station));
    BindRange(query, range);
    TimedReception reception;
    return eachRow(query, [&](const QSqlQuery& row) {
        reception.station = row.value(0).toString().toStdString();
        reception.rxMs = row.value(1).toLongLong();
        reception.frame = StdBytes(row.value(2));
        if (reception.frame.size() == kBeaconLength)
            sink(reception);
    });
}

Result<std::int64_t> Archive::newestReceptionId()
{
    if (m_empty)
        return std::int64_t{0};
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    if (!query.exec(QStringLiteral("SELECT MAX(id) FROM receptions")) || !query.next())
        return Fail(failure(query));
    // MAX over no rows is null, which reads as 0, the same answer an empty archive gets.
    return query.isNull(0) ? std::int64_t{0} : std::int64_t{query.value(0).toLongLong()};
}

Result<bool> Archive::listenForReceptions(std::function<void()> notify)
{
    // Only a PostgreSQL archive can be listened to. Elsewhere the answer is false, not a failure.
    if (!IsPostgres(m_url))
        return false;
    QSqlDriver* driver = QSqlDatabase::database(m_connection, false).driver();
    const QString channel = QLatin1String(kReceptionsChannel);
    if (!driver->subscribeToNotification(channel))
        return Fail(m_url.shown + ": " + ErrorText(driver->lastError()));
    // The driver signals every channel it subscribed to, so the name is compared before notify
    // runs. With the driver as context object, the connection lasts as long as the driver does.
    QObject::connect(driver, &QSqlDriver::notification, driver, [channel, notify = std::move(notify)](const QString& name) {
        if (name == channel)
            notify();
    });
    return true;
}

Result<> Archive::receptionsAfter(std::int64_t id, int limit, const std::function<void(std::int64_t id, const TimedReception&)>& sink)
{
    if (m_empty)
        return {};
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    // Works as a cursor on reception ids: passing the last id the sink received reads the next
    // page of at most limit rows. Untimed receptions are never returned.
    query.prepare(QStringLiteral("SELECT r.id, s.name, r.rx_ms, b.frame FROM receptions r JOIN beacons b ON b.id = r.beacon_id"
                                 " JOIN stations s ON s.id = r.station_id WHERE r.id > ? AND r.rx_ms IS NOT NULL ORDER BY r.id LIMIT ?"));
    query.addBindValue(static_cast<qlonglong>(id));
    query.addBindValue(limit);
    TimedReception reception;
    return eachRow(query, [&](const QSqlQuery& row) {
        reception.station = row.value(1).toString().toStdString();
        reception.rxMs = row.value(2).toLongLong();
        reception.frame = StdBytes(row.value(3));
        if (reception.frame.size() == kBeaconLength)
            sink(row.value(0).toLongLong(), reception);
    });
}

Result<> Archive::unconfirmed(const std::string& url, const std::string& station, const TimeRange& range, std::int64_t after,
                              int limit, const std::function<void(const ForwardCandidate&)>& sink)
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    QString sql = QStringLiteral("SELECT r.id, b.frame, r.rx_ms FROM receptions r JOIN beacons b ON b.id = r.beacon_id"
                                 " JOIN stations s ON s.id = r.station_id WHERE s.name = ? AND r.rx_ms IS NOT NULL AND r.id > ?");
    sql += RangeClauses(range, QStringLiteral("r.rx_ms"));
    // Confirmation is looked up per transformed url, so each forwarding target keeps its own set
    // of confirmed receptions.
    sql += QStringLiteral(" AND NOT EXISTS (SELECT 1 FROM forward_confirmations f WHERE f.url = ? AND f.reception_id = r.id)"
                          " ORDER BY r.id LIMIT ?");
    query.prepare(sql);
    query.addBindValue(QString::fromStdString(station));
    query.addBindValue(static_cast<qlonglong>(after));
    BindRange(query, range);
    // The url goes through ForwardConfirmationUrl here as in confirmForward, so the stored and
    // compared values agree.
    query.addBindValue(QString::fromStdString(ForwardConfirmationUrl(url)));
    query.addBindValue(limit);
    ForwardCandidate candidate;
    return eachRow(query, [&](const QSqlQuery& row) {
        candidate.receptionId = row.value(0).toLongLong();
        candidate.frame = StdBytes(row.value(1));
        candidate.rxMs = row.value(2).toLongLong();
        if (candidate.frame.size() == kBeaconLength)
            sink(candidate);
    });
}

Result<> Archive::confirmForward(const std::string& url, std::int64_t receptionId, int status)
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    // An insert that conflicts with an existing row is dropped without error, so the status stored
    // first stays.
    query.prepare(QStringLiteral("INSERT INTO forward_confirmations (url, reception_id, status) VALUES (?, ?, ?) ON CONFLICT DO NOTHING"));
    query.addBindValue(QString::fromStdString(ForwardConfirmationUrl(url)));
    query.addBindValue(static_cast<qlonglong>(receptionId));
    query.addBindValue(status);
    if (!query.exec())
        return Fail(failure(query));
    return {};
}

Result<std::vector<StationSummary>> Archive::stations()
{
    if (m_empty)
        return std::vector<StationSummary>{};
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    // The LEFT JOIN keeps a station with no receptions: COUNT(r.id) is 0 and its first and last
    // times are null.
    if (!query.exec(QStringLiteral("SELECT s.name, MIN(r.rx_ms), MAX(r.rx_ms), COUNT(r.id), s.network FROM stations s"
                                   " LEFT JOIN receptions r ON r.station_id = s.id GROUP BY s.id, s.name, s.network")))
        return Fail(failure(query));
    std::vector<StationSummary> list;
    while (query.next())
        list.push_back({query.value(0).toString().toStdString(), OptionalInt(query.value(1)), OptionalInt(query.value(2)),
                        query.value(3).toLongLong(), query.value(4).toInt() != 0});
    // Byte order whatever the server's collation, so both engines list alike.
    std::sort(list.begin(), list.end(), [](const StationSummary& a, const StationSummary& b) { return a.name < b.name; });
    return list;
}

Result<std::vector<StationName>> Archive::stationNames()
{
    if (m_empty)
        return std::vector<StationName>{};
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    if (!query.exec(QStringLiteral("SELECT name, network FROM stations")))
        return Fail(failure(query));
    std::vector<StationName> list;
    while (query.next())
        list.push_back({query.value(0).toString().toStdString(), query.value(1).toInt() != 0});
    // Stations whose network value is 0 come before network stations, since false orders before
    // true. Names then decide, in byte order.
    std::sort(list.begin(), list.end(),
              [](const StationName& a, const StationName& b) { return std::tie(a.network, a.name) < std::tie(b.network, b.name); });
    return list;
}

Result<ReceptionSpan> Archive::receptionSpan(const std::optional<std::string>& station)
{
    if (m_empty)
        return ReceptionSpan{};
    // Two probes of the index of (station, time) a station, however many receptions it has.
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    // MIN excludes null times explicitly, while MAX ignores them by itself. A station without
    // timed receptions gets null for both and adds nothing to the span.
    query.prepare(QStringLiteral("SELECT s.name, (SELECT MIN(r.rx_ms) FROM receptions r WHERE r.station_id = s.id AND r.rx_ms IS NOT NULL),"
                                 " (SELECT MAX(r.rx_ms) FROM receptions r WHERE r.station_id = s.id) FROM stations s") +
                  (station ? QStringLiteral(" WHERE s.name = ?") : QString()));
    if (station)
        query.addBindValue(QString::fromStdString(*station));
    if (!query.exec())
        return Fail(failure(query));
    std::vector<StationSummary> list;
    while (query.next())
        list.push_back({query.value(0).toString().toStdString(), OptionalInt(query.value(1)), OptionalInt(query.value(2))});
    // Of two stations with the same last time, the first by name is the last's.
    std::sort(list.begin(), list.end(), [](const StationSummary& a, const StationSummary& b) { return a.name < b.name; });
    ReceptionSpan span;
    for (const StationSummary& s : list) {
        // The span's first is the minimum over stations and its last the maximum. A station with a
        // null side leaves that side of the span untouched.
        if (s.first && (!span.first || *s.first < *span.first))
            span.first = s.first;
        if (s.last && (!span.last || *s.last > *span.last)) {
            span.last = s.last;
            span.lastStation = s.name;
        }
    }
    return span;
}

}  // namespace nixa

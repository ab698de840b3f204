#include "archive/archive.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <limits>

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
    if (range.from)
        sql += QStringLiteral(" AND %1 >= ?").arg(column);
    if (range.to)
        sql += QStringLiteral(" AND %1 < ?").arg(column);
    return sql;
}

void BindRange(QSqlQuery& query, const TimeRange& range)
{
    if (range.from)
        query.addBindValue(static_cast<qlonglong>(*range.from));
    if (range.to)
        query.addBindValue(static_cast<qlonglong>(*range.to));
}

}  // namespace

Result<> Archive::exportBeacons(const TimeRange& range, const std::optional<std::string>& station,
                                const std::function<void(const ArchivedBeacon&)>& sink, const BeaconPage& page)
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    QString sql;
    const QString at = station ? QStringLiteral("r.rx_ms") : QStringLiteral("first_rx_ms");
    if (station) {
        // The station's number as one value, so that PostgreSQL walks its index of (station, time) too.
        sql = QStringLiteral("SELECT b.frame, r.rx_text, r.rx_ms FROM receptions r JOIN beacons b ON b.id = r.beacon_id"
                             " WHERE r.station_id = (SELECT id FROM stations WHERE name = ?)");
    } else {
        sql = QStringLiteral("SELECT frame, first_rx_text, first_rx_ms FROM beacons WHERE 1 = 1");
    }
    sql += RangeClauses(range, at);
    const QString id = station ? QStringLiteral("b.id") : QStringLiteral("id");
    if (page.newestFirst)
        sql += QStringLiteral(" AND %1 IS NOT NULL ORDER BY %1 DESC, %2 DESC").arg(at, id);
    else if (range.bounded())
        sql += QStringLiteral(" AND %1 IS NOT NULL ORDER BY %1, %2").arg(at, id);
    else
        sql += QStringLiteral(" ORDER BY %1 IS NULL, %1, %2").arg(at, id);
    if (page.limit || page.skip > 0)
        sql += QStringLiteral(" LIMIT ? OFFSET ?");
    query.prepare(sql);
    if (station)
        query.addBindValue(QString::fromStdString(*station));
    BindRange(query, range);
    if (page.limit || page.skip > 0) {
        query.addBindValue(static_cast<qlonglong>(page.limit.value_or(std::numeric_limits<std::int64_t>::max())));
        query.addBindValue(static_cast<qlonglong>(page.skip));
    }
    ArchivedBeacon beacon;
    return eachRow(query, [&](const QSqlQuery& row) {
        beacon.frame = StdBytes(row.value(0));
        beacon.rxText = StdBytes(row.value(1));
        beacon.rxMs = row.isNull(2) ? std::nullopt : std::optional<std::int64_t>(row.value(2).toLongLong());
        if (beacon.frame.size() == kBeaconLength)
            sink(beacon);
    });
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
    return query.isNull(0) ? std::int64_t{0} : std::int64_t{query.value(0).toLongLong()};
}

Result<bool> Archive::listenForReceptions(std::function<void()> notify)
{
    if (!IsPostgres(m_url))
        return false;
    QSqlDriver* driver = QSqlDatabase::database(m_connection, false).driver();
    const QString channel = QLatin1String(kReceptionsChannel);
    if (!driver->subscribeToNotification(channel))
        return Fail(m_url.shown + ": " + ErrorText(driver->lastError()));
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

bool Archive::unconfirmed(const std::string& url, const std::string& station, const TimeRange& range, std::int64_t after, int limit,
                          const std::function<void(const ForwardCandidate&)>& sink, std::string& error)
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    QString sql = QStringLiteral("SELECT r.id, b.frame, r.rx_ms FROM receptions r JOIN beacons b ON b.id = r.beacon_id"
                                 " JOIN stations s ON s.id = r.station_id WHERE s.name = ? AND r.rx_ms IS NOT NULL AND r.id > ?");
    sql += RangeClauses(range, QStringLiteral("r.rx_ms"));
    sql += QStringLiteral(" AND NOT EXISTS (SELECT 1 FROM forward_confirmations f WHERE f.url = ? AND f.reception_id = r.id)"
                          " ORDER BY r.id LIMIT ?");
    query.prepare(sql);
    query.addBindValue(QString::fromStdString(station));
    query.addBindValue(static_cast<qlonglong>(after));
    BindRange(query, range);
    query.addBindValue(QString::fromStdString(ForwardConfirmationUrl(url)));
    query.addBindValue(limit);
    ForwardCandidate candidate;
    const Result<> read = eachRow(query, [&](const QSqlQuery& row) {
        candidate.receptionId = row.value(0).toLongLong();
        candidate.frame = StdBytes(row.value(1));
        candidate.rxMs = row.value(2).toLongLong();
        if (candidate.frame.size() == kBeaconLength)
            sink(candidate);
    });
    error = read.error();
    return read.ok();
}

bool Archive::confirmForward(const std::string& url, std::int64_t receptionId, int status, std::string& error)
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(QStringLiteral("INSERT INTO forward_confirmations (url, reception_id, status) VALUES (?, ?, ?) ON CONFLICT DO NOTHING"));
    query.addBindValue(QString::fromStdString(ForwardConfirmationUrl(url)));
    query.addBindValue(static_cast<qlonglong>(receptionId));
    query.addBindValue(status);
    if (!query.exec()) {
        error = failure(query);
        return false;
    }
    return true;
}

Result<std::vector<StationSummary>> Archive::stations()
{
    if (m_empty)
        return std::vector<StationSummary>{};
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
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

}  // namespace nixa

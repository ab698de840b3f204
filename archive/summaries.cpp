#include "archive/summaries.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

#include <sqlite3.h>

#include <algorithm>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "archive/driver_handle.h"
#include "archive/sql_support.h"

namespace nixa {

namespace {

static_assert(
    [] {
        for (int c = 0; c < kChannelCount; ++c) {
            if (kChannels[static_cast<std::size_t>(c)].position != kChannelBytesAt + c)
                return false;
        }
        return true;
    }(),
    "the summaries read the channels' bytes as one substring");

// Every channel's value rises with its byte, so the smallest byte gives the smallest value.
static_assert(
    [] {
        for (const Channel& c : kChannels) {
            if (!(c.value.factor > 0 && c.value.divisor > 0))
                return false;
        }
        return true;
    }(),
    "a channel's value falls as its byte rises");

const char* const kParts[] = {"min", "max", "sum", "first", "last"};

QString Columns()
{
    QStringList columns{QStringLiteral("span"), QStringLiteral("station_id"), QStringLiteral("start_ms"), QStringLiteral("n"),
                        QStringLiteral("first_ms"), QStringLiteral("last_ms")};
    for (const char* part : kParts) {
        for (int c = 0; c < kChannelCount; ++c)
            columns << QStringLiteral("%1_%2").arg(QLatin1String(part)).arg(c);
    }
    return columns.join(QStringLiteral(", "));
}

constexpr int kColumnCount = 6 + 5 * kChannelCount;

// The receptions of one station (or, for all, each beacon at its first
// reception) with a time in [from, to), with their beacon's id and channel bytes.
QString RowsSql(bool all)
{
    const QString bytes = QStringLiteral("substr(%1frame, %2, %3)").arg(all ? QString() : QStringLiteral("b.")).arg(kChannelBytesAt).arg(kChannelCount);
    if (all)
        return QStringLiteral("SELECT first_rx_ms, id, %1 FROM beacons WHERE first_rx_ms >= ? AND first_rx_ms < ? AND length(frame) = %2"
                              " ORDER BY first_rx_ms")
            .arg(bytes)
            .arg(kBeaconLength);
    return QStringLiteral("SELECT r.rx_ms, b.id, %1 FROM receptions r JOIN beacons b ON b.id = r.beacon_id WHERE r.station_id = ?"
                          " AND r.rx_ms >= ? AND r.rx_ms < ? AND length(b.frame) = %2 ORDER BY r.rx_ms")
        .arg(bytes)
        .arg(kBeaconLength);
}

class Writer {
public:
    Writer(const QSqlDatabase& db) : m_insert(db), m_delete(db)
    {
        QStringList marks;
        for (int i = 0; i < kColumnCount; ++i)
            marks << QStringLiteral("?");
        m_ok = m_insert.prepare(QStringLiteral("INSERT INTO summaries (%1) VALUES (%2)").arg(Columns(), marks.join(QStringLiteral(", ")))) &&
               m_delete.prepare(QStringLiteral("DELETE FROM summaries WHERE span = ? AND station_id = ? AND start_ms >= ? AND start_ms < ?"));
        if (!m_ok)
            m_error = m_insert.lastError().isValid() ? m_insert.lastError() : m_delete.lastError();
        // On SQLite rows go in through its own interface: binding a row's
        // columns through Qt costs more than storing it.
        if (const Result<sqlite3*> handle = SqliteHandle(db); m_ok && handle) {
            const QByteArray sql = m_insert.lastQuery().toUtf8();
            if (const int code = sqlite3_prepare_v2(*handle, sql.constData(), static_cast<int>(sql.size()), &m_native, nullptr); code != SQLITE_OK) {
                m_error = QSqlError(QString(), QString::fromUtf8(sqlite3_errmsg(*handle)), QSqlError::StatementError, QString::number(code));
                m_ok = false;
            }
            m_handle = *handle;
        }
    }
    ~Writer() { sqlite3_finalize(m_native); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    bool ok() const { return m_ok; }
    const QSqlError& error() const { return m_error; }

    bool clear(std::int64_t span, std::int64_t station, std::int64_t from, std::int64_t to)
    {
        m_delete.bindValue(0, static_cast<qlonglong>(span));
        m_delete.bindValue(1, static_cast<qlonglong>(station));
        m_delete.bindValue(2, static_cast<qlonglong>(from));
        m_delete.bindValue(3, static_cast<qlonglong>(to));
        return check(m_delete);
    }

    bool insert(std::int64_t span, std::int64_t station, std::int64_t start, const Summary& s)
    {
        int i = 0;
        const auto bind = [&](std::int64_t v) {
            if (m_native)
                sqlite3_bind_int64(m_native, ++i, v);
            else
                m_insert.bindValue(i++, static_cast<qlonglong>(v));
        };
        bind(span);
        bind(station);
        bind(start);
        bind(s.count);
        bind(s.firstMs);
        bind(s.lastMs);
        for (const auto* bytes : {&s.min, &s.max}) {
            for (std::uint8_t b : *bytes)
                bind(b);
        }
        for (std::int64_t v : s.sum)
            bind(v);
        for (const auto* bytes : {&s.first, &s.last}) {
            for (std::uint8_t b : *bytes)
                bind(b);
        }
        if (m_native) {
            const int code = sqlite3_step(m_native);
            if (code != SQLITE_DONE)
                m_error = QSqlError(QString(), QString::fromUtf8(sqlite3_errmsg(m_handle)), QSqlError::StatementError, QString::number(code));
            sqlite3_reset(m_native);
            return code == SQLITE_DONE;
        }
        return check(m_insert);
    }

private:
    bool check(QSqlQuery& query)
    {
        if (query.exec())
            return true;
        m_error = query.lastError();
        return false;
    }

    QSqlQuery m_insert, m_delete;
    sqlite3* m_handle = nullptr;
    sqlite3_stmt* m_native = nullptr;  // the insert, on SQLite
    QSqlError m_error;
    bool m_ok = false;
};

struct Row {
    std::int64_t ms;
    std::int64_t id;
    std::array<std::uint8_t, kChannelCount> bytes;
};

// SQLite's rows read through its own interface: an import sums every row it
// adds again, and Qt's values cost more than the reading itself.
bool ReadSqliteRows(sqlite3* handle, const QString& sql, std::int64_t station, std::int64_t from, std::int64_t to, std::vector<Row>& read,
                    QSqlError& error)
{
    sqlite3_stmt* statement = nullptr;
    const QByteArray text = sql.toUtf8();
    int code = sqlite3_prepare_v2(handle, text.constData(), static_cast<int>(text.size()), &statement, nullptr);
    if (code == SQLITE_OK) {
        int at = 1;
        if (station != kAllStations)
            sqlite3_bind_int64(statement, at++, station);
        sqlite3_bind_int64(statement, at++, from);
        sqlite3_bind_int64(statement, at, to);
        while ((code = sqlite3_step(statement)) == SQLITE_ROW) {
            Row row{sqlite3_column_int64(statement, 0), sqlite3_column_int64(statement, 1), {}};
            const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, 2));
            if (bytes)
                std::copy_n(bytes, std::min(sqlite3_column_bytes(statement, 2), kChannelCount), row.bytes.begin());
            read.push_back(row);
        }
    }
    sqlite3_finalize(statement);
    if (code == SQLITE_DONE)
        return true;
    error = QSqlError(QString(), QString::fromUtf8(sqlite3_errmsg(handle)), QSqlError::StatementError, QString::number(code));
    return false;
}

// Steps a statement of SQLite's own to its end with ?1, ?2 ... bound, handing each row on.
template <typename Take>
bool StepSqlite(sqlite3* handle, const char* sql, std::initializer_list<std::int64_t> bound, QSqlError& error, const Take& take)
{
    sqlite3_stmt* statement = nullptr;
    int code = sqlite3_prepare_v2(handle, sql, -1, &statement, nullptr);
    if (code == SQLITE_OK) {
        int at = 1;
        for (const std::int64_t value : bound)
            sqlite3_bind_int64(statement, at++, value);
        while ((code = sqlite3_step(statement)) == SQLITE_ROW)
            take(statement);
    }
    sqlite3_finalize(statement);
    if (code == SQLITE_DONE)
        return true;
    error = QSqlError(QString(), QString::fromUtf8(sqlite3_errmsg(handle)), QSqlError::StatementError, QString::number(code));
    return false;
}

// Whether a frame read is a whole beacon, and then its channels' bytes: read where
// SQLite holds them, as a function in the statement would copy each.
bool WholeBeacon(sqlite3_stmt* statement, int column, Row& row)
{
    const auto* frame = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, column));
    if (!frame || sqlite3_column_bytes(statement, column) != static_cast<int>(kBeaconLength))
        return false;
    std::copy_n(frame + kChannelBytesAt - 1, kChannelCount, row.bytes.begin());
    return true;
}

// The rows of [from, to), read whole before anything is written: a driver may
// not run a statement while another's rows are still coming.
bool ReadRows(const QSqlDatabase& db, std::int64_t station, std::int64_t from, std::int64_t to, std::vector<Row>& read, QSqlError& error)
{
    const bool all = station == kAllStations;
    if (db.driverName() == QLatin1String("QSQLITE")) {
        const Result<sqlite3*> handle = SqliteHandle(db);
        if (!handle) {
            error = QSqlError(QString::fromStdString(handle.error()), {}, QSqlError::ConnectionError);
            return false;
        }
        return ReadSqliteRows(*handle, RowsSql(all), station, from, to, read, error);
    }
    QSqlQuery rows(db);
    rows.setForwardOnly(true);
    rows.prepare(RowsSql(all));
    if (!all)
        rows.addBindValue(static_cast<qlonglong>(station));
    rows.addBindValue(static_cast<qlonglong>(from));
    rows.addBindValue(static_cast<qlonglong>(to));
    if (!rows.exec()) {
        error = rows.lastError();
        return false;
    }
    while (rows.next()) {
        Row row{rows.value(0).toLongLong(), rows.value(1).toLongLong(), {}};
        const QByteArray bytes = rows.value(2).toByteArray();
        std::copy_n(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::min<qsizetype>(bytes.size(), kChannelCount),
                    row.bytes.begin());
        read.push_back(row);
    }
    if (rows.lastError().isValid()) {
        error = rows.lastError();
        return false;
    }
    return true;
}

// Hours of [from, to) and their ten minutes summed again from the
// receptions; each row replaced, a stretch left without a beacon loses its row.
bool ResumHours(const QSqlDatabase& db, Writer& writer, std::int64_t station, std::int64_t from, std::int64_t to, QSqlError& error)
{
    if (!writer.clear(kTenMinutesMs, station, from, to) || !writer.clear(kHourMs, station, from, to)) {
        error = writer.error();
        return false;
    }
    std::vector<Row> read;
    if (!ReadRows(db, station, from, to, read, error))
        return false;
    // Beacons of the same instant in the order the exports give them.
    std::sort(read.begin(), read.end(), [](const Row& a, const Row& b) { return a.ms != b.ms ? a.ms < b.ms : a.id < b.id; });
    for (const std::int64_t span : {kTenMinutesMs, kHourMs}) {
        for (std::size_t i = 0; i < read.size();) {
            const std::int64_t start = FloorTo(read[i].ms, span);
            Summary s;
            for (; i < read.size() && FloorTo(read[i].ms, span) == start; ++i)
                s.add(read[i].ms, read[i].bytes.data());
            if (!writer.insert(span, station, start, s)) {
                error = writer.error();
                return false;
            }
        }
    }
    return true;
}

Summary ReadSummary(const QSqlQuery& q, int at)
{
    Summary s;
    s.count = q.value(at).toLongLong();
    s.firstMs = q.value(at + 1).toLongLong();
    s.lastMs = q.value(at + 2).toLongLong();
    at += 3;
    for (auto* bytes : {&s.min, &s.max}) {
        for (std::uint8_t& b : *bytes)
            b = static_cast<std::uint8_t>(q.value(at++).toInt());
    }
    for (std::int64_t& v : s.sum)
        v = q.value(at++).toLongLong();
    for (auto* bytes : {&s.first, &s.last}) {
        for (std::uint8_t& b : *bytes)
            b = static_cast<std::uint8_t>(q.value(at++).toInt());
    }
    return s;
}

// ReadSummary through SQLite's own statement, with the same types: counts and sums whole, bytes as ints.
Summary SqliteSummary(sqlite3_stmt* row, int at)
{
    Summary s;
    s.count = sqlite3_column_int64(row, at++);
    s.firstMs = sqlite3_column_int64(row, at++);
    s.lastMs = sqlite3_column_int64(row, at++);
    for (auto* bytes : {&s.min, &s.max}) {
        for (std::uint8_t& b : *bytes)
            b = static_cast<std::uint8_t>(sqlite3_column_int(row, at++));
    }
    for (std::int64_t& v : s.sum)
        v = sqlite3_column_int64(row, at++);
    for (auto* bytes : {&s.first, &s.last}) {
        for (std::uint8_t& b : *bytes)
            b = static_cast<std::uint8_t>(sqlite3_column_int(row, at++));
    }
    return s;
}

// Days of [from, to) merged again from their hours.
bool ResumDays(const QSqlDatabase& db, Writer& writer, std::int64_t station, std::int64_t from, std::int64_t to, QSqlError& error)
{
    if (!writer.clear(kDayMs, station, from, to)) {
        error = writer.error();
        return false;
    }
    // Every column after span, station_id and start_ms, in the order ReadSummary takes them.
    const QString sql = QStringLiteral("SELECT start_ms, %1 FROM summaries WHERE span = ? AND station_id = ? AND start_ms >= ? AND start_ms < ?"
                                       " ORDER BY start_ms")
                            .arg(Columns().section(QStringLiteral(", "), 3));
    std::vector<std::pair<std::int64_t, Summary>> days;
    const auto take = [&days](std::int64_t ms, const Summary& hour) {
        const std::int64_t start = FloorTo(ms, kDayMs);
        if (days.empty() || days.back().first != start)
            days.emplace_back(start, Summary());
        days.back().second.merge(hour);
    };
    // An import merges the days of every station it touches: SQLite's rows through its own statement.
    if (db.driverName() == QLatin1String("QSQLITE")) {
        const Result<sqlite3*> handle = SqliteHandle(db);
        if (!handle) {
            error = QSqlError(QString::fromStdString(handle.error()), {}, QSqlError::ConnectionError);
            return false;
        }
        const QByteArray text = sql.toUtf8();
        if (!StepSqlite(*handle, text.constData(), {kHourMs, station, from, to}, error,
                        [&](sqlite3_stmt* row) { take(sqlite3_column_int64(row, 0), SqliteSummary(row, 1)); }))
            return false;
    } else {
        QSqlQuery hours(db);
        hours.setForwardOnly(true);
        hours.prepare(sql);
        hours.addBindValue(static_cast<qlonglong>(kHourMs));
        hours.addBindValue(static_cast<qlonglong>(station));
        hours.addBindValue(static_cast<qlonglong>(from));
        hours.addBindValue(static_cast<qlonglong>(to));
        if (!hours.exec()) {
            error = hours.lastError();
            return false;
        }
        while (hours.next())
            take(hours.value(0).toLongLong(), ReadSummary(hours, 1));
        if (hours.lastError().isValid()) {
            error = hours.lastError();
            return false;
        }
    }
    for (const auto& [start, day] : days) {
        if (!writer.insert(kDayMs, station, start, day)) {
            error = writer.error();
            return false;
        }
    }
    return true;
}

// Touched hours as stretches: hours less than a day apart are summed in one
// pass over the receptions between them (summing an untouched hour again is
// harmless), so that a pass or a day's passes is one query; a stretch is held
// to a month, as its rows are read whole.
std::vector<std::pair<std::int64_t, std::int64_t>> Stretches(const std::set<std::int64_t>& starts, std::int64_t unit)
{
    std::vector<std::pair<std::int64_t, std::int64_t>> stretches;
    for (const std::int64_t start : starts) {
        if (!stretches.empty() && start - stretches.back().second < kDayMs && start + unit - stretches.back().first <= 31 * kDayMs)
            stretches.back().second = start + unit;
        else
            stretches.emplace_back(start, start + unit);
    }
    return stretches;
}

// Sums again the hours given per station, then their days.
bool Resum(const QSqlDatabase& db, const std::map<std::int64_t, std::set<std::int64_t>>& hoursByStation, QSqlError& error)
{
    Writer writer(db);
    if (!writer.ok()) {
        error = writer.error();
        return false;
    }
    for (const auto& [station, hours] : hoursByStation) {
        std::set<std::int64_t> days;
        for (const auto& [from, to] : Stretches(hours, kHourMs)) {
            if (!ResumHours(db, writer, station, from, to, error))
                return false;
        }
        for (const std::int64_t hour : hours)
            days.insert(FloorTo(hour, kDayMs));
        for (const auto& [from, to] : Stretches(days, kDayMs)) {
            if (!ResumDays(db, writer, station, from, to, error))
                return false;
        }
    }
    return true;
}

// The stored summary of one stretch, read through SQLite's own statement:
// an import reads one back for each hour it touches, and Qt's values cost more
// than the reading.
class StoredReader {
public:
    explicit StoredReader(sqlite3* handle) : m_handle(handle)
    {
        // Every column after span, station_id and start_ms, in the order the summary takes them.
        const QByteArray sql = QStringLiteral("SELECT %1 FROM summaries WHERE span = ?1 AND station_id = ?2 AND start_ms = ?3")
                                   .arg(Columns().section(QStringLiteral(", "), 3))
                                   .toUtf8();
        if (const int code = sqlite3_prepare_v2(handle, sql.constData(), static_cast<int>(sql.size()), &m_statement, nullptr); code != SQLITE_OK)
            m_error = Error(code);
    }
    ~StoredReader() { sqlite3_finalize(m_statement); }
    StoredReader(const StoredReader&) = delete;
    StoredReader& operator=(const StoredReader&) = delete;

    bool ok() const { return m_statement != nullptr; }
    const QSqlError& error() const { return m_error; }

    bool read(std::int64_t span, std::int64_t station, std::int64_t start, std::optional<Summary>& summary, QSqlError& error)
    {
        sqlite3_bind_int64(m_statement, 1, span);
        sqlite3_bind_int64(m_statement, 2, station);
        sqlite3_bind_int64(m_statement, 3, start);
        summary.reset();
        const int code = sqlite3_step(m_statement);
        if (code == SQLITE_ROW)
            summary = SqliteSummary(m_statement, 0);
        else if (code != SQLITE_DONE)
            error = Error(code);
        sqlite3_reset(m_statement);
        return code == SQLITE_ROW || code == SQLITE_DONE;
    }

private:
    QSqlError Error(int code) const
    {
        return QSqlError(QString(), QString::fromUtf8(sqlite3_errmsg(m_handle)), QSqlError::StatementError, QString::number(code));
    }

    sqlite3* m_handle;
    sqlite3_stmt* m_statement = nullptr;
    QSqlError m_error;
};

// One station's rows added in this transaction (for all stations, the
// beacons new to the archive), and hours to sum again whatever came. An hour
// whose stored summary ends before its first added row takes them by a merge,
// exact as they all come after it; any other hour is summed again from the
// receptions. Then the days of every hour touched.
bool AddRows(const QSqlDatabase& db, Writer& writer, StoredReader& stored, std::int64_t station, std::vector<Row>& rows,
             std::set<std::int64_t>& resum, QSqlError& error)
{
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.ms != b.ms ? a.ms < b.ms : a.id < b.id; });
    std::set<std::int64_t> days;
    const auto put = [&](std::int64_t span, std::int64_t start, Summary s, const std::optional<Summary>& before) {
        if (before) {
            Summary merged = *before;
            merged.merge(s);
            s = merged;
            if (!writer.clear(span, station, start, start + 1))
                return false;
        }
        return writer.insert(span, station, start, s);
    };
    for (std::size_t i = 0, end = 0; i < rows.size(); i = end) {
        const std::int64_t hour = FloorTo(rows[i].ms, kHourMs);
        while (end < rows.size() && FloorTo(rows[end].ms, kHourMs) == hour)
            ++end;
        days.insert(FloorTo(hour, kDayMs));
        if (resum.contains(hour))
            continue;
        std::optional<Summary> before;
        if (!stored.read(kHourMs, station, hour, before, error))
            return false;
        if (before && before->lastMs >= rows[i].ms) {
            resum.insert(hour);
            continue;
        }
        Summary added;
        for (std::size_t k = i; k < end; ++k)
            added.add(rows[k].ms, rows[k].bytes.data());
        if (!put(kHourMs, hour, added, before)) {
            error = writer.error();
            return false;
        }
        // Of the hour's ten minutes only the one its stored rows end in can have a row.
        for (std::size_t k = i; k < end;) {
            const std::int64_t start = FloorTo(rows[k].ms, kTenMinutesMs);
            Summary s;
            for (; k < end && FloorTo(rows[k].ms, kTenMinutesMs) == start; ++k)
                s.add(rows[k].ms, rows[k].bytes.data());
            std::optional<Summary> tenBefore;
            if (before && FloorTo(before->lastMs, kTenMinutesMs) == start && !stored.read(kTenMinutesMs, station, start, tenBefore, error))
                return false;
            if (!put(kTenMinutesMs, start, s, tenBefore)) {
                error = writer.error();
                return false;
            }
        }
    }
    for (const auto& [from, to] : Stretches(resum, kHourMs)) {
        if (!ResumHours(db, writer, station, from, to, error))
            return false;
    }
    for (const std::int64_t hour : resum)
        days.insert(FloorTo(hour, kDayMs));
    for (const auto& [from, to] : Stretches(days, kDayMs)) {
        if (!ResumDays(db, writer, station, from, to, error))
            return false;
    }
    return true;
}

// The hours a query's whole-number quotients (time / an hour, rounded toward zero) may stand for.
void AddHours(std::set<std::int64_t>& hours, std::int64_t quotient)
{
    hours.insert(quotient * kHourMs);
    if (quotient <= 0)
        hours.insert((quotient - 1) * kHourMs);
}

bool Exec(QSqlQuery& query, const QString& sql)
{
    return query.exec(sql);
}

}  // namespace

void Summary::add(std::int64_t ms, const std::uint8_t* bytes)
{
    if (count == 0) {
        firstMs = ms;
        std::copy_n(bytes, kChannelCount, min.begin());
        std::copy_n(bytes, kChannelCount, max.begin());
        std::copy_n(bytes, kChannelCount, first.begin());
    }
    for (std::size_t c = 0; c < kChannelCount; ++c) {
        min[c] = std::min(min[c], bytes[c]);
        max[c] = std::max(max[c], bytes[c]);
        sum[c] += bytes[c];
    }
    std::copy_n(bytes, kChannelCount, last.begin());
    lastMs = ms;
    ++count;
}

void Summary::merge(const Summary& other)
{
    if (other.count == 0)
        return;
    if (count == 0) {
        *this = other;
        return;
    }
    for (std::size_t c = 0; c < kChannelCount; ++c) {
        min[c] = std::min(min[c], other.min[c]);
        max[c] = std::max(max[c], other.max[c]);
        sum[c] += other.sum[c];
    }
    if (other.firstMs < firstMs) {
        firstMs = other.firstMs;
        first = other.first;
    }
    if (other.lastMs > lastMs) {
        lastMs = other.lastMs;
        last = other.last;
    }
    count += other.count;
}

bool MigrateToSummaries(const QSqlDatabase& db, QSqlQuery& query, bool postgres)
{
    QStringList columns;
    for (const char* part : kParts) {
        for (int c = 0; c < kChannelCount; ++c)
            columns << QStringLiteral("%1_%2 %3 NOT NULL").arg(QLatin1String(part)).arg(c).arg(part == kParts[2] ? "BIGINT" : "INTEGER");
    }
    // span: the stretch's length (ten minutes, an hour or a day); station_id 0: all stations.
    if (!Exec(query, QStringLiteral("CREATE TABLE summaries (span BIGINT NOT NULL, station_id BIGINT NOT NULL, start_ms BIGINT NOT NULL,"
                                    " n BIGINT NOT NULL, first_ms BIGINT NOT NULL, last_ms BIGINT NOT NULL, %1,"
                                    " PRIMARY KEY (span, station_id, start_ms))%2")
                             .arg(columns.join(QStringLiteral(", ")), postgres ? QString() : QStringLiteral(" WITHOUT ROWID"))))
        return false;
    // The archive there is, summed from its first reception to its last.
    std::map<std::int64_t, std::set<std::int64_t>> hours;
    if (!Exec(query, QStringLiteral("SELECT station_id, MIN(rx_ms), MAX(rx_ms) FROM receptions WHERE rx_ms IS NOT NULL GROUP BY station_id"
                                    " UNION ALL SELECT 0, MIN(first_rx_ms), MAX(first_rx_ms) FROM beacons WHERE first_rx_ms IS NOT NULL")))
        return false;
    while (query.next()) {
        if (query.isNull(1))
            continue;
        // Every hour in between: the stretches join them into one pass.
        std::set<std::int64_t>& station = hours[query.value(0).toLongLong()];
        const std::int64_t last = FloorTo(query.value(2).toLongLong(), kHourMs);
        for (std::int64_t h = FloorTo(query.value(1).toLongLong(), kHourMs); h <= last; h += kHourMs)
            station.insert(h);
    }
    query.finish();
    QSqlError error;
    return Resum(db, hours, error);
}

Result<SummaryKeeper> SummaryKeeper::begin(const QSqlDatabase& db, bool postgres)
{
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("SELECT (SELECT MAX(id) FROM receptions), (SELECT MAX(id) FROM beacons)")) || !query.next())
        return Fail(ErrorText(query.lastError()));
    return SummaryKeeper(db, postgres, query.isNull(0) ? 0 : query.value(0).toLongLong(), query.isNull(1) ? 0 : query.value(1).toLongLong());
}

Result<> SummaryKeeper::finishSqlite()
{
    const Result<sqlite3*> handle = SqliteHandle(m_db);
    if (!handle)
        return handle.failure();
    // Per station its new receptions; for all stations the new beacons, each at its first reception.
    std::map<std::int64_t, std::vector<Row>> added;
    // Known beacons heard anew at their first reception: it may have moved here from another hour.
    std::set<std::int64_t> moved;
    QSqlError error;
    // The new beacons in id order, read in one pass: their receptions need no lookup each.
    struct NewBeacon {
        std::int64_t id;
        bool whole;
        std::array<std::uint8_t, kChannelCount> bytes;
    };
    std::vector<NewBeacon> newBeacons;
    const char* const beacons = "SELECT id, first_rx_ms, frame FROM beacons NOT INDEXED WHERE id > ?1 ORDER BY id";
    // Receptions of known beacons are few: their beacons are looked up, with a second pass over the new receptions.
    bool ofKnown = false;
    const std::string receptions = "SELECT station_id, rx_ms, beacon_id FROM receptions NOT INDEXED WHERE id > ?1 AND rx_ms IS NOT NULL";
    const char* const known = "SELECT r.station_id, r.rx_ms, b.id, b.first_rx_ms, b.frame FROM receptions r NOT INDEXED"
                              " CROSS JOIN beacons b ON b.id = r.beacon_id WHERE r.id > ?1 AND r.beacon_id <= ?2 AND r.rx_ms IS NOT NULL";
    const bool read =
        StepSqlite(*handle, beacons, {m_newestBeacon}, error,
                   [&](sqlite3_stmt* row) {
                       Row r{sqlite3_column_int64(row, 1), sqlite3_column_int64(row, 0), {}};
                       NewBeacon& b = newBeacons.emplace_back(NewBeacon{r.id, WholeBeacon(row, 2, r), r.bytes});
                       if (b.whole && sqlite3_column_type(row, 1) != SQLITE_NULL)
                           added[kAllStations].push_back(r);
                   }) &&
        StepSqlite(*handle, receptions.c_str(), {m_newest}, error,
                   [&](sqlite3_stmt* row) {
                       const std::int64_t id = sqlite3_column_int64(row, 2);
                       if (id <= m_newestBeacon) {
                           ofKnown = true;
                           return;
                       }
                       const auto b = std::lower_bound(newBeacons.begin(), newBeacons.end(), id, [](const NewBeacon& b, std::int64_t id) { return b.id < id; });
                       if (b != newBeacons.end() && b->id == id && b->whole)
                           added[sqlite3_column_int64(row, 0)].push_back(Row{sqlite3_column_int64(row, 1), id, b->bytes});
                   }) &&
        (!ofKnown || StepSqlite(*handle, known, {m_newest, m_newestBeacon}, error, [&](sqlite3_stmt* row) {
             const std::int64_t ms = sqlite3_column_int64(row, 1);
             const std::int64_t id = sqlite3_column_int64(row, 2);
             if (sqlite3_column_type(row, 3) != SQLITE_NULL && sqlite3_column_int64(row, 3) == ms)
                 moved.insert(id);
             if (Row r{ms, id, {}}; WholeBeacon(row, 4, r))
                 added[sqlite3_column_int64(row, 0)].push_back(r);
         }));
    if (!read)
        return Fail(ErrorText(error));
    // Every hour a moved beacon was heard in, among them its first before and after.
    std::set<std::int64_t> resumAll;
    for (const std::int64_t id : moved) {
        if (!StepSqlite(*handle, "SELECT rx_ms FROM receptions WHERE beacon_id = ?1 AND rx_ms IS NOT NULL", {id}, error,
                        [&](sqlite3_stmt* row) { resumAll.insert(FloorTo(sqlite3_column_int64(row, 0), kHourMs)); }))
            return Fail(ErrorText(error));
    }
    if (!resumAll.empty())
        added[kAllStations];
    if (added.empty())
        return {};
    Writer writer(m_db);
    StoredReader stored(*handle);
    if (!writer.ok() || !stored.ok())
        return Fail(ErrorText(writer.ok() ? stored.error() : writer.error()));
    for (auto& [station, rows] : added) {
        std::set<std::int64_t> resum;
        if (station == kAllStations)
            resum = std::move(resumAll);
        if (!AddRows(m_db, writer, stored, station, rows, resum, error))
            return Fail(ErrorText(error));
    }
    return {};
}

Result<> SummaryKeeper::finish()
{
    if (!m_postgres)
        return finishSqlite();
    std::map<std::int64_t, std::set<std::int64_t>> hours;
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    const auto read = [&](const QString& sql, const auto& take) {
        query.prepare(sql);
        query.addBindValue(static_cast<qlonglong>(m_newest));
        if (!query.exec())
            return false;
        while (query.next())
            take();
        return !query.lastError().isValid();
    };
    // A station's hours of its new receptions; for all stations, the hours of
    // every reception of a beacon heard anew, among them its first before and after.
    // SQLite would rather scan its covering index of every reception than take the few by id.
    const QString byId = m_postgres ? QString() : QStringLiteral(" NOT INDEXED");
    if (!read(QStringLiteral("SELECT DISTINCT station_id, rx_ms / %1 FROM receptions%2 WHERE id > ? AND rx_ms IS NOT NULL").arg(kHourMs).arg(byId),
              [&] { AddHours(hours[query.value(0).toLongLong()], query.value(1).toLongLong()); }) ||
        !read(QStringLiteral("SELECT DISTINCT o.rx_ms / %1 FROM receptions r%2 JOIN receptions o ON o.beacon_id = r.beacon_id"
                             " WHERE r.id > ? AND o.rx_ms IS NOT NULL")
                  .arg(kHourMs)
                  .arg(byId),
              [&] { AddHours(hours[kAllStations], query.value(0).toLongLong()); }))
        return Fail(ErrorText(query.lastError()));
    query.finish();
    if (hours.empty())
        return {};
    QSqlError error;
    if (!Resum(m_db, hours, error))
        return Fail(ErrorText(error));
    // Delivered when the transaction commits, and only then.
    if (m_postgres && !query.exec(QStringLiteral("NOTIFY %1").arg(QLatin1String(kReceptionsChannel))))
        return Fail(ErrorText(query.lastError()));
    return {};
}

}  // namespace nixa

#include "archive/archive.h"

#include <sqlite3.h>

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "archive/driver_handle.h"
#include "archive/sql_support.h"
#include "decoder/beacon_decoder.h"
#include "decoder/beacon_layout.h"
#include "decoder/frame_store.h"

// The window's batch from the archive: millions of rows read straight into the
// store. On SQLite through its own interface, since Qt's copies of each value
// would cost more than the reading itself.

namespace nixa {

namespace {

constexpr std::uint16_t kUnknownStation = 0xFFFF;

class Row {
public:
    virtual ~Row() = default;
    virtual bool isNull(int column) const = 0;
    virtual std::int64_t integer(int column) const = 0;
    virtual std::string_view bytes(int column) const = 0;
};

class SqliteRow final : public Row {
public:
    explicit SqliteRow(sqlite3_stmt* statement) : m_statement(statement) {}
    bool isNull(int column) const override { return sqlite3_column_type(m_statement, column) == SQLITE_NULL; }
    std::int64_t integer(int column) const override { return sqlite3_column_int64(m_statement, column); }
    std::string_view bytes(int column) const override
    {
        const void* data = sqlite3_column_blob(m_statement, column);
        return data ? std::string_view(static_cast<const char*>(data), static_cast<std::size_t>(sqlite3_column_bytes(m_statement, column)))
                    : std::string_view();
    }

private:
    sqlite3_stmt* m_statement;
};

class QtRow final : public Row {
public:
    explicit QtRow(const QSqlQuery& query) : m_query(query) {}
    bool isNull(int column) const override { return m_query.isNull(column); }
    std::int64_t integer(int column) const override { return m_query.value(column).toLongLong(); }
    std::string_view bytes(int column) const override
    {
        QByteArray& held = m_held[static_cast<std::size_t>(column)];
        held = m_query.value(column).toByteArray();
        return {held.constData(), static_cast<std::size_t>(held.size())};
    }

private:
    const QSqlQuery& m_query;
    mutable std::array<QByteArray, 4> m_held;
};

// Runs one statement with integer parameters and hands each row on.
class BatchReader {
public:
    BatchReader(const QString& connection, bool postgres, std::string shown) : m_connection(connection), m_shown(std::move(shown))
    {
        if (!postgres) {
            const Result<sqlite3*> handle = SqliteHandle(QSqlDatabase::database(connection, false));
            m_sqlite = handle ? *handle : nullptr;
        }
        // The batch passes over each page once: a cache would only hold memory.
        if (m_sqlite && pragma("PRAGMA cache_size", m_cacheSize))
            sqlite3_exec(m_sqlite, "PRAGMA cache_size = 16", nullptr, nullptr, nullptr);
    }
    ~BatchReader()
    {
        if (m_sqlite && m_cacheSize)
            sqlite3_exec(m_sqlite, ("PRAGMA cache_size = " + std::to_string(*m_cacheSize)).c_str(), nullptr, nullptr, nullptr);
    }
    BatchReader(const BatchReader&) = delete;
    BatchReader& operator=(const BatchReader&) = delete;

    // A row may set `stop` to end the read early, which counts as having read it all.
    Result<> each(const QString& sql, const std::vector<std::int64_t>& values, const std::function<void(const Row&)>& row,
                  const bool* stop = nullptr) const
    {
        if (m_sqlite)
            return eachSqlite(sql.toUtf8(), values, row, stop);
        QSqlQuery query(QSqlDatabase::database(m_connection, false));
        query.setForwardOnly(true);
        if (query.prepare(sql)) {
            for (const std::int64_t value : values)
                query.addBindValue(static_cast<qlonglong>(value));
            if (query.exec()) {
                const QtRow current(query);
                while ((!stop || !*stop) && query.next())
                    row(current);
                if (!query.lastError().isValid())
                    return {};
            }
        }
        return Fail(m_shown + ": " + ErrorText(query.lastError()));
    }

    // The beacons in id order for as long as that is also the order of their
    // first times, each handed to `take` (id, frame, receive time text); the
    // id is read only when `withIds`. Whether every beacon was taken: the
    // first one out of order ends the read, itself not taken. On SQLite
    // straight off its interface, as the calls a row make the cost.
    template <typename Take>
    Result<bool> readInIdOrder(bool withIds, Take&& take) const
    {
        static constexpr char kSql[] = "SELECT id, frame, first_rx_text, first_rx_ms FROM beacons ORDER BY id";
        TimeOrder order;
        bool followed = true;
        if (!m_sqlite) {
            bool stop = false;
            const Result<> read = each(QString::fromLatin1(kSql), {}, [&](const Row& r) {
                followed = order.follows(r.isNull(3) ? std::nullopt : std::optional(r.integer(3)));
                stop = !followed;
                if (followed)
                    take(withIds ? r.integer(0) : 0, r.bytes(1), r.bytes(2));
            }, &stop);
            if (!read)
                return read.failure();
            return followed;
        }
        sqlite3_stmt* statement = nullptr;
        int result = sqlite3_prepare_v2(m_sqlite, kSql, -1, &statement, nullptr);
        if (result == SQLITE_OK) {
            while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
                const std::int64_t time = sqlite3_column_int64(statement, 3);
                // A NULL reads as 0 too: only then is its type asked.
                const bool timed = time != 0 || sqlite3_column_type(statement, 3) != SQLITE_NULL;
                if (!order.follows(timed ? std::optional(time) : std::nullopt)) {
                    followed = false;
                    result = SQLITE_DONE;
                    break;
                }
                take(withIds ? sqlite3_column_int64(statement, 0) : 0, Blob(statement, 1), Blob(statement, 2));
            }
        }
        const std::string error = result == SQLITE_DONE ? std::string() : m_shown + ": " + sqlite3_errmsg(m_sqlite);
        sqlite3_finalize(statement);
        if (!error.empty())
            return Fail(error);
        return followed;
    }

private:
    // Rows in id order keep the order of first times (then ids) while the times
    // never fall and no timed row comes after one without a time.
    struct TimeOrder {
        std::optional<std::int64_t> last;
        bool untimedMet = false;

        bool follows(std::optional<std::int64_t> time)
        {
            if (!time) {
                untimedMet = true;
                return true;
            }
            const bool kept = !untimedMet && (!last || *time >= *last);
            last = time;
            return kept;
        }
    };

    bool pragma(const char* sql, std::optional<std::int64_t>& value) const
    {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(m_sqlite, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
            value = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
        return value.has_value();
    }

    static std::string_view Blob(sqlite3_stmt* statement, int column)
    {
        const void* data = sqlite3_column_blob(statement, column);
        return data ? std::string_view(static_cast<const char*>(data), static_cast<std::size_t>(sqlite3_column_bytes(statement, column)))
                    : std::string_view();
    }

    Result<> eachSqlite(const QByteArray& sql, const std::vector<std::int64_t>& values, const std::function<void(const Row&)>& row,
                        const bool* stop) const
    {
        sqlite3_stmt* statement = nullptr;
        int result = sqlite3_prepare_v2(m_sqlite, sql.constData(), static_cast<int>(sql.size()), &statement, nullptr);
        if (result == SQLITE_OK) {
            for (std::size_t i = 0; i < values.size(); ++i)
                sqlite3_bind_int64(statement, static_cast<int>(i) + 1, values[i]);
            const SqliteRow current(statement);
            while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
                row(current);
                if (stop && *stop) {
                    result = SQLITE_DONE;
                    break;
                }
            }
        }
        // The message is read before the statement goes, which would clear it.
        const std::string error = result == SQLITE_DONE ? std::string() : m_shown + ": " + sqlite3_errmsg(m_sqlite);
        sqlite3_finalize(statement);
        if (error.empty())
            return {};
        return Fail(error);
    }

    QString m_connection;
    std::string m_shown;
    sqlite3* m_sqlite = nullptr;
    std::optional<std::int64_t> m_cacheSize;
};

// The range's clauses on one column, and its values in the same order.
QString RangeSql(const TimeRange& range, const QString& column, std::vector<std::int64_t>& values)
{
    QString sql;
    if (range.from) {
        sql += QStringLiteral(" AND %1 >= ?").arg(column);
        values.push_back(*range.from);
    }
    if (range.to) {
        sql += QStringLiteral(" AND %1 < ?").arg(column);
        values.push_back(*range.to);
    }
    return sql;
}

// Each beacon's first reception's station, by beacon id from `first`.
struct FirstStations {
    std::int64_t first = 0;
    std::vector<std::uint16_t> byBeacon;      // an index into ids, or kUnknownStation
    std::vector<std::int64_t> ids;            // the stations' ids, in the order met
    std::unordered_map<std::int64_t, std::uint16_t> indexOf;

    std::uint16_t of(std::int64_t beacon) const
    {
        if (byBeacon.empty())
            return ids.empty() ? kUnknownStation : 0;
        const std::int64_t i = beacon - first;
        return i >= 0 && i < static_cast<std::int64_t>(byBeacon.size()) ? byBeacon[static_cast<std::size_t>(i)] : kUnknownStation;
    }
};

}  // namespace

Result<> Archive::readBatch(const TimeRange& range, const std::optional<std::string>& station, BeaconStore& store)
{
    if (m_empty) {
        if (station)
            store.Stations = {*station};
        return {};
    }
    const bool postgres = IsPostgres(m_url);
    const BatchReader reader(m_connection, postgres, m_url.shown);
    const std::size_t before = store.Frames.size();
    const auto decode = [&store](const Row& row, int frame, int text) {
        const std::string_view bytes = row.bytes(frame);
        if (bytes.size() != kBeaconLength)
            return false;
        store.RxTimeText.assign(row.bytes(text));
        DecodeBeacon(store, reinterpret_cast<const std::uint8_t*>(bytes.data()));
        return true;
    };

    if (station) {
        store.Stations = {*station};
        QSqlQuery find(QSqlDatabase::database(m_connection, false));
        find.prepare(QStringLiteral("SELECT id FROM stations WHERE name = ?"));
        find.addBindValue(QString::fromStdString(*station));
        if (!find.exec())
            return Fail(failure(find));
        if (!find.next())
            return {};
        const std::int64_t stationId = find.value(0).toLongLong();
        find.finish();
        // By the station's index of (station, time); beacons without a time after the rest, unless a range leaves them out.
        const QString head = QStringLiteral("SELECT b.frame, r.rx_text FROM receptions r JOIN beacons b ON b.id = r.beacon_id"
                                            " WHERE r.station_id = ?");
        std::vector<std::int64_t> values{stationId};
        const QString timed = head + QStringLiteral(" AND r.rx_ms IS NOT NULL") + RangeSql(range, QStringLiteral("r.rx_ms"), values) +
                              QStringLiteral(" ORDER BY r.rx_ms, b.id");
        const auto row = [&](const Row& r) { decode(r, 0, 1); };
        if (const Result<> read = reader.each(timed, values, row); !read)
            return read;
        if (!range.bounded()) {
            if (const Result<> read = reader.each(head + QStringLiteral(" AND r.rx_ms IS NULL ORDER BY b.id"), {stationId}, row); !read)
                return read;
        }
        store.StationOf.resize(store.Frames.size(), 0);
        return {};
    }

    // An archive that one station alone fills (a station's own, the usual case) needs no look at who heard first.
    std::vector<std::int64_t> hearing;
    const Result<> listed = reader.each(QStringLiteral("SELECT s.id FROM stations s WHERE EXISTS (SELECT 1 FROM receptions r WHERE r.station_id = s.id)"
                                                      " LIMIT 2"),
                                       {}, [&](const Row& r) { hearing.push_back(r.integer(0)); });
    if (!listed)
        return listed;
    // The first reception of each beacon in the range: the one at the beacon's first time.
    FirstStations firsts;
    std::vector<std::int64_t> values;
    const QString within = RangeSql(range, QStringLiteral("b.first_rx_ms"), values);
    const QString ids = range.bounded() ? QStringLiteral("SELECT MIN(b.id), MAX(b.id) FROM beacons b WHERE b.first_rx_ms IS NOT NULL") + within
                                        : QStringLiteral("SELECT (SELECT MIN(id) FROM beacons), (SELECT MAX(id) FROM beacons)");
    std::optional<std::int64_t> first, last;
    const Result<> idsRead = reader.each(ids, range.bounded() ? values : std::vector<std::int64_t>{}, [&](const Row& r) {
        if (!r.isNull(0) && !r.isNull(1)) {
            first = r.integer(0);
            last = r.integer(1);
        }
    });
    if (!idsRead)
        return idsRead;
    if (!first)
        return {};
    // Ids are dense: room for every beacon at once, not grown a copy at a time.
    store.StationOf.reserve(before + static_cast<std::size_t>(*last - *first + 1));
    firsts.first = *first;
    if (hearing.size() == 1) {
        firsts.indexOf.emplace(hearing.front(), 0);
        firsts.ids.push_back(hearing.front());
    } else {
        firsts.byBeacon.assign(static_cast<std::size_t>(*last - *first + 1), kUnknownStation);
        const QString pairs = QStringLiteral("SELECT r.beacon_id, r.station_id FROM receptions r JOIN beacons b ON b.id = r.beacon_id"
                                             " WHERE r.rx_ms IS NOT DISTINCT FROM b.first_rx_ms") + within;
        const Result<> found = reader.each(pairs, values, [&](const Row& r) {
            const std::int64_t beacon = r.integer(0) - firsts.first;
            if (beacon < 0 || beacon >= static_cast<std::int64_t>(firsts.byBeacon.size()))
                return;
            const std::int64_t id = r.integer(1);
            auto at = firsts.indexOf.find(id);
            if (at == firsts.indexOf.end()) {
                // Beyond what a record's station can number, the station stays unknown.
                if (firsts.ids.size() >= kUnknownStation)
                    return;
                at = firsts.indexOf.emplace(id, static_cast<std::uint16_t>(firsts.ids.size())).first;
                firsts.ids.push_back(id);
            }
            std::uint16_t& heard = firsts.byBeacon[static_cast<std::size_t>(beacon)];
            if (heard == kUnknownStation || id < firsts.ids[heard])
                heard = at->second;
        });
        if (!found)
            return found;
    }

    // By the index of first times; beacons without a time after the rest, unless a range leaves them out.
    store.StationOf.resize(before, kUnknownStation);
    const auto row = [&](const Row& r) {
        if (decode(r, 1, 2))
            store.StationOf.push_back(firsts.of(r.integer(0)));
    };
    // Everything into an empty store from an archive whose ids follow the
    // times (one filled from logs in time order): the table read as it lies
    // gives the same order without a look-up of each row from the index.
    // The first row out of that order sends the read back to the index.
    bool inIdOrder = false;
    if (!range.bounded() && before == 0) {
        const Result<bool> read = reader.readInIdOrder(!firsts.byBeacon.empty(), [&](std::int64_t id, std::string_view frame, std::string_view text) {
            if (frame.size() != kBeaconLength)
                return;
            store.RxTimeText.assign(text);
            DecodeBeacon(store.Frames.append(), RawBeacon{reinterpret_cast<const std::uint8_t*>(frame.data()), store.RxTimeText, std::nullopt});
            store.StationOf.push_back(firsts.of(id));
        });
        if (!read)
            return read.failure();
        inIdOrder = *read;
        if (!inIdOrder) {
            store.Frames.clear();
            store.StationOf.clear();
        }
    }
    if (!inIdOrder) {
        std::vector<std::int64_t> bounds;
        const QString timed = QStringLiteral("SELECT id, frame, first_rx_text FROM beacons WHERE first_rx_ms IS NOT NULL") +
                              RangeSql(range, QStringLiteral("first_rx_ms"), bounds) + QStringLiteral(" ORDER BY first_rx_ms, id");
        if (const Result<> read = reader.each(timed, bounds, row); !read)
            return read;
        if (!range.bounded()) {
            if (const Result<> read =
                    reader.each(QStringLiteral("SELECT id, frame, first_rx_text FROM beacons WHERE first_rx_ms IS NULL ORDER BY id"), {}, row);
                !read)
                return read;
        }
    }
    firsts.byBeacon = {};

    // The stations by name, ours first: their indices in the store follow.
    std::unordered_map<std::int64_t, StationName> names;
    QSqlQuery list(QSqlDatabase::database(m_connection, false));
    list.setForwardOnly(true);
    if (!list.exec(QStringLiteral("SELECT id, name, network FROM stations")))
        return Fail(failure(list));
    while (list.next()) {
        const std::int64_t id = list.value(0).toLongLong();
        if (firsts.indexOf.contains(id))
            names[id] = {list.value(1).toString().toStdString(), list.value(2).toInt() != 0};
    }
    std::vector<std::uint16_t> order(firsts.ids.size());
    std::iota(order.begin(), order.end(), std::uint16_t{0});
    const auto key = [&](std::uint16_t i) {
        const StationName& name = names[firsts.ids[i]];
        return std::pair(name.network, std::string_view(name.name));
    };
    std::sort(order.begin(), order.end(), [&](std::uint16_t a, std::uint16_t b) { return key(a) < key(b); });
    std::vector<std::uint16_t> renumbered(firsts.ids.size(), kUnknownStation);
    store.Stations.clear();
    for (const std::uint16_t i : order) {
        renumbered[i] = static_cast<std::uint16_t>(store.Stations.size());
        store.Stations.push_back(names[firsts.ids[i]].name);
    }
    store.StationOf.change(before, [&](std::uint16_t i) { return i == kUnknownStation ? i : renumbered[i]; });
    return {};
}

}  // namespace nixa

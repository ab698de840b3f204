/*
 * Keeps each reception's orbital context: element sets stored one per satellite and epoch, station
 * places, and a sky table row per reception holding azimuth, elevation, range rate and sunlight
 * under the set in force at its receive instant. SkyTagger::load reads every set, ordered by
 * epoch, into a predictor and reads the placed stations into observers; load must come before tag.
 * tag then picks a station's receptions, keeps those whose set in force differs from the one
 * stored for them, and writes their skies in id order. SkyBlocks works out those skies, on a
 * helper thread for large runs, while the writer uses them in order. Importing sets and placing a
 * station each run in one transaction and retag only the receptions they can change.
 */
#include "archive/sky_tags.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <set>
#include <thread>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "archive/archive.h"
#include "archive/archive_time.h"
#include "archive/driver_handle.h"
#include "archive/pg_copy.h"
#include "archive/sql_support.h"

// Each reception in its orbital context: the element sets the archive keeps,
// the stations' places, and the sky worked out for each reception under the
// set in force at its instant.

namespace nixa {

namespace {

// Column list shared by the select, find and insert statements; SetOfRow and the insert's value
// array depend on this exact order, with norad first and epoch_us second.
constexpr char kSetColumns[] =
    "norad, epoch_us, epoch, name, designator, classification, mean_motion_dot, mean_motion_ddot, bstar, inclination, raan,"
    " eccentricity, arg_perigee, mean_anomaly, mean_motion, revolution, element_number";

// Rows an SQLite insert carries.
constexpr std::size_t kInsertRows = 128;
// Ids a PostgreSQL delete carries in its array.
constexpr std::size_t kDeleteRows = 50000;
// From this many receptions on, the sky is worked out beside the writing.
constexpr std::size_t kThreadedRows = 20000;

// The key of an epoch: whole microseconds since 1970, exact where the double is not.
std::int64_t EpochKey(double epoch) { return std::llround(orbit::EpochToUnixMs(epoch) * 1000.0); }

// Builds a set from 17 consecutive columns in kSetColumns order, starting at column at. Callers
// that select id first pass 1. The epoch_us column (at + 1) is skipped because the double epoch is
// the value the predictor uses.
orbit::ElementSet SetOfRow(const QSqlQuery& row, int at)
{
    orbit::ElementSet set;
    set.catalogNumber = row.value(at + 0).toLongLong();
    set.epoch = row.value(at + 2).toDouble();
    set.name = row.value(at + 3).toString().toStdString();
    set.designator = row.value(at + 4).toString().toStdString();
    const QString classification = row.value(at + 5).toString();
    // An empty stored classification reads back as 'U'; otherwise only its first character is
    // kept.
    set.classification = classification.isEmpty() ? 'U' : classification.at(0).toLatin1();
    set.meanMotionDot = row.value(at + 6).toDouble();
    set.meanMotionDdot = row.value(at + 7).toDouble();
    set.bstar = row.value(at + 8).toDouble();
    set.inclination = row.value(at + 9).toDouble();
    set.raan = row.value(at + 10).toDouble();
    set.eccentricity = row.value(at + 11).toDouble();
    set.argPerigee = row.value(at + 12).toDouble();
    set.meanAnomaly = row.value(at + 13).toDouble();
    set.meanMotion = row.value(at + 14).toDouble();
    set.revolution = row.value(at + 15).toLongLong();
    set.elementNumber = row.value(at + 16).toInt();
    return set;
}

// Two sets of one epoch that would propagate alike (the name aside).
bool SameOrbit(const orbit::ElementSet& a, const orbit::ElementSet& b)
{
    // Exact double comparison of every propagating field; name, designator, classification,
    // revolution and element number are ignored. A set re-read from the archive matches its import
    // only if the database returns the doubles unchanged.
    return a.meanMotionDot == b.meanMotionDot && a.meanMotionDdot == b.meanMotionDdot && a.bstar == b.bstar &&
           a.inclination == b.inclination && a.raan == b.raan && a.eccentricity == b.eccentricity && a.argPerigee == b.argPerigee &&
           a.meanAnomaly == b.meanAnomaly && a.meanMotion == b.meanMotion;
}

// Rounds the epoch to whole milliseconds for use in messages.
std::string EpochText(double epoch)
{
    return InstantText(static_cast<std::int64_t>(std::llround(orbit::EpochToUnixMs(epoch))));
}

// The sky table's code of a sunlight state.
int SkyLightCode(orbit::Sunlight state) { return static_cast<int>(state); }

}  // namespace

// The skies of many receptions worked out on a helper thread a block at a
// time, so that the writer stores one block while the next is worked out.
class SkyBlocks {
public:
    // Small runs, below kThreadedRows, are worked out right here with the caller's predictor, and
    // at() then never waits. Larger runs start a helper that fills m_skies in blocks of kBlockRows
    // and publishes each block's end in m_done. m_skies is sized from the member m_seconds, so
    // m_seconds must stay declared before m_skies.
    SkyBlocks(const std::vector<orbit::ElementSet>& sets, orbit::Predictor& predictor, const orbit::Observer& observer,
              std::vector<double> seconds)
        : m_observer(observer), m_seconds(std::move(seconds)), m_skies(m_seconds.size())
    {
        // Marking all rows done and seen means at() returns without locking.
        if (m_seconds.size() < kThreadedRows) {
            work(predictor, 0, m_seconds.size());
            m_done = m_seen = m_seconds.size();
            return;
        }
        // The predictor keeps state as it goes: the helper has its own.
        m_predictor = std::make_unique<orbit::Predictor>(sets);
        m_helper = std::thread([this] {
            // m_stop is checked only between blocks, so a stop takes effect once the current block
            // of up to 8192 skies is finished.
            for (std::size_t from = 0; from < m_seconds.size() && !m_stop; from += kBlockRows) {
                const std::size_t to = std::min(m_seconds.size(), from + kBlockRows);
                work(*m_predictor, from, to);
                {
                    const std::lock_guard<std::mutex> lock(m_mutex);
                    // m_done only grows. A block's skies are written before the mutex is taken, so
                    // a reader that sees the new m_done under the same mutex also sees those
                    // skies.
                    m_done = to;
                }
                m_ready.notify_one();
            }
        });
    }
    // Reached also when the writer returns early on a failure. Setting m_stop lets the helper quit
    // after its current block instead of working out the whole run before join returns.
    ~SkyBlocks()
    {
        if (m_helper.joinable()) {
            m_stop = true;
            m_helper.join();
        }
    }
    SkyBlocks(const SkyBlocks&) = delete;
    SkyBlocks& operator=(const SkyBlocks&) = delete;

    // The i-th sky, once it is worked out.
    const std::optional<orbit::SkyPlace>& at(std::size_t i)
    {
        // m_seen is touched only by the writer thread, so indices below it are read without the
        // lock. For example, with 20000 rows and blocks of 8192, at(0) waits until m_done is 8192,
        // and indices up to 8191 then need no locking.
        if (i >= m_seen) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_ready.wait(lock, [&] { return m_done > i; });
            m_seen = m_done;
        }
        return m_skies[i];
    }

private:
    static constexpr std::size_t kBlockRows = 8192;

    // Fills m_skies[from, to); an empty optional means the predictor gave no place for that
    // instant.
    void work(orbit::Predictor& predictor, std::size_t from, std::size_t to)
    {
        for (std::size_t i = from; i < to; ++i)
            m_skies[i] = orbit::SkyPlaceAt(predictor, m_observer, m_seconds[i]);
    }

    // Held by reference, so the observer must outlive this object; tag passes one from the
    // tagger's m_places.
    const orbit::Observer& m_observer;
    std::vector<double> m_seconds;
    std::vector<std::optional<orbit::SkyPlace>> m_skies;
    std::unique_ptr<orbit::Predictor> m_predictor;
    std::thread m_helper;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::size_t m_done = 0;  // under m_mutex
    std::size_t m_seen = 0;  // the writer's copy
    std::atomic<bool> m_stop{false};
};

namespace {

}  // namespace

// Adds the element_sets table, the station place columns and per-reception sky columns. all_of
// stops at the first statement that fails and returns false, which leaves the remaining statements
// unrun.
bool MigrateToSky(QSqlQuery& query, bool postgres)
{
    const QString key = postgres ? QStringLiteral("BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY") : QStringLiteral("INTEGER PRIMARY KEY");
    const QStringList statements = {
        // One row per satellite and epoch: the first set stored for an epoch stays.
        QStringLiteral("CREATE TABLE element_sets (id %1, norad BIGINT NOT NULL, epoch_us BIGINT NOT NULL, epoch DOUBLE PRECISION NOT NULL,"
                       " name TEXT NOT NULL, designator TEXT NOT NULL, classification TEXT NOT NULL,"
                       " mean_motion_dot DOUBLE PRECISION NOT NULL, mean_motion_ddot DOUBLE PRECISION NOT NULL, bstar DOUBLE PRECISION NOT NULL,"
                       " inclination DOUBLE PRECISION NOT NULL, raan DOUBLE PRECISION NOT NULL, eccentricity DOUBLE PRECISION NOT NULL,"
                       " arg_perigee DOUBLE PRECISION NOT NULL, mean_anomaly DOUBLE PRECISION NOT NULL, mean_motion DOUBLE PRECISION NOT NULL,"
                       " revolution BIGINT NOT NULL, element_number INTEGER NOT NULL, UNIQUE (norad, epoch_us))")
            .arg(key),
        // Degrees north and east, metres above the WGS-84 ellipsoid; NULL: not known.
        QStringLiteral("ALTER TABLE stations ADD COLUMN latitude DOUBLE PRECISION"),
        QStringLiteral("ALTER TABLE stations ADD COLUMN longitude DOUBLE PRECISION"),
        QStringLiteral("ALTER TABLE stations ADD COLUMN altitude_m DOUBLE PRECISION"),
        // element_set: the set the sky was worked out with (its columns stay NULL where that set cannot
        // reach the instant); NULL: not worked out, for want of a set or a place.
        QStringLiteral("ALTER TABLE receptions ADD COLUMN azimuth DOUBLE PRECISION"),
        QStringLiteral("ALTER TABLE receptions ADD COLUMN elevation DOUBLE PRECISION"),
        QStringLiteral("ALTER TABLE receptions ADD COLUMN range_rate DOUBLE PRECISION"),
        QStringLiteral("ALTER TABLE receptions ADD COLUMN sunlight TEXT"),
        QStringLiteral("ALTER TABLE receptions ADD COLUMN element_set BIGINT"),
    };
    // Each statement runs through the same query object, in list order.
    return std::all_of(statements.begin(), statements.end(), [&](const QString& sql) { return query.exec(sql); });
}

// Creates the separate sky table. When moveColumns is set, it also copies the sky columns that
// MigrateToSky put on receptions into that table.
bool MigrateToSkyTable(QSqlQuery& query, bool postgres, bool moveColumns)
{
    // A row per reception with a set, in the receptions' order, so that the
    // sky of new receptions is appended; sunlight as its code (SkyLightCode).
    const QString key = postgres ? QStringLiteral("BIGINT PRIMARY KEY") : QStringLiteral("INTEGER PRIMARY KEY");
    // IF NOT EXISTS lets this run on an archive that already has the table.
    if (!query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (reception_id %2, element_set BIGINT NOT NULL, azimuth DOUBLE PRECISION,"
                                   " elevation DOUBLE PRECISION, range_rate DOUBLE PRECISION, sunlight SMALLINT)")
                        .arg(QLatin1String(kSkyTable), key)))
        return false;
    if (!moveColumns)
        return true;
    // Text sunlight is turned into codes 0, 1 and 2 by name; any other text becomes NULL. Only
    // receptions that had a set are copied, in id order.
    return query.exec(QStringLiteral("INSERT INTO %1 (reception_id, element_set, azimuth, elevation, range_rate, sunlight)"
                                     " SELECT id, element_set, azimuth, elevation, range_rate,"
                                     " CASE sunlight WHEN 'sunlit' THEN 0 WHEN 'penumbra' THEN 1 WHEN 'umbra' THEN 2 END"
                                     " FROM receptions WHERE element_set IS NOT NULL ORDER BY id")
                          .arg(QLatin1String(kSkyTable)));
}

// Reads sunlight stored either as text (receptions' column) or as a small integer code (the sky
// table). A string is compared with each state's text; anything else is compared with
// SkyLightCode. NULL, or a value that matches no state, gives an empty view.
std::string_view StoredSunlight(const QVariant& stored)
{
    if (stored.isNull())
        return {};
    for (const orbit::Sunlight state : {orbit::Sunlight::Sunlit, orbit::Sunlight::Penumbra, orbit::Sunlight::Umbra}) {
        if (stored.typeId() == QMetaType::QString ? stored.toString() == QLatin1String(orbit::SunlightText(state).data())
                                                  : stored.toInt() == SkyLightCode(state))
            return orbit::SunlightText(state);
    }
    return {};
}

SkyTagger::SkyTagger(const QSqlDatabase& db, bool postgres) : m_db(db), m_postgres(postgres) {}

SkyTagger::~SkyTagger() = default;

// Replaces every set, id, epoch and place held from any earlier load. A station argument limits
// the places to that one station; otherwise every station with a latitude and longitude is read.
Result<> SkyTagger::load(std::optional<std::int64_t> station)
{
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    // Sets ordered by epoch, then id. m_setIds, m_sets and m_epochsMs stay parallel, so the index
    // the predictor returns picks the row id from m_setIds.
    if (!query.exec(QStringLiteral("SELECT id, %1 FROM element_sets ORDER BY epoch, id").arg(QLatin1String(kSetColumns))))
        return Fail(ErrorText(query.lastError()));
    m_sets.clear();
    m_setIds.clear();
    m_epochsMs.clear();
    while (query.next()) {
        m_setIds.push_back(query.value(0).toLongLong());
        m_sets.push_back(SetOfRow(query, 1));
        m_epochsMs.push_back(orbit::EpochToUnixMs(m_sets.back().epoch));
    }
    // With no sets there is no predictor, and tag then returns 0 without reading anything.
    m_predictor = m_sets.empty() ? nullptr : std::make_unique<orbit::Predictor>(m_sets);
    m_places.clear();
    QString sql = QStringLiteral("SELECT id, latitude, longitude, altitude_m FROM stations WHERE latitude IS NOT NULL AND longitude IS NOT NULL");
    if (station)
        sql += QStringLiteral(" AND id = ?");
    query.prepare(sql);
    if (station)
        query.addBindValue(static_cast<qlonglong>(*station));
    if (!query.exec())
        return Fail(ErrorText(query.lastError()));
    while (query.next()) {
        // Altitude is stored in metres and the observer takes kilometres, hence the division by
        // 1000; a NULL altitude reads as 0.
        const orbit::Geodetic site{query.value(1).toDouble(), query.value(2).toDouble(), query.value(3).toDouble() / 1000.0};
        m_places.emplace(query.value(0).toLongLong(), orbit::MakeObserver(site));
    }
    return {};
}

// Returns how many sky rows were written. It is 0 when there are no sets or the station has no
// place. With afterId, only receptions after that id that have no sky row yet are read, in id
// order. Otherwise every reception in [fromMs, toMs) is read in time order.
Result<std::int64_t> SkyTagger::tag(std::int64_t station, std::optional<std::int64_t> fromMs, std::optional<std::int64_t> toMs,
                                    std::optional<std::int64_t> afterId)
{
    // placed is checked first, so m_places.at(station) further down always finds the station.
    if (!m_predictor || !placed(station))
        return std::int64_t{0};
    // New receptions by the table's own order from where the last look ended:
    // SQLite would take the station's index and read all its receptions again.
    const QString byId = afterId && !m_postgres ? QStringLiteral(" NOT INDEXED") : QString();
    // The LEFT JOIN brings each reception's current set id; a reception with no sky row comes back
    // as set 0.
    QString sql = QStringLiteral("SELECT r.id, r.rx_ms, s.element_set FROM receptions r%1 LEFT JOIN %2 s ON s.reception_id = r.id"
                                 " WHERE r.station_id = ? AND r.rx_ms IS NOT NULL")
                      .arg(byId, QLatin1String(kSkyTable));
    std::vector<std::int64_t> bound{station};
    // Bound values are pushed in the same order their placeholders are appended, after the station
    // id that fills the first one.
    for (const auto& [value, clause] : {std::pair{fromMs, " AND r.rx_ms >= ?"}, {toMs, " AND r.rx_ms < ?"}, {afterId, " AND r.id > ?"}}) {
        if (value) {
            sql += QLatin1String(clause);
            bound.push_back(*value);
        }
    }
    if (afterId)
        sql += QStringLiteral(" AND s.reception_id IS NULL");
    // A span by the index of (station, time), so that the sets in force follow one another.
    sql += afterId ? QStringLiteral(" ORDER BY r.id") : QStringLiteral(" ORDER BY r.rx_ms");
    // Each row carries the reception id, rx_ms, and the stored set id or 0.
    Result<std::vector<Row>> read = m_postgres ? readPostgres(sql, bound) : readSqlite(sql, bound);
    if (!read)
        return read.failure();
    std::vector<Row>& rows = *read;
    // Only the receptions whose set in force is another than the one they were worked out with.
    std::vector<std::int64_t> sets;
    std::size_t kept = 0;
    for (const Row& row : rows) {
        // rx_ms is turned into seconds for the predictor: 1500 ms becomes 1.5. The index indexAt
        // returns selects the id of the set in force. A reception that is already tagged with that
        // id is dropped. Rows and sets are compacted in place and stay parallel.
        const std::int64_t set = m_setIds[m_predictor->indexAt(static_cast<double>(row.rxMs) / 1000.0)];
        if (set == row.set)
            continue;
        rows[kept++] = row;
        sets.push_back(set);
    }
    rows.resize(kept);
    // Written in the receptions' order, so that the table grows at its end.
    if (!std::is_sorted(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.id < b.id; })) {
        std::vector<std::size_t> order(rows.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return rows[a].id < rows[b].id; });
        std::vector<Row> sortedRows(rows.size());
        std::vector<std::int64_t> sortedSets(rows.size());
        for (std::size_t i = 0; i < order.size(); ++i) {
            sortedRows[i] = rows[order[i]];
            sortedSets[i] = sets[order[i]];
        }
        rows = std::move(sortedRows);
        sets = std::move(sortedSets);
    }
    std::vector<double> seconds(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        seconds[i] = static_cast<double>(rows[i].rxMs) / 1000.0;
    // Skies are started only after the final order is fixed, since at(i) answers for row i of this
    // order.
    SkyBlocks skies(m_sets, *m_predictor, m_places.at(station), std::move(seconds));
    // The count returned is every row written, whether it replaced an older sky row or added a new
    // one.
    const Result<> written = m_postgres ? writePostgres(rows, sets, skies) : writeSqlite(rows, sets, skies);
    if (!written)
        return written.failure();
    return static_cast<std::int64_t>(rows.size());
}

// Binds every value as a 64-bit integer at positions 1, 2 and so on, in bound's order. A NULL set
// column becomes 0, which tag treats as no sky row.
Result<std::vector<SkyTagger::Row>> SkyTagger::readSqlite(const QString& sql, const std::vector<std::int64_t>& bound)
{
    // SQLite's own interface: Qt's values cost more than the reading itself.
    const Result<sqlite3*> handle = SqliteHandle(m_db);
    if (!handle)
        return handle.failure();
    sqlite3_stmt* select = nullptr;
    if (sqlite3_prepare_v2(*handle, sql.toUtf8().constData(), -1, &select, nullptr) != SQLITE_OK)
        return Fail(sqlite3_errmsg(*handle));
    for (std::size_t i = 0; i < bound.size(); ++i)
        sqlite3_bind_int64(select, static_cast<int>(i) + 1, bound[i]);
    std::vector<Row> rows;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(select)) == SQLITE_ROW)
        rows.push_back({sqlite3_column_int64(select, 0), sqlite3_column_int64(select, 1),
                        sqlite3_column_type(select, 2) == SQLITE_NULL ? 0 : sqlite3_column_int64(select, 2)});
    // Any end other than SQLITE_DONE is an error; the message is copied before the statement is
    // finalized.
    if (step != SQLITE_DONE) {
        const std::string message = sqlite3_errmsg(*handle);
        sqlite3_finalize(select);
        return Fail(message);
    }
    sqlite3_finalize(select);
    return rows;
}

// Same rows as readSqlite, read through Qt; a NULL set is also read as 0.
Result<std::vector<SkyTagger::Row>> SkyTagger::readPostgres(const QString& sql, const std::vector<std::int64_t>& bound)
{
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    query.prepare(sql);
    for (const std::int64_t value : bound)
        query.addBindValue(static_cast<qlonglong>(value));
    if (!query.exec())
        return Fail(ErrorText(query.lastError()));
    std::vector<Row> rows;
    while (query.next())
        rows.push_back({query.value(0).toLongLong(), query.value(1).toLongLong(), query.isNull(2) ? 0 : query.value(2).toLongLong()});
    return rows;
}

// Writes each row's id, set and sky, or four NULLs when there is no sky. INSERT OR REPLACE swaps
// out an existing row that has the same reception_id.
Result<> SkyTagger::writeSqlite(const std::vector<Row>& rows, const std::vector<std::int64_t>& sets, SkyBlocks& skies)
{
    const Result<sqlite3*> handle = SqliteHandle(m_db);
    if (!handle)
        return handle.failure();
    // Many rows to a statement; a reception worked out before is replaced, a new one goes to the table's end.
    const auto prepare = [&](std::size_t count) -> sqlite3_stmt* {
        // One statement holds count tuples of six placeholders each; 128 rows take 768 bound
        // values.
        std::string sql = std::string("INSERT OR REPLACE INTO ") + kSkyTable +
                          " (reception_id, element_set, azimuth, elevation, range_rate, sunlight) VALUES ";
        for (std::size_t i = 0; i < count; ++i)
            sql += i == 0 ? "(?, ?, ?, ?, ?, ?)" : ", (?, ?, ?, ?, ?, ?)";
        sqlite3_stmt* statement = nullptr;
        return sqlite3_prepare_v2(*handle, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK ? statement : nullptr;
    };
    std::size_t at = 0;
    while (at < rows.size()) {
        // With 300 rows, the 128-row statement is used at offsets 0 and 128. After that only 44
        // rows remain, fewer than 128, so the loop leaves, and a 44-row statement writes the rest.
        const std::size_t count = std::min(kInsertRows, rows.size() - at);
        // The deleter finalizes the statement on every return, including the failing ones inside
        // the loop.
        const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> insert(prepare(count), sqlite3_finalize);
        if (!insert)
            return Fail(sqlite3_errmsg(*handle));
        // Used again while whole batches of its rows remain; the rest takes a statement of its own.
        do {
            int field = 0;
            for (std::size_t i = at; i < at + count; ++i) {
                sqlite3_bind_int64(insert.get(), ++field, rows[i].id);
                sqlite3_bind_int64(insert.get(), ++field, sets[i]);
                // at(i) may block until the helper has worked out row i, so the writing keeps pace
                // with the working out.
                if (const std::optional<orbit::SkyPlace>& sky = skies.at(i)) {
                    sqlite3_bind_double(insert.get(), ++field, sky->azimuth);
                    sqlite3_bind_double(insert.get(), ++field, sky->elevation);
                    sqlite3_bind_double(insert.get(), ++field, sky->rangeRate);
                    sqlite3_bind_int(insert.get(), ++field, SkyLightCode(sky->sunlight));
                } else {
                    for (int column = 0; column < 4; ++column)
                        sqlite3_bind_null(insert.get(), ++field);
                }
            }
            if (sqlite3_step(insert.get()) != SQLITE_DONE)
                return Fail(sqlite3_errmsg(*handle));
            // Reset lets the same prepared statement run again; every placeholder is bound afresh
            // on the next pass.
            sqlite3_reset(insert.get());
            at += count;
        } while (rows.size() - at >= count && at < rows.size());
    }
    return {};
}

// COPY cannot replace rows, so rows that already had a sky row (set not 0) are deleted by id
// first. The deletes go in arrays of at most kDeleteRows ids. After that every row is appended by
// one binary COPY.
Result<> SkyTagger::writePostgres(const std::vector<Row>& rows, const std::vector<std::int64_t>& sets,
                                  SkyBlocks& skies)
{
    // Those worked out before go first, then every row comes by one binary COPY.
    QSqlQuery remove(m_db);
    // One prepared statement takes the ids as a single PostgreSQL array literal. For example, ids
    // 7 and 9 are bound as the text {7,9}.
    remove.prepare(QStringLiteral("DELETE FROM %1 WHERE reception_id = ANY (?::bigint[])").arg(QLatin1String(kSkyTable)));
    QByteArray ids;
    // Sends the ids gathered so far, then clears them. An empty list sends nothing.
    const auto removeIds = [&]() -> Result<> {
        if (ids.isEmpty())
            return {};
        remove.bindValue(0, QString::fromLatin1("{" + ids + "}"));
        ids.clear();
        if (!remove.exec())
            return Fail(ErrorText(remove.lastError()));
        return {};
    };
    std::size_t inArray = 0;
    for (const Row& row : rows) {
        if (row.set == 0)
            continue;
        if (!ids.isEmpty())
            ids += ',';
        ids += QByteArray::number(static_cast<qlonglong>(row.id));
        // A full batch of 50000 ids is sent at once, which keeps each array bounded.
        if (++inArray == kDeleteRows) {
            inArray = 0;
            if (const Result<> removed = removeIds(); !removed)
                return removed;
        }
    }
    if (const Result<> removed = removeIds(); !removed)
        return removed;
    // With no rows, there is nothing to copy and no handle is fetched.
    if (rows.empty())
        return {};
    const Result<pg_conn*> handle = PostgresHandle(m_db);
    if (!handle)
        return handle.failure();
    CopyRows copy;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Each tuple has six fields, in the order the COPY column list names them.
        copy.begin(6);
        copy.bigint(rows[i].id);
        copy.bigint(sets[i]);
        if (const std::optional<orbit::SkyPlace>& sky = skies.at(i)) {
            copy.float8(sky->azimuth);
            copy.float8(sky->elevation);
            copy.float8(sky->rangeRate);
            copy.smallint(static_cast<std::int16_t>(SkyLightCode(sky->sunlight)));
        } else {
            for (int column = 0; column < 4; ++column)
                copy.null();
        }
    }
    const std::string statement = std::string("COPY ") + kSkyTable +
                                  " (reception_id, element_set, azimuth, elevation, range_rate, sunlight) FROM STDIN (FORMAT binary)";
    return CopyIn(*handle, statement.c_str(), copy);
}

// Adds the new sets, leaves any set already stored for a satellite and epoch as it is, and retags
// the receptions whose set in force may change. Everything runs in one transaction: an early
// return does not commit, so nothing is kept.
Result<ElementImportCounts> Archive::importElementSets(const std::vector<orbit::ElementSet>& sets)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    const bool postgres = IsPostgres(m_url);
    const auto failed = [&](const std::string& text) { return Fail(m_url.shown + ": " + text); };
    Transaction transaction(db, postgres);
    if (!transaction.isOpen())
        return failed(ErrorText(transaction.error()));
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("SELECT DISTINCT norad FROM element_sets")))
        return failed(ErrorText(query.lastError()));
    std::set<long long> satellites;
    while (query.next())
        satellites.insert(query.value(0).toLongLong());
    // Stored and incoming satellite numbers are gathered together; the std::set lists them in
    // ascending order in the error.
    for (const orbit::ElementSet& set : sets)
        satellites.insert(set.catalogNumber);
    // The archive is one satellite's: its beacons are heard under one orbit.
    if (satellites.size() > 1) {
        std::string listed;
        for (const long long n : satellites)
            listed += (listed.empty() ? "" : ", ") + std::to_string(n);
        return Fail("element sets of several satellites (" + listed + "): an archive keeps one satellite's");
    }

    ElementImportCounts counts;
    QSqlQuery find(db);
    // A set's identity is its satellite and its epoch in whole microseconds (EpochKey). Two epochs
    // that round to the same microsecond count as one.
    find.prepare(QStringLiteral("SELECT id, %1 FROM element_sets WHERE norad = ? AND epoch_us = ?").arg(QLatin1String(kSetColumns)));
    QSqlQuery insert(db);
    insert.prepare(QStringLiteral("INSERT INTO element_sets (%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                       .arg(QLatin1String(kSetColumns)));
    std::vector<double> addedMs;
    for (const orbit::ElementSet& set : sets) {
        find.addBindValue(static_cast<qlonglong>(set.catalogNumber));
        find.addBindValue(static_cast<qlonglong>(EpochKey(set.epoch)));
        if (!find.exec())
            return failed(ErrorText(find.lastError()));
        if (find.next()) {
            // An identical orbit only counts as known. A different one is reported in kept, and
            // the stored set stays.
            if (SameOrbit(SetOfRow(find, 1), set))
                ++counts.known;
            else
                counts.kept.push_back("satellite " + std::to_string(set.catalogNumber) + ", epoch " + EpochText(set.epoch) +
                                      ": differs from the set stored for that epoch, which stays");
            // finish releases the find result, so the same prepared query can be bound and run
            // again for the next set.
            find.finish();
            continue;
        }
        find.finish();
        // 17 values in kSetColumns order; epoch_us takes the same key that find looks up.
        const QVariant values[] = {static_cast<qlonglong>(set.catalogNumber), static_cast<qlonglong>(EpochKey(set.epoch)), set.epoch,
                                   QString::fromStdString(set.name), QString::fromStdString(set.designator),
                                   QString(QLatin1Char(set.classification)), set.meanMotionDot, set.meanMotionDdot, set.bstar,
                                   set.inclination, set.raan, set.eccentricity, set.argPerigee, set.meanAnomaly, set.meanMotion,
                                   static_cast<qlonglong>(set.revolution), set.elementNumber};
        for (const QVariant& value : values)
            insert.addBindValue(value);
        if (!insert.exec())
            return failed(ErrorText(insert.lastError()));
        ++counts.added;
        addedMs.push_back(orbit::EpochToUnixMs(set.epoch));
    }

    // A new set is in force from its epoch to the next one's (the earliest
    // also before it): only the receptions there may change their set.
    if (!addedMs.empty()) {
        SkyTagger tagger(db, postgres);
        if (const Result<> loaded = tagger.load(); !loaded)
            return failed(loaded.error());
        const std::vector<double>& epochs = tagger.epochsMs();
        std::vector<std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>> spans;
        for (const double added : addedMs) {
            // epochs now holds the new sets too. i is the first epoch not earlier than the added
            // one, so epochs[i] is that epoch or an equal one. Epochs are fractional milliseconds
            // and rx_ms is whole milliseconds, so each end is widened by 1 ms. For example, an
            // added epoch of 1000.4 ms with a next epoch of 5000.2 ms reads rx_ms in [999, 5002).
            // The first set gets no lower bound, and the last gets no upper one.
            const auto at = std::lower_bound(epochs.begin(), epochs.end(), added);
            const std::size_t i = static_cast<std::size_t>(at - epochs.begin());
            std::optional<std::int64_t> from, to;
            if (i > 0)
                from = static_cast<std::int64_t>(std::floor(epochs[i])) - 1;
            if (i + 1 < epochs.size())
                to = static_cast<std::int64_t>(std::ceil(epochs[i + 1])) + 1;
            spans.emplace_back(from, to);
        }
        // Spans are sorted by their start, with an open start counted as the smallest, so merging
        // only has to look at the last merged span.
        std::sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) {
            return a.first.value_or(std::numeric_limits<std::int64_t>::min()) < b.first.value_or(std::numeric_limits<std::int64_t>::min());
        });
        // Overlapping spans as one, so that no reception is read twice.
        std::vector<std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>> merged;
        for (const auto& span : spans) {
            // A span joins the previous one if that one is open-ended or reaches the new start.
            // For example, (open, 500) and (400, 900) become (open, 900). An open-ended span takes
            // in every span after it.
            if (!merged.empty() && (!merged.back().second || (span.first && *span.first <= *merged.back().second))) {
                if (merged.back().second && (!span.second || *span.second > *merged.back().second))
                    merged.back().second = span.second;
            } else {
                merged.push_back(span);
            }
        }
        // Only stations with a place can be tagged; tag would return 0 for the others.
        if (!query.exec(QStringLiteral("SELECT id FROM stations WHERE latitude IS NOT NULL AND longitude IS NOT NULL")))
            return failed(ErrorText(query.lastError()));
        std::vector<std::int64_t> stations;
        while (query.next())
            stations.push_back(query.value(0).toLongLong());
        for (const std::int64_t station : stations) {
            for (const auto& [from, to] : merged) {
                // The tagger loaded every placed station and every set once, and is reused for
                // each station and span.
                const Result<std::int64_t> tagged = tagger.tag(station, from, to);
                if (!tagged)
                    return failed(tagged.error());
                counts.retagged += *tagged;
            }
        }
    }
    if (!transaction.commit())
        return failed(ErrorText(transaction.error()));
    return counts;
}

// Archives that are empty, or whose version is below 7, have no element_sets table, and this
// returns an empty list. Sets come in epoch order, then by id.
Result<std::vector<orbit::ElementSet>> Archive::elementSets()
{
    if (m_empty || m_version < 7)
        return std::vector<orbit::ElementSet>{};
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT %1 FROM element_sets ORDER BY epoch, id").arg(QLatin1String(kSetColumns))))
        return Fail(failure(query));
    std::vector<orbit::ElementSet> sets;
    while (query.next())
        sets.push_back(SetOfRow(query, 0));
    return sets;
}

// Returns 0, without querying, for the same archives that elementSets treats as having no sets.
Result<std::int64_t> Archive::elementSetCount()
{
    if (m_empty || m_version < 7)
        return std::int64_t{0};
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    if (!query.exec(QStringLiteral("SELECT count(*) FROM element_sets")) || !query.next())
        return Fail(failure(query));
    return static_cast<std::int64_t>(query.value(0).toLongLong());
}

// Stores the station's place and works out all its receptions from that place again. Returns the
// number of receptions tagged, or 0 when the place is unchanged. Everything runs in one
// transaction.
Result<std::int64_t> Archive::placeStation(const std::string& station, const orbit::Geodetic& place)
{
    if (const Result<> name = CheckStationName(station); !name)
        return name.failure();
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    const bool postgres = IsPostgres(m_url);
    const auto failed = [&](const std::string& text) { return Fail(m_url.shown + ": " + text); };
    Transaction transaction(db, postgres);
    if (!transaction.isOpen())
        return failed(ErrorText(transaction.error()));
    const Result<std::int64_t> id = StationRowId(db, station, false);
    if (!id)
        return failed(id.error());
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT latitude, longitude, altitude_m FROM stations WHERE id = ?"));
    query.addBindValue(static_cast<qlonglong>(*id));
    if (!query.exec() || !query.next())
        return failed(ErrorText(query.lastError()));
    // Places are compared with altitude in metres, the unit stored. The compare is exact, so a
    // place that only differs by rounding counts as moved.
    const double altitudeM = place.altitude * 1000.0;
    // A station with no stored latitude or longitude never counts as unchanged, so its first
    // placing always tags.
    if (!query.isNull(0) && !query.isNull(1) && query.value(0).toDouble() == place.latitude &&
        query.value(1).toDouble() == place.longitude && query.value(2).toDouble() == altitudeM)
        return std::int64_t{0};  // as it was: nothing to work out again
    query.finish();
    QSqlQuery update(db);
    update.prepare(QStringLiteral("UPDATE stations SET latitude = ?, longitude = ?, altitude_m = ? WHERE id = ?"));
    update.addBindValue(place.latitude);
    update.addBindValue(place.longitude);
    update.addBindValue(altitudeM);
    update.addBindValue(static_cast<qlonglong>(*id));
    // The station moved: every reception of it is seen from the new place.
    QSqlQuery clear(db);
    clear.prepare(QStringLiteral("DELETE FROM %1 WHERE reception_id IN (SELECT id FROM receptions WHERE station_id = ?)")
                      .arg(QLatin1String(kSkyTable)));
    clear.addBindValue(static_cast<qlonglong>(*id));
    // The update runs before the delete and the reload, so load(*id) sees the new place and finds
    // the station placed.
    if (!update.exec())
        return failed(ErrorText(update.lastError()));
    if (!clear.exec())
        return failed(ErrorText(clear.lastError()));
    SkyTagger tagger(db, postgres);
    if (const Result<> loaded = tagger.load(*id); !loaded)
        return failed(loaded.error());
    const Result<std::int64_t> tagged = tagger.tag(*id, std::nullopt, std::nullopt);
    if (!tagged)
        return failed(tagged.error());
    if (!transaction.commit())
        return failed(ErrorText(transaction.error()));
    return *tagged;
}

// Keyed by station name and skips stations with no latitude or longitude. Altitude is turned back
// into kilometres, and a NULL altitude gives 0.
Result<std::map<std::string, orbit::Geodetic>> Archive::stationPlaces()
{
    std::map<std::string, orbit::Geodetic> places;
    if (m_empty || m_version < 7)
        return places;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    if (!query.exec(QStringLiteral("SELECT name, latitude, longitude, altitude_m FROM stations WHERE latitude IS NOT NULL AND longitude IS NOT NULL")))
        return Fail(failure(query));
    while (query.next())
        places[query.value(0).toString().toStdString()] = {query.value(1).toDouble(), query.value(2).toDouble(),
                                                            query.value(3).toDouble() / 1000.0};
    return places;
}

}  // namespace nixa

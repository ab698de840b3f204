#include "archive/sqlite_import.h"

#include <sqlite3.h>


#include <algorithm>
#include <functional>
#include <limits>
#include <string_view>

#include "archive/driver_handle.h"

namespace nixa {

namespace {

// Keys of stored beacons kept per chunk at most: beyond it they are read again, so that memory stays flat.
constexpr std::size_t kMaxStoredKeys = 1 << 18;

// Pages the log may hold before a commit copies them to the database, while an import runs (40 MB).
constexpr int kImportCheckpointPages = 10000;

std::size_t FrameHash(const std::uint8_t* frame)
{
    return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(frame), kBeaconLength));
}

void BindOptional(sqlite3_stmt* statement, int index, const std::optional<std::int64_t>& value)
{
    if (value)
        sqlite3_bind_int64(statement, index, *value);
    else
        sqlite3_bind_null(statement, index);
}

void BindOptional(sqlite3_stmt* statement, int index, const std::optional<std::string>& value)
{
    // SQLite reads the text where it lies, until run() resets the statement: the caller keeps it till then.
    if (value)
        sqlite3_bind_blob64(statement, index, value->data(), value->size(), SQLITE_STATIC);
    else
        sqlite3_bind_null(statement, index);
}

void BindFrame(sqlite3_stmt* statement, int index, const std::uint8_t* frame)
{
    sqlite3_bind_blob(statement, index, frame, static_cast<int>(kBeaconLength), SQLITE_STATIC);
}

// Rows of `columns` numbered parameters each, after `shared` ones: row i's
// are ?(shared + columns*i + 1) on; a row's text names them $1, $2 ... and
// shared ones ?1, ?2 ...
std::string MultiRowInsert(const char* head, const char* row, int rows, int shared, int columns, const char* tail)
{
    std::string sql = head;
    for (int i = 0; i < rows; ++i) {
        sql += i ? ", (" : " VALUES (";
        for (const char* c = row; *c; ++c) {
            if (*c == '$') {
                sql += '?' + std::to_string(shared + columns * i + (*++c - '0'));
            } else {
                sql += *c;
            }
        }
        sql += ')';
    }
    return sql + tail;
}

constexpr const char* kBeaconInsertHead = "INSERT INTO beacons (id, slot, frame, obc_seconds, first_rx_ms, first_rx_text)";
constexpr const char* kBeaconRow = "$1, $2, $3, $4, $5, $6";
constexpr int kBeaconColumns = 6;
constexpr const char* kReceptionInsertHead = "INSERT INTO receptions (beacon_id, station_id, rx_ms, rx_text, source)";
constexpr const char* kReceptionRow = "$1, ?1, $2, $3, ?2";
constexpr int kReceptionColumns = 3;
// A reception of its own station and provenance: ?1 the source.
constexpr const char* kOriginInsertHead =
    "INSERT INTO receptions (beacon_id, station_id, rx_ms, rx_text, source, network_station, app_source, observation_id)";
constexpr const char* kOriginRow = "$1, $2, $3, $4, ?1, $5, $6, $7";
constexpr int kOriginColumns = 7;
// One reception per beacon and station: the first in the log.
constexpr const char* kIgnoreConflict = " ON CONFLICT DO NOTHING";

}  // namespace

SqliteImport::SqliteImport(const QSqlDatabase& db, std::int64_t stationId, const QByteArray& source) : m_source(source)
{
    // Debian's Qt SQLite driver links the same libsqlite3 as this library.
    const Result<sqlite3*> handle = SqliteHandle(db);
    if (!handle) {
        m_error = QSqlError(QString::fromStdString(handle.error()), {}, QSqlError::ConnectionError);
        return;
    }
    m_db = *handle;
    m_ok = prepareAll(stationId);
}

SqliteImport::SqliteImport(const QSqlDatabase& db, const QByteArray& source) : m_source(source), m_withOrigin(true)
{
    const Result<sqlite3*> handle = SqliteHandle(db);
    if (!handle) {
        m_error = QSqlError(QString::fromStdString(handle.error()), {}, QSqlError::ConnectionError);
        return;
    }
    m_db = *handle;
    m_ok = prepareAll(0);
}

bool SqliteImport::prepareAll(std::int64_t stationId)
{
    // Rule 1 of beacon_rule.h: the first by id of the same bytes whose first
    // reception lies within reach; its slot is one of three. Usually none or one row.
    // Three probes of the unique key: an IN list would build a table each time.
    const bool prepared = prepare(&m_nearby, "SELECT id, first_rx_ms FROM beacons WHERE slot = ?1 - 1 AND frame = ?2 AND first_rx_ms BETWEEN ?3 AND ?4"
                              " UNION ALL SELECT id, first_rx_ms FROM beacons WHERE slot = ?1 AND frame = ?2 AND first_rx_ms BETWEEN ?3 AND ?4"
                              " UNION ALL SELECT id, first_rx_ms FROM beacons WHERE slot = ?1 + 1 AND frame = ?2 AND first_rx_ms BETWEEN ?3 AND ?4") &&
           // Rules 2 and 3: the one in the same slot, whose first reception moved earlier meanwhile, or the one without a time.
           prepare(&m_sameSlot, "SELECT id, first_rx_ms FROM beacons WHERE slot = ?1 AND frame = ?2") &&
           prepare(&m_insertBeacon, "INSERT INTO beacons (slot, frame, obc_seconds, first_rx_ms, first_rx_text) VALUES (?1, ?2, ?3, ?4, ?5)"
                                    " ON CONFLICT DO NOTHING") &&
           // Beacons the keys showed new, with the ids given here: no conflict is possible, so none is ignored.
           prepare(&m_insertNewBeacon, MultiRowInsert(kBeaconInsertHead, kBeaconRow, 1, 0, kBeaconColumns, "").c_str()) &&
           prepare(&m_insertNewBeacons, MultiRowInsert(kBeaconInsertHead, kBeaconRow, kRows, 0, kBeaconColumns, "").c_str()) &&
           prepare(&m_earlier, "UPDATE beacons SET first_rx_ms = ?2, first_rx_text = ?3 WHERE id = ?1") &&
           prepare(&m_slotFrames, "SELECT frame FROM beacons WHERE slot = ?1") &&
           prepare(&m_lastId, "SELECT MAX(id) FROM beacons") &&
           (m_withOrigin
                ? prepare(&m_insertReception, MultiRowInsert(kOriginInsertHead, kOriginRow, 1, 1, kOriginColumns, kIgnoreConflict).c_str()) &&
                      prepare(&m_insertReceptions, MultiRowInsert(kOriginInsertHead, kOriginRow, kRows, 1, kOriginColumns, kIgnoreConflict).c_str())
                // ?1 the station, ?2 the source.
                : prepare(&m_insertReception, MultiRowInsert(kReceptionInsertHead, kReceptionRow, 1, 2, kReceptionColumns, kIgnoreConflict).c_str()) &&
                      prepare(&m_insertReceptions,
                              MultiRowInsert(kReceptionInsertHead, kReceptionRow, kRows, 2, kReceptionColumns, kIgnoreConflict).c_str()));
    if (!prepared)
        return false;
    // Fewer, larger checkpoints while the import runs: each waits for the disk
    // twice, which costs more than the pages it copies when the disk is busy.
    sqlite3_stmt* setting = nullptr;
    if (sqlite3_prepare_v2(m_db, "PRAGMA wal_autocheckpoint", -1, &setting, nullptr) == SQLITE_OK && sqlite3_step(setting) == SQLITE_ROW)
        m_autocheckpoint = sqlite3_column_int(setting, 0);
    sqlite3_finalize(setting);
    if (m_autocheckpoint >= 0)
        sqlite3_wal_autocheckpoint(m_db, std::max(m_autocheckpoint, kImportCheckpointPages));
    // Bindings last until they are replaced: these hold for the whole import.
    for (sqlite3_stmt* statement : {m_insertReception, m_insertReceptions}) {
        if (m_withOrigin) {
            sqlite3_bind_blob64(statement, 1, m_source.constData(), static_cast<sqlite3_uint64>(m_source.size()), SQLITE_STATIC);
        } else {
            sqlite3_bind_int64(statement, 1, stationId);
            sqlite3_bind_blob64(statement, 2, m_source.constData(), static_cast<sqlite3_uint64>(m_source.size()), SQLITE_STATIC);
        }
    }
    return true;
}

SqliteImport::~SqliteImport()
{
    if (m_autocheckpoint >= 0)
        sqlite3_wal_autocheckpoint(m_db, m_autocheckpoint);
    // Before Qt closes the connection, which refuses while statements are left.
    for (sqlite3_stmt* statement : {m_nearby, m_sameSlot, m_insertBeacon, m_insertNewBeacon, m_insertNewBeacons, m_earlier, m_insertReception,
                                    m_insertReceptions, m_slotFrames, m_lastId})
        sqlite3_finalize(statement);
}

bool SqliteImport::prepare(sqlite3_stmt** statement, const char* sql)
{
    if (sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, statement, nullptr) == SQLITE_OK)
        return true;
    return fail();
}

bool SqliteImport::fail()
{
    m_error = QSqlError(QString(), QString::fromUtf8(sqlite3_errmsg(m_db)), QSqlError::StatementError,
                        QString::number(sqlite3_extended_errcode(m_db)));
    return false;
}

bool SqliteImport::run(sqlite3_stmt* statement, std::optional<Found>* found)
{
    int result;
    while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
        const std::int64_t id = sqlite3_column_int64(statement, 0);
        if (found && (!*found || id < (*found)->id)) {
            std::optional<std::int64_t> firstMs;
            if (sqlite3_column_type(statement, 1) != SQLITE_NULL)
                firstMs = sqlite3_column_int64(statement, 1);
            *found = Found{id, firstMs};
        }
    }
    // The error is read before the reset, which would report it again.
    const bool done = result == SQLITE_DONE || fail();
    sqlite3_reset(statement);
    return done;
}

void SqliteImport::KeySet::clear()
{
    std::fill(m_keys.begin(), m_keys.end(), 0);
    m_size = 0;
}

bool SqliteImport::KeySet::contains(std::uint64_t key) const
{
    key += key == 0;
    const std::size_t mask = m_keys.size() - 1;
    for (std::size_t i = key & mask;; i = (i + 1) & mask) {
        if (m_keys[i] == key)
            return true;
        if (m_keys[i] == 0)
            return false;
    }
}

void SqliteImport::KeySet::insert(std::uint64_t key)
{
    key += key == 0;
    if (2 * (m_size + 1) > m_keys.size()) {
        std::vector<std::uint64_t> old(2 * m_keys.size());
        old.swap(m_keys);
        m_size = 0;
        for (const std::uint64_t k : old)
            if (k != 0)
                insert(k);
    }
    const std::size_t mask = m_keys.size() - 1;
    std::size_t i = key & mask;
    for (; m_keys[i] != 0; i = (i + 1) & mask) {
        if (m_keys[i] == key)
            return;
    }
    m_keys[i] = key;
    ++m_size;
}

bool SqliteImport::clear()
{
    m_chunk = {};
    m_beaconsWaiting = 0;
    m_receptionsWaiting = 0;
    m_loadedSlots.clear();
    m_stored.clear();
    // Ids as SQLite would give them; in this transaction no one else adds beacons.
    const bool read = sqlite3_step(m_lastId) == SQLITE_ROW || fail();
    if (read)
        m_nextId = sqlite3_column_int64(m_lastId, 0) + 1;
    sqlite3_reset(m_lastId);
    return read;
}

std::uint64_t SqliteImport::key(std::int64_t slot, std::size_t frameHash)
{
    // A clash only costs the probes it would have saved.
    return frameHash ^ (static_cast<std::uint64_t>(slot) * 0x9E3779B97F4A7C15ULL);
}

bool SqliteImport::load(std::int64_t slot)
{
    if (m_loadedSlots.contains(slot))
        return true;
    if (m_stored.size() > kMaxStoredKeys) {
        // The keys of beacons still waiting go with the rest: store them, so the archive tells of them.
        if (!flushBeacons())
            return false;
        m_loadedSlots.clear();
        m_stored.clear();
    }
    sqlite3_bind_int64(m_slotFrames, 1, slot);
    int result;
    while ((result = sqlite3_step(m_slotFrames)) == SQLITE_ROW) {
        if (sqlite3_column_bytes(m_slotFrames, 0) == static_cast<int>(kBeaconLength))
            m_stored.insert(key(slot, FrameHash(static_cast<const std::uint8_t*>(sqlite3_column_blob(m_slotFrames, 0)))));
    }
    const bool done = result == SQLITE_DONE || fail();
    sqlite3_reset(m_slotFrames);
    if (done)
        m_loadedSlots.insert(slot);
    return done;
}

bool SqliteImport::mayBeNear(std::int64_t slot, std::size_t frameHash, bool& near)
{
    near = false;
    for (std::int64_t s = slot - 1; s <= slot + 1 && !near; ++s) {
        if (!load(s))
            return false;
        near = m_stored.contains(key(s, frameHash));
    }
    return true;
}

bool SqliteImport::add(const std::uint8_t* frame, const std::optional<std::int64_t>& rxMs, const std::optional<std::string>& rxText)
{
    const std::int64_t slot = BeaconSlot(rxMs);
    const std::size_t frameHash = FrameHash(frame);
    bool near = true;
    if (rxMs && !mayBeNear(slot, frameHash, near))
        return false;
    std::optional<Found> beacon;
    bool isNew = true;
    // Loading the neighbours may have let the slot's keys go; then the archive tells.
    if (!near && m_loadedSlots.contains(slot)) {
        NewBeacon& b = m_newBeacons[static_cast<std::size_t>(m_beaconsWaiting++)];
        b.id = m_nextId++;
        b.slot = slot;
        std::copy(frame, frame + kBeaconLength, b.frame.begin());
        // Its reception is next; there are never more beacons waiting than receptions.
        b.reception = m_receptionsWaiting;
        m_stored.insert(key(slot, frameHash));
        beacon = Found{b.id, rxMs};
    } else if (!flushBeacons() || !findOrInsert(frame, slot, rxMs, rxText, beacon, isNew)) {
        return false;
    }
    if (isNew)
        ++m_chunk.newBeacons;
    Reception& reception = m_receptions[static_cast<std::size_t>(m_receptionsWaiting++)];
    reception.beaconId = beacon->id;
    reception.newBeacon = isNew;
    reception.rxMs = rxMs;
    reception.rxText = rxText;
    return m_receptionsWaiting < kRows || flushReceptions();
}

bool SqliteImport::add(const ReceptionOrigin& origin, const std::uint8_t* frame, std::int64_t rxMs, const std::optional<std::string>& rxText)
{
    // The reception taken next is this one: its origin waits with it.
    m_receptions[static_cast<std::size_t>(m_receptionsWaiting)].origin = origin;
    return add(frame, rxMs, rxText);
}

bool SqliteImport::findOrInsert(const std::uint8_t* frame, std::int64_t slot, const std::optional<std::int64_t>& rxMs,
                                const std::optional<std::string>& rxText, std::optional<Found>& beacon, bool& isNew)
{
    isNew = false;
    if (rxMs) {
        sqlite3_bind_int64(m_nearby, 1, slot);
        BindFrame(m_nearby, 2, frame);
        sqlite3_bind_int64(m_nearby, 3, SameBeaconFrom(*rxMs));
        sqlite3_bind_int64(m_nearby, 4, SameBeaconTo(*rxMs));
        if (!run(m_nearby, &beacon))
            return false;
    }
    if (!beacon) {
        sqlite3_bind_int64(m_insertBeacon, 1, slot);
        BindFrame(m_insertBeacon, 2, frame);
        sqlite3_bind_int64(m_insertBeacon, 3, ObcSecondsOf(frame));
        BindOptional(m_insertBeacon, 4, rxMs);
        BindOptional(m_insertBeacon, 5, rxText);
        if (!run(m_insertBeacon))
            return false;
        isNew = sqlite3_changes(m_db) == 1;
        if (isNew) {
            beacon = Found{sqlite3_last_insert_rowid(m_db), rxMs};
            m_nextId = std::max(m_nextId, beacon->id + 1);
            if (m_loadedSlots.contains(slot))
                m_stored.insert(key(slot, FrameHash(frame)));
            return true;
        }
        sqlite3_bind_int64(m_sameSlot, 1, slot);
        BindFrame(m_sameSlot, 2, frame);
        if (!run(m_sameSlot, &beacon))
            return false;
        if (!beacon) {
            m_error = QSqlError(QStringLiteral("a beacon was neither stored nor found"), {}, QSqlError::UnknownError);
            return false;
        }
    }
    // Rule 4: an earlier reception than the stored first gives the beacon its time.
    if (rxMs && beacon->firstMs && *rxMs < *beacon->firstMs) {
        sqlite3_bind_int64(m_earlier, 1, beacon->id);
        sqlite3_bind_int64(m_earlier, 2, *rxMs);
        BindOptional(m_earlier, 3, rxText);
        if (!run(m_earlier))
            return false;
    }
    return true;
}

bool SqliteImport::flushBeacons()
{
    const auto bind = [this](sqlite3_stmt* statement, int first, const NewBeacon& b) {
        const Reception& r = m_receptions[static_cast<std::size_t>(b.reception)];
        sqlite3_bind_int64(statement, first, b.id);
        sqlite3_bind_int64(statement, first + 1, b.slot);
        BindFrame(statement, first + 2, b.frame.data());
        sqlite3_bind_int64(statement, first + 3, ObcSecondsOf(b.frame.data()));
        BindOptional(statement, first + 4, r.rxMs);
        BindOptional(statement, first + 5, r.rxText);
    };
    if (m_beaconsWaiting == kRows) {
        for (int i = 0; i < kRows; ++i)
            bind(m_insertNewBeacons, kBeaconColumns * i + 1, m_newBeacons[static_cast<std::size_t>(i)]);
        if (!run(m_insertNewBeacons))
            return false;
    } else {
        for (int i = 0; i < m_beaconsWaiting; ++i) {
            bind(m_insertNewBeacon, 1, m_newBeacons[static_cast<std::size_t>(i)]);
            if (!run(m_insertNewBeacon))
                return false;
        }
    }
    m_beaconsWaiting = 0;
    return true;
}

bool SqliteImport::flushReceptions()
{
    // Their beacons first.
    if (!flushBeacons())
        return false;
    int added = 0;
    int ofNew = 0;
    const auto bind = [this](sqlite3_stmt* statement, int first, const Reception& r) {
        sqlite3_bind_int64(statement, first, r.beaconId);
        if (!m_withOrigin) {
            BindOptional(statement, first + 1, r.rxMs);
            BindOptional(statement, first + 2, r.rxText);
            return;
        }
        sqlite3_bind_int64(statement, first + 1, r.origin.stationId);
        BindOptional(statement, first + 2, r.rxMs);
        BindOptional(statement, first + 3, r.rxText);
        BindOptional(statement, first + 4, r.origin.networkStation);
        sqlite3_bind_text64(statement, first + 5, r.origin.appSource.data(), r.origin.appSource.size(), SQLITE_STATIC, SQLITE_UTF8);
        BindOptional(statement, first + 6, r.origin.observationId);
    };
    const int columns = m_withOrigin ? kOriginColumns : kReceptionColumns;
    const int shared = m_withOrigin ? 1 : 2;
    if (m_receptionsWaiting == kRows) {
        for (int i = 0; i < kRows; ++i)
            bind(m_insertReceptions, columns * i + shared + 1, m_receptions[static_cast<std::size_t>(i)]);
        if (!run(m_insertReceptions))
            return false;
        added = sqlite3_changes(m_db);
    } else {
        for (int i = 0; i < m_receptionsWaiting; ++i) {
            bind(m_insertReception, shared + 1, m_receptions[static_cast<std::size_t>(i)]);
            if (!run(m_insertReception))
                return false;
            added += sqlite3_changes(m_db);
        }
    }
    for (int i = 0; i < m_receptionsWaiting; ++i)
        ofNew += m_receptions[static_cast<std::size_t>(i)].newBeacon ? 1 : 0;
    // Every new beacon's reception is added; the others added are of known beacons.
    m_chunk.known += added - ofNew;
    m_chunk.heardAgain += m_receptionsWaiting - added;
    m_receptionsWaiting = 0;
    return true;
}

bool SqliteImport::store(ImportCounts& counts)
{
    if (!flushReceptions())
        return false;
    counts.newBeacons += m_chunk.newBeacons;
    counts.known += m_chunk.known;
    counts.heardAgain += m_chunk.heardAgain;
    m_chunk = {};
    return true;
}

}  // namespace nixa

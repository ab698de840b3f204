#pragma once

#include <QByteArray>
#include <QSqlDatabase>
#include <QSqlError>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "archive/chunk_import.h"
#include "decoder/beacon_layout.h"

struct sqlite3;
struct sqlite3_stmt;

namespace nixa {

// An import into SQLite a beacon at a time, through SQLite's own interface on
// the connection Qt opened, with statements prepared once. The chunk's
// transaction holds the database's write lock, so what it reads stays true
// until its end: a new beacon is told by keys held in memory and gets its id
// here, and new beacons and receptions go many rows to a statement. Any other
// beacon is looked up and stored by insert-or-ignore against the unique key;
// a new one that met the key all the same would fail the chunk, never be
// stored twice.
class SqliteImport : public ChunkImport {
public:
    SqliteImport(const QSqlDatabase& db, std::int64_t stationId, const QByteArray& source);
    // Each reception with a station and provenance of its own (the network's frames), given by add(origin, ...).
    SqliteImport(const QSqlDatabase& db, const QByteArray& source);
    ~SqliteImport() override;
    SqliteImport(const SqliteImport&) = delete;
    SqliteImport& operator=(const SqliteImport&) = delete;

    bool ok() const override { return m_ok; }
    const QSqlError& error() const override { return m_error; }

    bool clear() override;
    bool add(const std::uint8_t* frame, const std::optional<std::int64_t>& rxMs, const std::optional<std::string>& rxText) override;
    bool store(ImportCounts& counts) override;
    bool add(const ReceptionOrigin& origin, const std::uint8_t* frame, std::int64_t rxMs, const std::optional<std::string>& rxText);

    // Rows a multi-row insert carries.
    static constexpr int kRows = 256;

private:
    struct Found {
        std::int64_t id = 0;
        std::optional<std::int64_t> firstMs;
    };
    // Its reception, which waits as long as it does, holds its receive time.
    struct NewBeacon {
        std::int64_t id = 0;
        std::int64_t slot = 0;
        std::array<std::uint8_t, kBeaconLength> frame{};
        int reception = 0;
    };
    struct Reception {
        std::int64_t beaconId = 0;
        bool newBeacon = false;
        std::optional<std::int64_t> rxMs;
        std::optional<std::string> rxText;
        ReceptionOrigin origin;  // with a station of its own
    };
    // Open addressing: a lookup reads one or two cache lines, as it must for
    // three lookups a beacon.
    class KeySet {
    public:
        void clear();
        std::size_t size() const { return m_size; }
        bool contains(std::uint64_t key) const;
        void insert(std::uint64_t key);

    private:
        std::vector<std::uint64_t> m_keys = std::vector<std::uint64_t>(std::size_t{1} << 12);  // 0: empty
        std::size_t m_size = 0;
    };

    bool prepareAll(std::int64_t stationId);
    bool prepare(sqlite3_stmt** statement, const char* sql);
    // Steps a statement to its end, handing each row to found; resets it either way.
    bool run(sqlite3_stmt* statement, std::optional<Found>* found = nullptr);
    bool fail();
    // near: whether a beacon of these bytes may be stored in the slot or beside
    // it; when false, none is. False when the archive could not be read.
    bool mayBeNear(std::int64_t slot, std::size_t frameHash, bool& near);
    bool load(std::int64_t slot);
    // Stores a beacon through SQL lookups, when the keys cannot tell it is new.
    bool findOrInsert(const std::uint8_t* frame, std::int64_t slot, const std::optional<std::int64_t>& rxMs,
                      const std::optional<std::string>& rxText, std::optional<Found>& beacon, bool& isNew);
    bool flushBeacons();
    // Sends the receptions waiting, and counts those of known beacons.
    bool flushReceptions();
    static std::uint64_t key(std::int64_t slot, std::size_t frameHash);

    sqlite3* m_db = nullptr;
    QByteArray m_source;
    sqlite3_stmt* m_nearby = nullptr;
    sqlite3_stmt* m_sameSlot = nullptr;
    sqlite3_stmt* m_insertBeacon = nullptr;
    sqlite3_stmt* m_insertNewBeacon = nullptr;   // one, with its id
    sqlite3_stmt* m_insertNewBeacons = nullptr;  // kRows of them
    sqlite3_stmt* m_earlier = nullptr;
    sqlite3_stmt* m_insertReception = nullptr;
    sqlite3_stmt* m_insertReceptions = nullptr;  // kRows of them
    sqlite3_stmt* m_slotFrames = nullptr;
    sqlite3_stmt* m_lastId = nullptr;
    // The slots read in this chunk's transaction and a key of each beacon
    // stored in them (or waiting to be): most beacons of a log are new, and
    // this tells so without three probes of the archive.
    std::unordered_set<std::int64_t> m_loadedSlots;
    KeySet m_stored;
    std::int64_t m_nextId = 0;
    int m_autocheckpoint = -1;  // the connection's own, given back at the end
    std::array<NewBeacon, kRows> m_newBeacons;
    int m_beaconsWaiting = 0;
    std::array<Reception, kRows> m_receptions;
    int m_receptionsWaiting = 0;
    ImportCounts m_chunk;  // what the chunk added so far
    bool m_withOrigin = false;
    QSqlError m_error;
    bool m_ok = false;
};

}  // namespace nixa

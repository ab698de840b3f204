#pragma once

#include <QByteArray>
#include <QSqlDatabase>
#include <QSqlError>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "archive/chunk_import.h"
#include "archive/pg_copy.h"

struct pg_conn;

namespace nixa {

// PostgreSQL's import: each chunk goes to a temporary stage in one binary
// COPY on the connection Qt opened; a chunk of beacons new to the archive
// (the usual case: a log read for the first time) is then stored by a single
// statement, anything else by set-based matching against the stored beacons.
class PostgresImport final : public ChunkImport {
public:
    PostgresImport(const QSqlDatabase& db, std::int64_t stationId, const QByteArray& source);
    // Each reception with a station and provenance of its own (the network's frames), given by add(origin, ...).
    PostgresImport(const QSqlDatabase& db, const QByteArray& source);

    bool ok() const override { return m_ok; }
    const QSqlError& error() const override { return m_error; }
    bool clear() override;
    bool add(const std::uint8_t* frame, const std::optional<std::int64_t>& rxMs, const std::optional<std::string>& rxText) override;
    bool store(ImportCounts& counts) override;
    bool add(const ReceptionOrigin& origin, const std::uint8_t* frame, std::int64_t rxMs, const std::optional<std::string>& rxText);

private:
    // The rows of a chunk that COPY sends at once.
    struct Stage {
        CopyRows rows;
        std::int64_t staged = 0;
        std::int64_t untimed = 0;  // without a receive time
        std::int64_t repeats = 0;  // whose bytes came before in the stage (or share a hash)
        std::int64_t minSlot = 0, maxSlot = 0;  // of the timed ones
    };

    bool addRow(const ReceptionOrigin* origin, const std::uint8_t* frame, const std::optional<std::int64_t>& rxMs,
                const std::optional<std::string>& rxText);
    bool storeStage(Stage& stage, ImportCounts& counts);
    bool copyStage(Stage& stage);
    bool exec(const QString& sql, qint64* affected = nullptr);
    bool fail(const QString& text);
    bool nothingStoredNearby(const Stage& stage, bool& nothing);
    bool storeFresh(bool& stored);
    bool storeMatching(const Stage& stage, ImportCounts& counts);

    QSqlDatabase m_db;
    pg_conn* m_conn = nullptr;
    std::int64_t m_station;
    QByteArray m_source;
    // Where the chunk's repeats of some bytes go.
    struct Repeats {
        std::size_t stage = 0;  // of the timed ones
        std::optional<std::int64_t> firstMs;  // the first time in that stage
        std::int64_t lastMs = 0;
        bool inFirstStage = false;
    };
    std::vector<Stage> m_stages;
    std::unordered_map<std::size_t, Repeats> m_repeats;  // by a hash of the bytes
    std::int64_t m_seq = 0;  // the log's order, across the stages
    bool m_withOrigin = false;
    QSqlError m_error;
    bool m_ok = false;
};

}  // namespace nixa

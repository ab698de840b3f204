#pragma once

#include <QByteArray>
#include <QSqlDatabase>
#include <QSqlError>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>

#include "archive/chunk_import.h"

struct pg_conn;

namespace nixa {

// PostgreSQL's import: each chunk goes to a temporary stage in one binary
// COPY on the connection Qt opened; a chunk of beacons new to the archive
// (the usual case: a log read for the first time) is then stored by a single
// statement, anything else by set-based matching against the stored beacons.
class PostgresImport final : public ChunkImport {
public:
    PostgresImport(const QSqlDatabase& db, std::int64_t stationId, const QByteArray& source);

    bool ok() const override { return m_ok; }
    const QSqlError& error() const override { return m_error; }
    bool clear() override;
    bool add(const std::uint8_t* frame, const std::optional<std::int64_t>& rxMs, const std::optional<std::string>& rxText) override;
    bool store(ImportCounts& counts) override;

private:
    bool copyStage();
    bool exec(const QString& sql, qint64* affected = nullptr);
    bool fail(const QString& text);
    bool nothingStoredNearby(bool& nothing);
    bool storeFresh(bool& stored);
    bool storeMatching(ImportCounts& counts);

    QSqlDatabase m_db;
    pg_conn* m_conn = nullptr;
    std::int64_t m_station;
    QByteArray m_source;
    std::string m_rows;  // the chunk in COPY's binary row format
    std::int64_t m_staged = 0;
    std::int64_t m_untimed = 0;  // staged beacons without a receive time
    std::int64_t m_repeats = 0;  // staged beacons whose bytes came before in the chunk (or share a hash)
    std::int64_t m_minSlot = 0, m_maxSlot = 0;  // of the timed beacons
    std::unordered_set<std::size_t> m_seen;  // hashes of the chunk's frames
    QSqlError m_error;
    bool m_ok = false;
};

}  // namespace nixa

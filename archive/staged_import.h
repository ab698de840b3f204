#pragma once

#include <QByteArray>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "archive/chunk_import.h"

namespace nixa {

// An import's beacons stored a chunk at a time, inside the caller's
// transaction: a temporary table filled by multi-row inserts of bound values,
// then a few set-based statements (insert-or-ignore against the unique keys)
// instead of several round trips a beacon.
class StagedImport final : public ChunkImport {
public:
    StagedImport(const QSqlDatabase& db, bool postgres, std::int64_t stationId, const QByteArray& source);
    StagedImport(const StagedImport&) = delete;
    StagedImport& operator=(const StagedImport&) = delete;

    bool ok() const override { return m_ok; }
    const QSqlError& error() const override { return m_error; }

    // Empties the stage; at the start of each chunk's transaction.
    bool clear() override;
    bool add(const std::uint8_t* frame, const std::optional<std::int64_t>& rxMs, const std::optional<std::string>& rxText) override;
    // Stores what was added since clear() and adds to the counts.
    bool store(ImportCounts& counts) override;

    // Rows a multi-row insert carries: big enough that the statements cost
    // little per beacon, small enough for every engine's limit on bound values.
    static constexpr int kRowsPerInsert = 256;

private:
    bool flush(int rows, QSqlQuery& insert);
    bool exec(QSqlQuery& query);
    bool exec(const QString& sql, qint64* affected = nullptr);
    QString fillStatement(int rows) const;

    QSqlDatabase m_db;
    bool m_postgres;
    std::int64_t m_station;
    QByteArray m_source;
    QSqlQuery m_fill, m_receptions;
    std::vector<QVariant> m_pending;  // the bound values of rows not yet sent
    std::int64_t m_staged = 0;
    std::int64_t m_untimed = 0;  // staged beacons without a receive time
    std::int64_t m_repeats = 0;  // staged beacons whose bytes came before in the chunk (or share a hash)
    std::unordered_set<std::size_t> m_seen;  // hashes of the chunk's frames
    QSqlError m_error;
    bool m_ok = false;
};

}  // namespace nixa

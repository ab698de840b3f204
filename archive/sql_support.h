#pragma once

// What the archive's parts share on a Qt SQL connection: bound values both
// ways, the driver's message on one line, and the writer's transaction.

#include <QByteArray>
#include <QSqlDatabase>
#include <QSqlError>
#include <QVariant>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "archive/database_url.h"
#include "decoder/result.h"

namespace nixa {

inline bool IsPostgres(const DatabaseUrl& url) { return url.engine == DatabaseUrl::Engine::Postgres; }

inline QByteArray Bytes(std::string_view text) { return QByteArray(text.data(), static_cast<qsizetype>(text.size())); }
inline QVariant NullableInt(const std::optional<std::int64_t>& value)
{
    return value ? QVariant(static_cast<qlonglong>(*value)) : QVariant(QMetaType::fromType<qlonglong>());
}
inline QVariant NullableBytes(const std::optional<std::string>& value)
{
    return value ? QVariant(Bytes(*value)) : QVariant(QMetaType::fromType<QByteArray>());
}
inline std::optional<std::int64_t> OptionalInt(const QVariant& value)
{
    if (value.isNull())
        return std::nullopt;
    return value.toLongLong();
}
inline std::string StdBytes(const QVariant& value)
{
    const QByteArray bytes = value.toByteArray();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// The database's own text, else the driver's, on one line; a write refused
// because the archive or the session is read-only says so first.
std::string ErrorText(const QSqlError& error);

// A station's id, its row made first when the name is new (network: a station
// of the community network). The failure is the driver's text alone.
Result<std::int64_t> StationRowId(const QSqlDatabase& db, const std::string& name, bool network);

// Qt's SQL drivers print their own warnings (a statement that could not be
// freed in an aborted transaction, a lost connection): each failure already
// reaches the caller as one message, so they are kept off standard error.
// Every other message goes where it went before.
void KeepDriverNoiseOffStandardError();

// BEGIN ... COMMIT, rolled back unless committed: an early return leaves nothing open.
// A PostgreSQL writer also takes the archive's writer lock for the transaction.
class Transaction {
public:
    Transaction(const QSqlDatabase& db, bool postgres);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    bool isOpen() const { return m_open; }
    QSqlError error() const { return m_error; }
    bool commit();

private:
    QSqlDatabase m_db;
    bool m_open = false;
    QSqlError m_error;
};

}  // namespace nixa

#pragma once

#include <QSqlDatabase>

#include "decoder/result.h"

struct sqlite3;
struct pg_conn;

namespace nixa {

// The native connection under a Qt SQL connection, for what Qt's interface
// cannot do fast (SQLite's prepared statements, PostgreSQL's COPY). Qt hands
// it out as a QVariant named by its C type; only these two read it. A
// connection of another driver, or one not open, is a failure that says so.
Result<sqlite3*> SqliteHandle(const QSqlDatabase& db);
Result<pg_conn*> PostgresHandle(const QSqlDatabase& db);

}  // namespace nixa

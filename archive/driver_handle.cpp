#include "archive/driver_handle.h"

#include <QSqlDriver>
#include <QVariant>

#include <cstring>
#include <initializer_list>

namespace nixa {

namespace {

// The handle's pointer when its type is one of names; a driver's null handle is no connection.
template <class T>
Result<T*> Handle(const QSqlDatabase& db, std::initializer_list<const char*> names, const char* expected, const char* engine)
{
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    bool named = false;
    for (const char* name : names)
        named = named || (handle.isValid() && std::strcmp(handle.typeName(), name) == 0);
    if (!named)
        return Fail("the connection's driver is " + (db.driverName().isEmpty() ? std::string("none") : db.driverName().toStdString()) +
                    ", not Qt's " + expected + " driver");
    T* native = *static_cast<T* const*>(handle.constData());
    if (!native || !db.isOpen())
        return Fail(std::string("the ") + engine + " connection is not open");
    return native;
}

}  // namespace

Result<sqlite3*> SqliteHandle(const QSqlDatabase& db) { return Handle<sqlite3>(db, {"sqlite3*"}, "QSQLITE", "SQLite"); }

// Qt names the type by libpq's typedef or by its struct.
Result<pg_conn*> PostgresHandle(const QSqlDatabase& db) { return Handle<pg_conn>(db, {"PGconn*", "pg_conn*"}, "QPSQL", "PostgreSQL"); }

}  // namespace nixa

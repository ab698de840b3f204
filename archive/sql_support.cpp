#include "archive/sql_support.h"

#include <QSqlQuery>
#include <QtGlobal>

#include <cstdio>
#include <mutex>

namespace nixa {

Result<std::int64_t> StationRowId(const QSqlDatabase& db, const std::string& name, bool network)
{
    QSqlQuery insert(db);
    insert.prepare(network ? QStringLiteral("INSERT INTO stations (name, network) VALUES (?, 1) ON CONFLICT DO NOTHING")
                           : QStringLiteral("INSERT INTO stations (name) VALUES (?) ON CONFLICT DO NOTHING"));
    insert.addBindValue(QString::fromStdString(name));
    QSqlQuery find(db);
    find.prepare(QStringLiteral("SELECT id FROM stations WHERE name = ?"));
    find.addBindValue(QString::fromStdString(name));
    if (!insert.exec() || !find.exec() || !find.next())
        return Fail(ErrorText(insert.lastError().isValid() ? insert.lastError() : find.lastError()));
    return std::int64_t{find.value(0).toLongLong()};
}

namespace {

// Every writer of a PostgreSQL archive takes this lock for its transaction, so
// the 15-minute rule sees what another station stored a moment before.
constexpr qint64 kWriterLock = 0x4e495841;  // "NIXA"

}  // namespace

std::string ErrorText(const QSqlError& error)
{
    QString text = error.databaseText().trimmed();
    if (text.isEmpty())
        text = error.driverText().trimmed();
    text.replace(u'\n', u' ');
    // SQLite's SQLITE_READONLY family, PostgreSQL's read_only_sql_transaction.
    const QString code = error.nativeErrorCode();
    const bool readOnly = code == u"25006" || (code.size() < 5 && (code.toInt() & 0xff) == 8) || text.contains(u"readonly database");
    if (readOnly)
        text = QStringLiteral("the archive is read-only here, and a write was asked (%1)").arg(text);
    return text.toStdString();
}

namespace {

QtMessageHandler g_earlierHandler = nullptr;

bool IsDriverNoise(const QString& message)
{
    static const QLatin1String kDriverPrefixes[] = {QLatin1String("QPSQL"), QLatin1String("QSQLITE"), QLatin1String("QSqlQuery::"),
                                                   QLatin1String("QSqlDatabasePrivate::"), QLatin1String("Unable to free statement")};
    for (const QLatin1String& prefix : kDriverPrefixes) {
        if (message.startsWith(prefix))
            return true;
    }
    return false;
}

void FilterDriverNoise(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && IsDriverNoise(message))
        return;
    if (g_earlierHandler)
        g_earlierHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

}  // namespace

void KeepDriverNoiseOffStandardError()
{
    static std::once_flag installed;
    std::call_once(installed, [] { g_earlierHandler = qInstallMessageHandler(FilterDriverNoise); });
}

Transaction::Transaction(const QSqlDatabase& db, bool postgres) : m_db(db)
{
    QSqlQuery begin(m_db);
    // SQLite: the write lock at once, so a second writer waits (busy timeout)
    // instead of failing when it would upgrade a read lock.
    m_open = begin.exec(postgres ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE"));
    m_error = begin.lastError();
    if (m_open && postgres) {
        QSqlQuery lock(m_db);
        lock.prepare(QStringLiteral("SELECT pg_advisory_xact_lock(?)"));
        lock.addBindValue(kWriterLock);
        if (!lock.exec()) {
            m_error = lock.lastError();
            m_open = false;
        }
    }
}

Transaction::~Transaction()
{
    if (m_open) {
        QSqlQuery rollback(m_db);
        rollback.exec(QStringLiteral("ROLLBACK"));
    }
}

bool Transaction::commit()
{
    QSqlQuery commit(m_db);
    const bool done = commit.exec(QStringLiteral("COMMIT"));
    m_error = commit.lastError();
    // A failed COMMIT leaves PostgreSQL's transaction aborted: roll it back.
    m_open = !done;
    return done;
}

}  // namespace nixa

#include "archive/archive.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <atomic>

#include "archive/sql_support.h"

// The archive's connection: the driver, the database it opens, and the
// schema checked before anything else.

namespace nixa {

namespace {

std::atomic<int> g_connections{0};

}  // namespace

Archive::Archive(const DatabaseUrl& url, QString connection) : m_url(url), m_connection(std::move(connection)) {}

Archive::~Archive()
{
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

std::string Archive::failure(const QSqlQuery& query) const { return m_url.shown + ": " + ErrorText(query.lastError()); }

bool Archive::eachRow(QSqlQuery& query, const std::function<void(const QSqlQuery&)>& row, std::string& error) const
{
    if (query.exec()) {
        while (query.next())
            row(query);
        if (!query.lastError().isValid())
            return true;
    }
    error = failure(query);
    return false;
}

std::unique_ptr<Archive> Archive::open(const DatabaseUrl& url, std::string& error)
{
    const QString driver = IsPostgres(url) ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE");
    if (!QSqlDatabase::isDriverAvailable(driver)) {
        error = url.shown + ": Qt SQL has no " + driver.toStdString() + " driver (Debian: " +
                (IsPostgres(url) ? "libqt6sql6-psql" : "libqt6sql6-sqlite") + ")";
        return nullptr;
    }
    const QString name = QStringLiteral("nixa-archive-%1").arg(++g_connections);
    std::unique_ptr<Archive> archive(new Archive(url, name));
    QSqlDatabase db = QSqlDatabase::addDatabase(driver, name);
    if (IsPostgres(url)) {
        db.setHostName(QString::fromStdString(url.host));
        if (url.port > 0)
            db.setPort(url.port);
        db.setDatabaseName(QString::fromStdString(url.database));
        if (!url.user.empty())
            db.setUserName(QString::fromStdString(url.user));
        // Without one, libpq reads PGPASSWORD or ~/.pgpass itself.
        if (!url.password.empty())
            db.setPassword(QString::fromStdString(url.password));
        db.setConnectOptions(QStringLiteral("connect_timeout=10"));
    } else {
        const QFileInfo file(QString::fromStdString(url.path));
        if (!file.exists() && !QDir().mkpath(file.absolutePath())) {
            error = url.shown + ": the folder " + file.absolutePath().toStdString() + " could not be made";
            return nullptr;
        }
        db.setDatabaseName(file.absoluteFilePath());
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=60000"));
    }
    if (!db.open()) {
        error = url.shown + ": could not connect: " + ErrorText(db.lastError());
        return nullptr;
    }
    if (!archive->prepareSchema(error))
        return nullptr;
    // Only now: a schema change may make a table again, which its references would refuse.
    if (!IsPostgres(url)) {
        QSqlQuery query(db);
        if (!query.exec(QStringLiteral("PRAGMA foreign_keys = ON"))) {
            error = archive->failure(query);
            return nullptr;
        }
    }
    return archive;
}

}  // namespace nixa

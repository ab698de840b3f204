#include "archive/archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QUtf8StringView>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <atomic>
#include <cstdio>
#include <cerrno>
#include <cstring>

#include "archive/sql_support.h"

// The archive's connection: the driver, the database it opens, and the
// schema checked before anything else.

namespace nixa {

namespace {

std::atomic<int> g_connections{0};

// The default archive's file and folder, made for their owner alone: they tell
// where a station is. A link planted there is refused, as a record log refuses
// one, and so is anything but a file. A read-only open makes nothing.
Result<> PrepareSqliteFile(const std::string& path, Archive::Access access)
{
    const bool isDefault = path == DefaultArchivePath();
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) {
        if (isDefault && S_ISLNK(info.st_mode))
            return Fail("a symbolic link stands at the default archive's place; it is not followed");
        return {};
    }
    if (errno != ENOENT)
        return Fail(std::string("cannot be read: ") + std::strerror(errno));
    if (access == Archive::Access::ReadOnly)
        return Fail("no archive there yet: import a log first");
    const QString folder = QFileInfo(QString::fromStdString(path)).absolutePath();
    if (!QFileInfo::exists(folder)) {
        if (!QDir().mkpath(folder))
            return Fail("the folder " + folder.toStdString() + " could not be made");
        if (isDefault)
            ::chmod(QFile::encodeName(folder).constData(), 0700);
    }
    if (isDefault) {
        // O_EXCL | O_NOFOLLOW: nothing planted meanwhile is taken over.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            return Fail(std::string("could not be made: ") + std::strerror(errno));
        if (fd >= 0)
            ::close(fd);
        else if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
            return Fail("a symbolic link stands at the default archive's place; it is not followed");
    }
    return {};
}

}  // namespace

Result<> CheckStationName(std::string_view name)
{
    if (QUtf8StringView(name).isValidUtf8())
        return {};
    std::string shown;
    for (const unsigned char c : name) {
        if (c < 0x20 || c >= 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            shown += hex;
        } else {
            shown += static_cast<char>(c);
        }
    }
    return Fail("the station name \"" + shown + "\" is not UTF-8: give it in UTF-8");
}

Archive::Archive(const DatabaseUrl& url, QString connection, Access access)
    : m_url(url), m_connection(std::move(connection)), m_access(access)
{
}

Archive::~Archive()
{
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

std::string Archive::failure(const QSqlQuery& query) const { return m_url.shown + ": " + ErrorText(query.lastError()); }

Result<> Archive::eachRow(QSqlQuery& query, const std::function<void(const QSqlQuery&)>& row) const
{
    if (m_empty)
        return {};
    if (query.exec()) {
        while (query.next())
            row(query);
        if (!query.lastError().isValid())
            return {};
    }
    return Fail(failure(query));
}

Result<std::unique_ptr<Archive>> Archive::open(const DatabaseUrl& url, Access access)
{
    KeepDriverNoiseOffStandardError();
    const QString driver = IsPostgres(url) ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE");
    if (!QSqlDatabase::isDriverAvailable(driver))
        return Fail(url.shown + ": Qt SQL has no " + driver.toStdString() + " driver (Debian: " +
                    (IsPostgres(url) ? "libqt6sql6-psql" : "libqt6sql6-sqlite") + ")");
    const QString name = QStringLiteral("nixa-archive-%1").arg(++g_connections);
    // Before the connection's handle below, so that it goes after it.
    std::unique_ptr<Archive> archive(new Archive(url, name, access));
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
        const Result<> file = PrepareSqliteFile(url.path, access);
        if (!file)
            return Fail(url.shown + ": " + file.error());
        const QString path = QFileInfo(QString::fromStdString(url.path)).absoluteFilePath();
        if (access == Access::ReadWrite) {
            db.setDatabaseName(path);
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=60000"));
        } else if (::access(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), W_OK) != 0 &&
                   !QFileInfo::exists(path + QStringLiteral("-wal"))) {
            // A reader of a WAL archive keeps its shared memory in a file beside it, which a
            // folder it may not write cannot hold; with no log there, no writer is at work.
            db.setDatabaseName(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded) + QStringLiteral("?immutable=1"));
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=60000;QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI"));
        } else {
            db.setDatabaseName(path);
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=60000;QSQLITE_OPEN_READONLY"));
        }
    }
    if (!db.open())
        return Fail(url.shown + ": could not connect: " + ErrorText(db.lastError()));
    if (const Result<> schema = archive->prepareSchema(); !schema)
        return schema.failure();
    if (const Result<> rights = archive->checkRights(); !rights)
        return rights.failure();
    QSqlQuery query(db);
    // Only now: a schema change may make a table again, which its references would refuse.
    if (!IsPostgres(url) && access == Access::ReadWrite && !query.exec(QStringLiteral("PRAGMA foreign_keys = ON")))
        return Fail(archive->failure(query));
    // A write asked of a read-only archive fails, in the database's own words.
    if (IsPostgres(url) && access == Access::ReadOnly &&
        !query.exec(QStringLiteral("SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY")))
        return Fail(archive->failure(query));
    return archive;
}

}  // namespace nixa

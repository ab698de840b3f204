#include "archive/archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <cerrno>
#include <cstring>
#include <vector>

#include "archive/postgres_import.h"
#include "archive/sql_support.h"
#include "archive/sqlite_import.h"
#include "decoder/beacon_layout.h"
#include "decoder/kiss_codec.h"
#include "decoder/receive_instant.h"

namespace nixa {

namespace {

constexpr std::size_t kReadChunk = 1 << 20;

struct ReadFile {
    int fd = -1;
    ~ReadFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

}  // namespace

std::optional<ImportCounts> Archive::importLog(const std::string& path, const std::string& source, const std::string& station,
                                               const QTimeZone& zone, std::string& error)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    const bool postgres = IsPostgres(m_url);
    const QByteArray sourceBytes = Bytes(source);
    const auto readError = [&](int number) {
        error = path + " could not be read: " + std::strerror(number);
        return std::nullopt;
    };
    ReadFile file;
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file.fd < 0)
        return readError(errno);
    struct stat info {};
    if (::fstat(file.fd, &info) != 0)
        return readError(errno);
    if (S_ISDIR(info.st_mode))
        return readError(EISDIR);

    // The station's row in a transaction of its own, so the import's chunks need not hold it.
    std::int64_t stationId = 0;
    {
        Transaction transaction(db, postgres);
        QSqlQuery query(db);
        query.prepare(QStringLiteral("INSERT INTO stations (name) VALUES (?) ON CONFLICT DO NOTHING"));
        query.addBindValue(QString::fromStdString(station));
        QSqlQuery find(db);
        find.prepare(QStringLiteral("SELECT id FROM stations WHERE name = ?"));
        find.addBindValue(QString::fromStdString(station));
        if (!transaction.isOpen() || !query.exec() || !find.exec() || !find.next()) {
            error = transaction.isOpen() ? failure(query.lastError().isValid() ? query : find) : m_url.shown + ": " + ErrorText(transaction.error());
            return std::nullopt;
        }
        stationId = find.value(0).toLongLong();
        find.finish();
        if (!transaction.commit()) {
            error = m_url.shown + ": " + ErrorText(transaction.error());
            return std::nullopt;
        }
    }

    std::int64_t position = 0;
    std::optional<std::int64_t> rxMs;
    std::optional<std::string> rxText;
    {
        QSqlQuery query(db);
        query.prepare(QStringLiteral("SELECT position, rx_ms, rx_text FROM import_positions WHERE station_id = ? AND source = ?"));
        query.addBindValue(static_cast<qlonglong>(stationId));
        query.addBindValue(sourceBytes);
        if (!query.exec()) {
            error = failure(query);
            return std::nullopt;
        }
        if (query.next()) {
            position = query.value(0).toLongLong();
            rxMs = OptionalInt(query.value(1));
            if (!query.value(2).isNull())
                rxText = StdBytes(query.value(2));
        }
    }
    // A log shorter than what was imported is another log by the same name: read it whole.
    if (position > info.st_size) {
        position = 0;
        rxMs.reset();
        rxText.reset();
    }
    if (position > 0 && ::lseek(file.fd, position, SEEK_SET) < 0)
        return readError(errno);

    ImportCounts counts;
    auto transaction = std::make_unique<Transaction>(db, postgres);
    std::unique_ptr<ChunkImport> importer;
    if (postgres)
        importer = std::make_unique<PostgresImport>(db, stationId, sourceBytes);
    else
        importer = std::make_unique<SqliteImport>(db, stationId, sourceBytes);
    QSqlQuery savePosition(db);
    savePosition.prepare(QStringLiteral("INSERT INTO import_positions (station_id, source, position, rx_ms, rx_text) VALUES (?, ?, ?, ?, ?)"
                                        " ON CONFLICT (station_id, source) DO UPDATE SET position = excluded.position,"
                                        " rx_ms = excluded.rx_ms, rx_text = excluded.rx_text"));
    const auto dbError = [&](const QSqlError& sqlError) {
        error = m_url.shown + ": " + ErrorText(sqlError);
        return std::nullopt;
    };
    if (!transaction->isOpen())
        return dbError(transaction->error());
    if (!importer->ok() || !importer->clear())
        return dbError(importer->error());

    // The receive time in force at a frame's end is rxMs and rxText, which
    // only a frame changes.
    const auto save = [&](std::int64_t at, const std::optional<std::int64_t>& atMs, const std::optional<std::string>& atText) {
        savePosition.bindValue(0, static_cast<qlonglong>(stationId));
        savePosition.bindValue(1, sourceBytes);
        savePosition.bindValue(2, static_cast<qlonglong>(at));
        savePosition.bindValue(3, NullableInt(atMs));
        savePosition.bindValue(4, NullableBytes(atText));
        return savePosition.exec();
    };
    // A failure inside the deframer's sink is kept for after it.
    bool failed = false;
    const auto fail = [&](const QSqlError& sqlError) {
        dbError(sqlError);
        failed = true;
    };
    // A chunk's beacons are committed with the position after the last of them.
    const auto nextChunk = [&](std::int64_t at) {
        if (!importer->store(counts))
            fail(importer->error());
        else if (!save(at, rxMs, rxText))
            fail(savePosition.lastError());
        else if (!transaction->commit())
            fail(transaction->error());
        else if (!(transaction = std::make_unique<Transaction>(db, postgres))->isOpen())
            fail(transaction->error());
        else if (!importer->clear())
            fail(importer->error());
    };

    // A stored position lies just after a FEND: the deframer is given it again.
    const std::int64_t base = position > 0 ? position - 1 : 0;
    int inChunk = 0;
    bool finishing = false;
    KissDeframer deframer([&](const std::uint8_t* frame, std::size_t length) {
        if (failed)
            return;
        if (length == kBeaconLength) {
            if (!importer->add(frame, rxMs, rxText)) {
                fail(importer->error());
            } else if (++inChunk >= kChunkBeacons && !finishing) {
                nextChunk(base + static_cast<std::int64_t>(deframer.settled()));
                inChunk = 0;
            }
        } else if (rxText ? AssignTimestampText(*rxText, frame, length)  // in the text's room, once there is one
                          : (rxText = TimestampText(frame, length)).has_value()) {
            rxMs = ReceiveUtcMs(frame, length, zone);
        }
    });
    if (position > 0)
        deframer.feed(&FEND, 1);

    std::vector<std::uint8_t> buffer(kReadChunk);
    for (;;) {
        const ssize_t got = ::read(file.fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return readError(errno);  // what was committed stays, with its position
        }
        if (got == 0)
            break;
        deframer.feed(buffer.data(), static_cast<std::size_t>(got));
        if (failed)
            return std::nullopt;
    }
    // A last frame without its closing FEND counts, as in the window; the
    // position stays before it, so a log still being written is read on from there.
    const std::int64_t doneAt = base + static_cast<std::int64_t>(deframer.settled());
    const std::optional<std::int64_t> doneMs = rxMs;
    const std::optional<std::string> doneText = rxText;
    finishing = true;
    deframer.finish();
    if (failed)
        return std::nullopt;
    if (!importer->store(counts))
        return dbError(importer->error());
    if (!save(doneAt, doneMs, doneText))
        return dbError(savePosition.lastError());
    if (!transaction->commit())
        return dbError(transaction->error());
    return counts;
}

}  // namespace nixa

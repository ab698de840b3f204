#include "archive/archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "archive/postgres_import.h"
#include "archive/sky_tags.h"
#include "archive/sql_support.h"
#include "archive/sqlite_import.h"
#include "archive/summaries.h"
#include "decoder/beacon_layout.h"
#include "decoder/log_cursor.h"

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

// Whether the bytes before a stored position still give the receive time in
// force that was stored with it: a fingerprint of the log there, which a log
// replaced by another of the same name (a station writing one name per pass)
// does not match. Looked for in the last 64 KiB; a log without a timestamp
// frame there is taken for the same.
bool SameLogBefore(int fd, std::int64_t position, const std::optional<std::string>& rxText)
{
    constexpr std::int64_t kLookBack = 64 * 1024;
    const std::int64_t from = std::max<std::int64_t>(0, position - kLookBack);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(position - from));
    std::size_t have = 0;
    while (have < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + have, bytes.size() - have, static_cast<off_t>(from) + static_cast<off_t>(have));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        have += static_cast<std::size_t>(n);
    }
    // Within the log, reading begins at a FEND, never in the middle of a frame.
    std::size_t start = 0;
    if (from > 0) {
        const auto* fend = static_cast<const std::uint8_t*>(std::memchr(bytes.data(), FEND, bytes.size()));
        if (!fend)
            return true;
        start = static_cast<std::size_t>(fend - bytes.data());
    }
    KissLogCursor cursor;
    cursor.feed(bytes.data() + start, bytes.size() - start, [](const LogBeacon&) {});
    if (!cursor.time().text)
        return from > 0 || !rxText;
    return cursor.time().text == rxText;
}

}  // namespace

Result<ImportCounts> Archive::importLog(const std::string& path, const std::string& source, const std::string& station,
                                        const QTimeZone& zone)
{
    if (const Result<> name = CheckStationName(station); !name)
        return name.failure();
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    const bool postgres = IsPostgres(m_url);
    const QByteArray sourceBytes = Bytes(source);
    const auto readError = [&](int number) { return Fail(path + " could not be read: " + std::strerror(number)); };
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
        if (!transaction.isOpen())
            return Fail(m_url.shown + ": " + ErrorText(transaction.error()));
        const Result<std::int64_t> id = StationRowId(db, station, false);
        if (!id)
            return Fail(m_url.shown + ": " + id.error());
        stationId = *id;
        if (!transaction.commit())
            return Fail(m_url.shown + ": " + ErrorText(transaction.error()));
    }

    std::int64_t position = 0;
    std::optional<std::int64_t> rxMs;
    std::optional<std::string> rxText;
    {
        QSqlQuery query(db);
        query.prepare(QStringLiteral("SELECT position, rx_ms, rx_text FROM import_positions WHERE station_id = ? AND source = ?"));
        query.addBindValue(static_cast<qlonglong>(stationId));
        query.addBindValue(sourceBytes);
        if (!query.exec())
            return Fail(failure(query));
        if (query.next()) {
            position = query.value(0).toLongLong();
            rxMs = OptionalInt(query.value(1));
            if (!query.value(2).isNull())
                rxText = StdBytes(query.value(2));
        }
    }
    // A log shorter than what was imported, or whose bytes before that place
    // differ, is another log by the same name: read it whole.
    if (position > info.st_size || (position > 0 && !SameLogBefore(file.fd, position, rxText))) {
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
    const auto dbError = [&](const QSqlError& sqlError) { return Fail(m_url.shown + ": " + ErrorText(sqlError)); };
    if (!transaction->isOpen())
        return dbError(transaction->error());
    if (!importer->ok() || !importer->clear())
        return dbError(importer->error());
    // The receptions new in each chunk get their sky in its transaction, once
    // stored: those of this station after the newest one before the import.
    SkyTagger sky(db, postgres);
    std::int64_t receptionsBefore = 0;
    if (const Result<> loaded = sky.load(stationId); !loaded)
        return Fail(m_url.shown + ": " + loaded.error());
    if (sky.hasSets() && sky.placed(stationId)) {
        QSqlQuery newest(db);
        if (!newest.exec(QStringLiteral("SELECT MAX(id) FROM receptions")) || !newest.next())
            return dbError(newest.lastError());
        receptionsBefore = newest.value(0).toLongLong();
    }
    const auto tagSky = [&]() -> Result<> {
        if (const Result<std::int64_t> tagged = sky.tag(stationId, std::nullopt, std::nullopt, receptionsBefore); !tagged)
            return Fail(m_url.shown + ": " + tagged.error());
        if (!sky.hasSets() || !sky.placed(stationId))
            return {};
        // The next chunk's look begins after this one's receptions, not again at the import's start.
        QSqlQuery newest(db);
        if (!newest.exec(QStringLiteral("SELECT MAX(id) FROM receptions")) || !newest.next())
            return dbError(newest.lastError());
        receptionsBefore = newest.value(0).toLongLong();
        return {};
    };
    // The summaries follow each chunk in its own transaction.
    std::optional<SummaryKeeper> keeper;
    const auto keep = [&]() -> Result<> {
        Result<SummaryKeeper> begun = SummaryKeeper::begin(db, postgres);
        if (!begun)
            return Fail(m_url.shown + ": " + begun.error());
        keeper = std::move(begun).value();
        return {};
    };
    const auto kept = [&]() -> Result<> {
        if (const Result<> done = keeper->finish(); !done)
            return Fail(m_url.shown + ": " + done.error());
        return {};
    };
    if (const Result<> begun = keep(); !begun)
        return begun.failure();

    const auto save = [&](std::int64_t at, const RxTimeInForce& time) {
        savePosition.bindValue(0, static_cast<qlonglong>(stationId));
        savePosition.bindValue(1, sourceBytes);
        savePosition.bindValue(2, static_cast<qlonglong>(at));
        savePosition.bindValue(3, NullableInt(time.ms));
        savePosition.bindValue(4, NullableBytes(time.text));
        return savePosition.exec();
    };
    // A failure inside the cursor's sink is kept for after it.
    std::optional<Failure> failed;
    const auto fail = [&](const QSqlError& sqlError) { failed = dbError(sqlError); };
    // The cursor goes on from the stored position with the receive time in force there.
    KissLogCursor cursor(static_cast<std::uint64_t>(position), RxTimeInForce{std::move(rxText), rxMs}, zone);
    // A chunk's beacons are committed with the position after the last of them.
    const auto nextChunk = [&](std::int64_t at) {
        if (!importer->store(counts))
            fail(importer->error());
        else if (Result<> tagged = tagSky(); !tagged)
            failed = tagged.failure();
        else if (!save(at, cursor.time()))
            fail(savePosition.lastError());
        else if (Result<> done = kept(); !done)
            failed = done.failure();
        else if (!transaction->commit())
            fail(transaction->error());
        else if (!(transaction = std::make_unique<Transaction>(db, postgres))->isOpen())
            fail(transaction->error());
        else if (!importer->clear())
            fail(importer->error());
        else if (Result<> begun = keep(); !begun)
            failed = begun.failure();
    };

    int inChunk = 0;
    bool finishing = false;
    const auto take = [&](const LogBeacon& beacon) {
        if (failed)
            return;
        if (!importer->add(beacon.bytes, beacon.time->ms, beacon.time->text)) {
            fail(importer->error());
        } else if (++inChunk >= kChunkBeacons && !finishing) {
            nextChunk(static_cast<std::int64_t>(beacon.end));
            inChunk = 0;
        }
    };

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
        cursor.feed(buffer.data(), static_cast<std::size_t>(got), take);
        if (failed)
            return *failed;
    }
    // A last frame without its closing FEND counts, as in the window; the
    // position stays before it, so a log still being written is read on from there.
    const auto doneAt = static_cast<std::int64_t>(cursor.settled());
    const RxTimeInForce doneTime = cursor.time();
    finishing = true;
    cursor.finish(take);
    if (failed)
        return *failed;
    if (!importer->store(counts))
        return dbError(importer->error());
    if (Result<> tagged = tagSky(); !tagged)
        return tagged.failure();
    if (!save(doneAt, doneTime))
        return dbError(savePosition.lastError());
    if (Result<> done = kept(); !done)
        return done.failure();
    if (!transaction->commit())
        return dbError(transaction->error());
    return counts;
}

}  // namespace nixa

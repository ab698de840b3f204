#pragma once

// What each ten minutes, hour and day hold of every channel, per station and
// for all stations together (each beacon once, at its first reception), kept
// in the archive beside the receptions so that a series over years reads a
// few thousand rows instead of millions.

#include <QSqlDatabase>

#include <array>
#include <cstdint>

#include "decoder/beacon_layout.h"
#include "decoder/result.h"

class QSqlQuery;

namespace nixa {

inline constexpr std::int64_t kTenMinutesMs = 600000;
inline constexpr std::int64_t kHourMs = 6 * kTenMinutesMs;
inline constexpr std::int64_t kDayMs = 24 * kHourMs;
// The stretches summed, shortest first: each a whole number of the one before.
inline constexpr std::int64_t kSummarySpans[] = {kTenMinutesMs, kHourMs, kDayMs};
// The summaries' station number for every station together; stations' own numbers start at 1.
inline constexpr std::int64_t kAllStations = 0;

// The start of the hour or day an instant lies in.
constexpr std::int64_t FloorTo(std::int64_t ms, std::int64_t unit) { return ms >= 0 ? ms - ms % unit : ms - ((ms % unit) + unit) % unit; }

// A stretch of receptions, every channel as its byte: the values follow from
// the layout's scaling, and byte sums stay exact whatever order they are added in.
struct Summary {
    std::int64_t count = 0;
    std::int64_t firstMs = 0, lastMs = 0;
    std::array<std::uint8_t, kChannelCount> min{}, max{}, first{}, last{};
    std::array<std::int64_t, kChannelCount> sum{};

    // The beacons in time order (then by id); bytes are its channels' bytes in channel order.
    void add(std::int64_t ms, const std::uint8_t* bytes);
    // A summary of a stretch that does not overlap this one, before or after it.
    void merge(const Summary& other);
};

// The channels' bytes lie together in a beacon, in channel order: one
// substring of the frame carries them all.
inline constexpr int kChannelBytesAt = kChannels[0].position;

// Makes the summaries' table and fills it from the receptions there are; inside the migration's transaction.
bool MigrateToSummaries(const QSqlDatabase& db, QSqlQuery& query, bool postgres);

// Keeps the summaries exact through a writer's transaction: begun after the
// transaction opened, finished just before it commits. Every hour a new
// reception lies in is summed again from the receptions (its ten minutes
// too), per station and, for all stations, every hour that any reception of a
// beacon heard anew lies in (its first reception may have moved earlier);
// then the days of those hours from their hours. On SQLite an hour whose new
// rows all come after its stored ones takes them by a merge instead. On PostgreSQL it also tells the live feed
// (NOTIFY, delivered at the commit).
class SummaryKeeper {
public:
    static Result<SummaryKeeper> begin(const QSqlDatabase& db, bool postgres);
    Result<> finish();

private:
    SummaryKeeper(const QSqlDatabase& db, bool postgres, std::int64_t newest, std::int64_t newestBeacon)
        : m_db(db), m_postgres(postgres), m_newest(newest), m_newestBeacon(newestBeacon)
    {
    }
    // With the write lock held throughout, the rows added are all this transaction's own and can be added to the sums.
    Result<> finishSqlite();

    QSqlDatabase m_db;
    bool m_postgres;
    std::int64_t m_newest;        // the newest reception when the transaction began
    std::int64_t m_newestBeacon;  // and beacon
};

// The channel the PostgreSQL importers notify and the live feed listens on.
inline constexpr char kReceptionsChannel[] = "nixa_receptions";

}  // namespace nixa

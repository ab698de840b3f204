#pragma once

#include <QByteArray>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "archive/archive.h"
#include "decoder/result.h"

class QSqlQuery;

namespace nixa {

class ChunkImport;

// A frame heard by a station of the community network, with where it came from.
struct NetworkReception {
    QByteArray frame;  // as the network lists it: the AX.25 frame without a KISS command byte
    std::int64_t rxMs = 0;
    std::string observer;  // the receiving station's name: a callsign, often with "-" and its locator
    std::optional<std::int64_t> stationNumber;  // the network's number of that station
    std::string appSource;
    std::optional<std::int64_t> observationId;
};

// What storing a run's receptions did.
struct NetworkCounts {
    ImportCounts beacons;        // new, known (another station's) and heard again (the same station's)
    std::int64_t ours = 0;       // our own forwarded frames coming back: the receptions we have
    std::int64_t undecodable = 0;  // not a beacon: another length
};

// How far the import of one satellite from one database address has come.
struct NetworkProgress {
    // The newest frame's time a finished run saw: the next run asks from there on.
    std::optional<std::int64_t> newestMs;
    // An interrupted run: the next page it would have fetched, and the newest frame's time it saw.
    std::string cursor;
    std::optional<std::int64_t> cursorNewestMs;
};

// The schema's step that keeps network receptions: stations marked as the
// network's, each reception's station number, source and observation, and
// each database address's progress per satellite.
bool MigrateToNetwork(QSqlQuery& query);

// Stores frames of the community network in the archive, each as a reception
// by its observer under the archive's beacon rule, a batch a transaction with
// the progress reached.
class NetworkStore {
public:
    // ownStation: the name our own receptions have in the archive; ownCallsign:
    // the callsign our forwarding sends, which comes back as the observer.
    NetworkStore(Archive& archive, std::string address, std::int64_t norad, std::string ownStation, std::string ownCallsign);
    ~NetworkStore();
    NetworkStore(const NetworkStore&) = delete;
    NetworkStore& operator=(const NetworkStore&) = delete;

    Result<NetworkProgress> progress();
    // The receptions and the progress after them (when given), in one transaction.
    Result<> store(const std::vector<NetworkReception>& receptions, const NetworkProgress* after, NetworkCounts& counts);

    // Our own frame forwarded and heard back: an observer of our callsign,
    // within this much of our own reception of the same bytes.
    static constexpr std::int64_t kOwnEchoMs = 2000;

private:
    // An observer's station row, placed at its locator where it has no place yet.
    Result<std::int64_t> stationId(const std::string& observer);
    // The sky of the stations' receptions in [fromMs, toMs], and all of those placed just now.
    Result<> tagSky(const std::set<std::int64_t>& stations, std::int64_t fromMs, std::int64_t toMs);

    Archive& m_archive;
    std::string m_address;
    std::int64_t m_norad;
    std::string m_ownStation;
    std::string m_ownCallsign;
    std::unordered_map<std::string, std::int64_t> m_stations;
    std::unordered_set<std::int64_t> m_placedNow;  // by this batch
    // The engine's import, made once for every batch (SQLite's statements, PostgreSQL's stage).
    std::unique_ptr<ChunkImport> m_import;
};

}  // namespace nixa

#pragma once

#include <QString>
#include <QTimeZone>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/beacon_rule.h"
#include "archive/database_url.h"
#include "decoder/result.h"
#include "export/timed_lines.h"
#include "orbit/elements.h"
#include "orbit/observer.h"

class QSqlQuery;

namespace nixa {

struct BeaconStore;

// What one import added.
struct ImportCounts {
    std::int64_t newBeacons = 0;  // beacons the archive did not have
    std::int64_t known = 0;       // beacons another station had heard: a reception added
    std::int64_t heardAgain = 0;  // beacons this station had already given: nothing added
};

// One beacon as an export takes it: its 82 bytes, the receive-time text of its
// reception and that reception's instant (ms since 1970 UTC) when it has one.
struct ArchivedBeacon {
    std::string frame;
    std::string rxText;
    std::optional<std::int64_t> rxMs;
    // Where the satellite stood for that reception's station, when known.
    std::optional<SkyFields> sky;
};

// What an import of element sets did.
struct ElementImportCounts {
    std::int64_t added = 0;
    std::int64_t known = 0;  // the same set was stored already
    // A set differing from the one stored for its satellite and epoch: that
    // one stays (every station keeps working with the same set); one line each.
    std::vector<std::string> kept;
    std::int64_t retagged = 0;  // receptions whose sky was worked out anew
};

// [from, to) in milliseconds since 1970 UTC; an open end is no bound. With
// either end, beacons without a receive time are left out.
struct TimeRange {
    std::optional<std::int64_t> from;
    std::optional<std::int64_t> to;
    bool bounded() const { return from || to; }
};

// A window onto an export's beacons: skip some, take at most so many, or
// start at the newest (for the latest beacon).
struct BeaconPage {
    std::int64_t skip = 0;
    std::optional<std::int64_t> limit;
    bool newestFirst = false;
};

struct StationSummary {
    std::string name;
    std::optional<std::int64_t> first, last;
    std::int64_t receptions = 0;
    bool network = false;  // a station of the community network, imported from its database
};

struct StationName {
    std::string name;
    bool network = false;
};

struct ReceptionSpan {
    std::optional<std::int64_t> first, last;
    std::string lastStation;
};

// One reception with a time, for the passes.
struct TimedReception {
    std::string station;
    std::int64_t rxMs = 0;
    std::string frame;
};

// A reception to forward: its id, its beacon's 82 bytes and its instant.
struct ForwardCandidate {
    std::int64_t receptionId = 0;
    std::string frame;
    std::int64_t rxMs = 0;
};

// A station's name is kept as UTF-8 text: a name that is not UTF-8 is refused,
// since two such names could otherwise become one station.
Result<> CheckStationName(std::string_view name);

// The mission archive in SQLite or PostgreSQL through Qt SQL. One object owns
// one connection, which belongs to the thread that opened it.
class Archive {
public:
    // Read-only for what only reads (export, passes, stations, the window):
    // nothing in the database or its file changes, and a file or role without
    // the right to write serves all the same.
    enum class Access { ReadWrite, ReadOnly };

    // Connects and checks the schema without changing anything; only for
    // writing, then creates the schema or brings an older one up to date. A
    // failure for a database that cannot be reached, is no archive, has a
    // newer schema, or a PostgreSQL role without a right that the access
    // needs; no message names the password.
    static Result<std::unique_ptr<Archive>> open(const DatabaseUrl& url, Access access = Access::ReadWrite);
    ~Archive();
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    static constexpr int kSchemaVersion = 9;
    // The version that brought the summaries of every channel over time.
    static constexpr int kSummariesVersion = 8;
    // Beacons stored per transaction; the log's position is stored with them.
    static constexpr int kChunkBeacons = 20000;

    const DatabaseUrl& url() const { return m_url; }
    bool readOnly() const { return m_access == Access::ReadOnly; }
    // Whether the database keeps the summaries (an older one read as it stands does not).
    bool hasSummaries() const { return m_version >= kSummariesVersion; }
    // The Qt SQL connection's name, for the archive's parts in files of their own.
    const QString& connectionName() const { return m_connection; }

    // Stores the beacons a log holds after what an earlier import of the same
    // log by the same station took, by the rule of beacon_rule.h; source names
    // it in the archive. Text
    // receive times are read in the zone given. A failure when the log cannot
    // be read or the database fails; what was committed stays.
    Result<ImportCounts> importLog(const std::string& path, const std::string& source, const std::string& station,
                                   const QTimeZone& zone);

    // The beacons in the range, each once, by receive instant, with the
    // earliest reception's receive-time text; with a station, that station's
    // receptions. Rows go to the sink one by one.
    Result<> exportBeacons(const TimeRange& range, const std::optional<std::string>& station,
                           const std::function<void(const ArchivedBeacon&)>& sink, const BeaconPage& page = {});
    // Receptions with a time in the range by station, then instant; with a
    // station, that station's alone.
    Result<> receptions(const TimeRange& range, const std::optional<std::string>& station,
                        const std::function<void(const TimedReception&)>& sink);
    // The newest reception's id (0 in an empty archive), and the receptions
    // after an id, by id, at most limit of them: what a follower has not seen.
    Result<std::int64_t> newestReceptionId();
    Result<> receptionsAfter(std::int64_t id, int limit, const std::function<void(std::int64_t id, const TimedReception&)>& sink);
    Result<std::vector<StationSummary>> stations();
    // The stations' names without counting their receptions, for a choice
    // among them: ours first, then the network's, each in byte order.
    Result<std::vector<StationName>> stationNames();
    // The first and last reception with a time, of the station or of them
    // all, and the station of the last.
    Result<ReceptionSpan> receptionSpan(const std::optional<std::string>& station);
    // The beacons of the range as the window shows a batch: each once, by
    // receive instant, decoded onto the end of the store, with the station
    // that heard it (the one given, or of a beacon several heard, the first
    // to hear it; ties to the station stored first).
    Result<> readBatch(const TimeRange& range, const std::optional<std::string>& station, BeaconStore& store);
    // Calls notify on this thread each time a writer commits receptions
    // (PostgreSQL's LISTEN); false where the engine cannot tell (SQLite), and
    // the caller asks newestReceptionId now and then instead.
    Result<bool> listenForReceptions(std::function<void()> notify);

    // The server's URL is kept as ForwardConfirmationUrl has it: no password or token.
    // The station's receptions with a time in the range that the server at
    // url has not confirmed, by id after `after`, at most limit of them.
    Result<> unconfirmed(const std::string& url, const std::string& station, const TimeRange& range, std::int64_t after, int limit,
                         const std::function<void(const ForwardCandidate&)>& sink);
    // The server at url answered status for that reception: it is not sent again.
    Result<> confirmForward(const std::string& url, std::int64_t receptionId, int status);

    // Stores element sets of the archive's one satellite, each satellite and
    // epoch once, and works out anew the sky of the receptions whose set in
    // force changed; all in one transaction. A failure for sets of another
    // satellite than those stored, or the database's.
    Result<ElementImportCounts> importElementSets(const std::vector<orbit::ElementSet>& sets);
    // The stored sets, by epoch (none in an archive older than the sets).
    Result<std::vector<orbit::ElementSet>> elementSets();
    // How many sets are stored: a cheap look for whether new ones came.
    Result<std::int64_t> elementSetCount();
    // Where a station stands; when that is new, its receptions' sky is worked
    // out from there. Gives how many receptions were.
    Result<std::int64_t> placeStation(const std::string& station, const orbit::Geodetic& place);
    // The stations with a place, by name.
    Result<std::map<std::string, orbit::Geodetic>> stationPlaces();

    // The schema version the database holds (for the tests).
    int schemaVersion();

private:
    Archive(const DatabaseUrl& url, QString connection, Access access);
    Result<> prepareSchema();
    Result<> checkRights();
    std::string failure(const QSqlQuery& query) const;
    // An export of every beacon: those with a time by time, then those without.
    Result<> exportParts(const QString& sql, const QString& at, const QString& id, const std::optional<std::string>& station, bool sky,
                         const std::function<void(const ArchivedBeacon&)>& sink);
    // Runs a prepared query and hands each row to the caller.
    Result<> eachRow(QSqlQuery& query, const std::function<void(const QSqlQuery&)>& row) const;

    DatabaseUrl m_url;
    QString m_connection;
    Access m_access;
    bool m_empty = false;  // read-only, and no schema yet: every query finds nothing
    int m_version = 0;     // the schema version in use: a read-only archive may be older
};

}  // namespace nixa

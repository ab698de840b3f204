#pragma once

#include <QSqlDatabase>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "decoder/result.h"
#include "orbit/observer.h"
#include "orbit/passes.h"

class QSqlQuery;
class QVariant;

namespace nixa {

// Each reception's sky, a row per reception worked out.
inline constexpr char kSkyTable[] = "reception_sky";

// The element set table, the stations' places and each reception's sky
// columns; inside the caller's transaction.
bool MigrateToSky(QSqlQuery& query, bool postgres);

// The sky's own table, keyed by the reception; with moveColumns what the
// receptions' own sky columns held is moved into it (the caller drops them).
bool MigrateToSkyTable(QSqlQuery& query, bool postgres, bool moveColumns);

// A stored sunlight state (the table's code, or the text the receptions'
// columns held) as its one text; empty for anything else.
std::string_view StoredSunlight(const QVariant& stored);

class SkyBlocks;

// What every reception's sky is worked out from: the stored element sets
// and the stations with a place. Read inside the writer's transaction.
class SkyTagger {
public:
    SkyTagger(const QSqlDatabase& db, bool postgres);
    ~SkyTagger();
    SkyTagger(const SkyTagger&) = delete;
    SkyTagger& operator=(const SkyTagger&) = delete;

    // Reads the sets and the places (of one station, or of all).
    Result<> load(std::optional<std::int64_t> station = std::nullopt);
    bool hasSets() const { return m_predictor != nullptr; }
    bool placed(std::int64_t station) const { return m_places.count(station) != 0; }
    // The stored sets' epochs, ms since 1970, in order.
    const std::vector<double>& epochsMs() const { return m_epochsMs; }
    const std::vector<std::int64_t>& setIds() const { return m_setIds; }

    // The station's receptions with a time in [fromMs, toMs) (an open end: no
    // bound), and with afterId those after it not yet worked out: their sky
    // under the set in force, written where it is new. Gives how many were written.
    Result<std::int64_t> tag(std::int64_t station, std::optional<std::int64_t> fromMs, std::optional<std::int64_t> toMs,
                             std::optional<std::int64_t> afterId = std::nullopt);

private:
    struct Row {
        std::int64_t id;
        std::int64_t rxMs;
        std::int64_t set;  // 0: none yet
    };
    Result<std::vector<Row>> readSqlite(const QString& sql, const std::vector<std::int64_t>& bound);
    Result<std::vector<Row>> readPostgres(const QString& sql, const std::vector<std::int64_t>& bound);
    Result<> writeSqlite(const std::vector<Row>& rows, const std::vector<std::int64_t>& sets, SkyBlocks& skies);
    Result<> writePostgres(const std::vector<Row>& rows, const std::vector<std::int64_t>& sets,
                           SkyBlocks& skies);

    QSqlDatabase m_db;
    bool m_postgres;
    std::vector<orbit::ElementSet> m_sets;
    std::unique_ptr<orbit::Predictor> m_predictor;
    std::vector<std::int64_t> m_setIds;  // in the predictor's order
    std::vector<double> m_epochsMs;
    std::unordered_map<std::int64_t, orbit::Observer> m_places;
};

}  // namespace nixa

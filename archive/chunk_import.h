#pragma once

#include <QSqlError>

#include <cstdint>
#include <optional>
#include <string>

#include "archive/archive.h"
#include "archive/beacon_rule.h"
#include "decoder/beacon_layout.h"

namespace nixa {

// Who heard a reception, for an import whose receptions are not all one
// station's: its station's row, and where the network had it from.
struct ReceptionOrigin {
    std::int64_t stationId = 0;
    std::optional<std::int64_t> networkStation;
    std::string appSource;
    std::optional<std::int64_t> observationId;
};

// Stores an import's beacons a chunk at a time, inside the caller's
// transaction, by the rule in beacon_rule.h; each engine has its own way of
// doing it fast.
class ChunkImport {
public:
    virtual ~ChunkImport() = default;

    virtual bool ok() const = 0;
    virtual const QSqlError& error() const = 0;
    // Empties the stage; at the start of each chunk's transaction.
    virtual bool clear() = 0;
    virtual bool add(const std::uint8_t* frame, const std::optional<std::int64_t>& rxMs, const std::optional<std::string>& rxText) = 0;
    // Stores what was added since clear() and adds to the counts.
    virtual bool store(ImportCounts& counts) = 0;
};

}  // namespace nixa
